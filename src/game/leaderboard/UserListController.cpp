#include "game/leaderboard/UserListController.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "game/leaderboard/User.h"
#include "game/state/GameConstantsController.h"
#include "game/state/Numbers.h"
#include "game/state/PrefKeys.h"
#include "game/state/Spinners.h"
#include "platform/Charconv.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {
namespace {

constexpr const char* kBadData =
    "The leaderboard's data is bad: a record has no score (s). Was the database URL set for the editor?";

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

std::string ValueText(const DataSnapshot& value) {
    switch (value.type()) {
    case DataSnapshot::Type::Null: return {};
    case DataSnapshot::Type::Bool: return value.BoolValue() ? "True" : "False";
    case DataSnapshot::Type::Integer: return std::to_string(value.IntValue());
    case DataSnapshot::Type::Double: {
        char buf[40];
        char* end = ToShortestChars(buf, buf + sizeof buf, value.DoubleValue());
        return end ? std::string(buf, end) : std::string();
    }
    case DataSnapshot::Type::String: return value.StringValue();
    case DataSnapshot::Type::Object: return value.ToJson();
    }
    return {};
}

bool ParseInt32(const std::string& text, std::int32_t& out) {
    std::string t = Trim(text);
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    if (t.empty()) return false;
    const char* end = t.data() + t.size();
    auto [ptr, ec] = std::from_chars(t.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// --- a row ------------------------------------------------------------------------

std::string ShownName(const std::string& name) {
    // Cut after kMaxShownName code points (a UTF-8 lead byte starts each), never inside one.
    std::size_t points = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
        if (++points > UserListUser::kMaxShownName) return name.substr(0, i) + "\u2026";
    }
    return name;
}

void UserListUser::SetText(const std::string& rankText, const std::string& nameText, const std::string& scoreText,
                           int ball, bool flag) {
    if (flag && rank && rank->gameObject().parent())
        if (auto* background = rank->gameObject().parent()->GetComponent<Image>()) background->color = kOwnRowColor;
    if (rank) rank->SetText(rankText);
    if (userName) userName->SetText(ShownName(nameText));
    // The stored score is minus the total: the row shows the total itself.
    if (score) score->SetText(FormatFloat(-std::strtof(scoreText.c_str(), nullptr)));
    SetSprite(ball);
}

void UserListUser::SetSprite(int ball) {
    if (ball < 1 || ball > kSpinnerModels || !mySprite) return;  // others keep the template's picture
    mySprite->sprite = fidget[ball - 1];
}

void UserListUser::Register(ComponentRegistry& r) {
    using U = UserListUser;
    auto b = r.Add<U>("UserListUser");  // the builder itself, not a reference into a temporary
    b.Field("rank", &U::rank).Field("userName", &U::userName).Field("score", &U::score).Field("mySprite", &U::mySprite);
    for (int n = 1; n <= kSpinnerModels; ++n)
        b.FieldFn("fidget" + std::to_string(n), [n](U& u, const FieldValue& v, FieldContext& ctx) {
            if (v.kind != FieldValue::Kind::String) ctx.Fail("expected a sprite name");
            u.fidget[n - 1] = v.text;
        });
}

// --- the list ------------------------------------------------------------------------

void UserListController::ResetForLaunch() { instance.reset(); }

void UserListController::Awake() {
    if (UserListController* live = instance.get(); live && live != this) {
        // A later visit: the live instance lists afresh into this scene.
        live->ListInto(userTemplate);
        DestroySelf();
        return;
    }
    instance = this;
    // The engine made its database client from this same setting.
    FIREBASE_URL = engine().settings().databaseUrl;
    userName = engine().prefs().GetString(prefs::kUserName, "");
    firebaseUserId = engine().prefs().GetString(prefs::kUserId, "");
    DontDestroyOnLoad();
    template_ = userTemplate;
}

void UserListController::Start() { ScoreBoard(); }

void UserListController::Update() {
    if (awaitingAccount_ && template_) UpdateDataOnFirebase(engine().database().RootReference(), firebaseUserId);
}

void UserListController::ListInto(GameObject* rowTemplate) {
    userTemplate = rowTemplate;
    template_ = rowTemplate;
    rows_.clear();  // they belonged to the scene that is gone
    ScoreBoard();
}

void UserListController::ScoreBoard() {
    GameConstantsController::IS_DB_ERROR = false;
    LISTING_STOPPED_ON_BAD_DATA = false;
    DatabaseReference root = engine().database().RootReference();
    UpdateDataOnFirebase(root, firebaseUserId);
    Query board = root.Child("users").OrderByChild("s").LimitToFirst(kBoardSize);
    subscription_ = board.ValueChanged([this](const DatabaseEvent& event) { OnListing(event); });
}

void UserListController::UpdateDataOnFirebase(const DatabaseReference& root, const std::string& userId) {
    Preferences& store = engine().prefs();
    const std::int32_t spinner = SpinnerIndex(store.GetString(prefs::kPlayer, kFirstSpinner));
    // A total of 2^31 spins or more is sent as the lowest score the rules take: below it a
    // server refuses the record, and the device's own store would list it first and stop.
    const float s = std::max(-store.GetFloat(prefs::kTotalSpins, 0.0f), kLowestScore);
    if (!userId.empty() && root.OwnKeyIsAccount()) {
        // Where writers sign in, a record may be written only at the account's id. An id
        // stored before (a push key from a game without a database server, or the id of an
        // account whose file was lost) would be refused at every upload: the player moves to
        // the account's id, once it is known.
        const std::string account = root.Child("users").PushOwn().key();
        if (account.empty()) {
            if (!awaitingAccount_) engine().Log("leaderboard: waiting for the database sign-in to send the record");
            awaitingAccount_ = true;
            return;
        }
        awaitingAccount_ = false;
        if (account != userId) {
            engine().Log("leaderboard: the stored player id '" + userId +
                         "' is not this sign-in's; the record moves to the account's id '" + account + "'");
            store.SetString(prefs::kUserId, account);
            firebaseUserId = account;
            UpdateDataOnFirebase(root, account);
            return;
        }
    }
    if (!userId.empty()) {
        // The first upload's "Naruto" lives only in that controller: a later launch reads the
        // stored name, empty then, and an empty name would blank the record (and the rules
        // refuse it). It gets the same stand-in.
        if (userName.empty()) userName = "Naruto";
        root.Child("users").Child(userId).SetRawJsonValue(User(userName, spinner, s, userId).ToJson());
        return;
    }
    userName = store.GetString(prefs::kUserName, "");
    if (userName.empty()) userName = "Naruto";
    DatabaseReference own = root.Child("users").PushOwn();
    const std::string newId = own.key();
    if (newId.empty()) {
        // A database with accounts that has not signed in yet: no id to keep. The record
        // goes as soon as the account is known (Update asks again each frame).
        if (!awaitingAccount_) engine().Log("leaderboard: waiting for the database sign-in to send the record");
        awaitingAccount_ = true;
        return;
    }
    awaitingAccount_ = false;
    store.SetString(prefs::kUserId, newId);
    firebaseUserId = newId;  // so this listing already marks the player's own row
    own.SetRawJsonValue(User(userName, spinner, s, newId).ToJson());
}

void UserListController::ClearRows() {
    for (auto& row : rows_)
        if (GameObject* o = row.get()) engine().Destroy(*o);
    rows_.clear();
}

void UserListController::OnListing(const DatabaseEvent& event) {
    if (!template_) {
        // The board's scene is gone: nothing of it may be touched, and nothing is listed again.
        subscription_.Cancel();
        return;
    }
    if (event.failed()) {
        GameConstantsController::IS_DB_ERROR = true;
        engine().LogError(event.error);
        return;
    }
    ClearRows();  // an answer replaces the rows of the one before
    LISTING_STOPPED_ON_BAD_DATA = false;
    if (!event.snapshot.exists() || event.snapshot.childrenCount() == 0) return;
    GameConstantsController::IS_DB_DATA_FETCHED = true;

    int counter = 1;
    for (const DataSnapshot& child : event.snapshot.children()) {
        const DataSnapshot i = child.Child("i"), n = child.Child("n"), s = child.Child("s"), f = child.Child("f");
        const std::string iText = ValueText(i), nText = ValueText(n), sText = ValueText(s);
        engine().Log(iText + " - " + nText + " - " + sText);
        if (!s.exists()) {
            engine().LogError(kBadData);
            LISTING_STOPPED_ON_BAD_DATA = true;
            break;
        }
        std::int32_t total = 0;
        if (!ParseInt32(sText, total)) {
            engine().LogError("leaderboard: the record '" + child.key() + "' has a score that is not a whole number (" +
                              sText + "); the list ends before it");
            LISTING_STOPPED_ON_BAD_DATA = true;
            break;
        }
        if (total != 0) {
            if (!i.exists()) {
                engine().LogError("leaderboard: the record '" + child.key() +
                                  "' has no id (i); the list ends before it");
                LISTING_STOPPED_ON_BAD_DATA = true;
                break;
            }
            if (!SetText("#" + std::to_string(counter), nText, sText, ValueText(f), firebaseUserId == iText)) {
                engine().LogError("leaderboard: the record '" + child.key() +
                                  "' has a spinner that is not a whole number (" + ValueText(f) +
                                  "); the list ends before it");
                LISTING_STOPPED_ON_BAD_DATA = true;
                break;
            }
        }
        ++counter;
    }
}

GameObject& UserListController::NewMethod(Engine& engine, const GameObject& userTemplate1) {
    return engine.Instantiate(userTemplate1);
}

bool UserListController::SetText(const std::string& rank, const std::string& name, const std::string& score,
                                 const std::string& fidget, bool flag) {
    // The spinner is read first, so a bad one leaves no half-made row behind.
    std::int32_t ball = 1;
    if (!fidget.empty() && !ParseInt32(fidget, ball)) return false;
    GameObject* rowTemplate = template_.get();
    GameObject& row = NewMethod(engine(), *rowTemplate);
    row.SetActive(true);
    if (auto* user = row.GetComponent<UserListUser>()) user->SetText(rank, name, score, ball, flag);
    row.transform().SetParent(rowTemplate->transform().parent(), false);
    rows_.emplace_back(&row);
    return true;
}

void UserListController::Register(ComponentRegistry& r) {
    using C = UserListController;
    r.Add<C>("UserListController")
        .Field("userTemplate", &C::userTemplate)
        .Readable("userName", &C::userName)
        .Readable("firebaseUserId", &C::firebaseUserId)
        .Readable("FIREBASE_URL", &C::FIREBASE_URL)
        .ReadableStatic("instance", &C::instance);
}

}  // namespace tw
