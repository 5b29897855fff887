// The leaderboard ("AllTimesTopScorersScene") on the game's own content and the launch's
// embedded database: the record the game uploads, the rows it lists from the answers, the
// two popups, and later answers and later visits.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "game/leaderboard/EmptyBoardHint.h"
#include "game/leaderboard/User.h"
#include "game/leaderboard/UserListController.h"
#include "game/state/GameConstantsController.h"
#include "support/Support.h"

namespace tw {
namespace {

using G = GameConstantsController;

TEST(LeaderboardRecord, IsCompactJsonWithTheMembersInFieldOrder) {
    const struct {
        User user;
        const char* json;
    } cases[] = {
        {User("Ann", 3, -240.0f, "-Nabc"), R"({"n":"Ann","f":3,"s":-240,"i":"-Nabc"})"},
        {User("", 1, 0.0f, ""), R"({"n":"","f":1,"s":0,"i":""})"},
        {User("Zoë \"Z\" \\ \n\x01", 12, -0.5f, "id"), R"({"n":"Zoë \"Z\" \\ \n\u0001","f":12,"s":-0.5,"i":"id"})"},
        {User("Big", 2, -12345678.0f, "b"), R"({"n":"Big","f":2,"s":-12345678,"i":"b"})"},
    };
    for (auto& t : cases) EXPECT_EQ(t.user.ToJson(), t.json);
}

// The name must match one of the twelve exactly. It is not parsed for its digits: "fidget13" does
// not give 13, and "Fidget2" gives 1 rather than 2 because case counts.
TEST(LeaderboardRecord, SpinnerIndexIsOneForAnythingButTheTwelveNames) {
    const std::map<std::string, int> cases = {{"fidget1", 1}, {"fidget3", 3},  {"fidget12", 12}, {"fidget13", 1},
                                              {"fidget0", 1}, {"fidget01", 1}, {"bogus", 1},     {"", 1},
                                              {"Fidget2", 1}, {"effect2", 1}};
    for (auto& [name, index] : cases) EXPECT_EQ(SpinnerIndex(name), index) << name;
}

// The text may have spaces around it and a leading plus, but the number must use up the rest:
// "12abc" fails instead of giving 12. The lower limit is exact, with -2147483648 accepted and one
// less refused.
TEST(LeaderboardRecord, ParseInt32TakesOnlyWholeNumbersInRange) {
    const struct {
        const char* text;
        bool ok;
        std::int32_t value;
    } cases[] = {{"-240", true, -240},
                 {"0", true, 0},
                 {" 7 ", true, 7},
                 {"+3", true, 3},
                 {"-2147483648", true, INT32_MIN},
                 {"-2147483649", false, 0},
                 {"2.5", false, 0},
                 {"", false, 0},
                 {"12abc", false, 0},
                 {"-", false, 0}};
    for (auto& t : cases) {
        // 99 is none of the expected values, so a parse that reports success without writing its
        // result is caught. After a refusal the content of v is left unchecked.
        std::int32_t v = 99;
        EXPECT_EQ(ParseInt32(t.text, v), t.ok) << t.text;
        if (t.ok) {
            EXPECT_EQ(v, t.value) << t.text;
        }
    }
}

// A database whose every subscription hears once that the node has no children.
class EmptyDatabase final : public RealtimeDatabase {
public:
    DatabaseReference RootReference() override { return DatabaseReference(backend_, ""); }
    // The waiting list is moved out before anything is called. A callback that subscribes again
    // therefore adds to a fresh list, answered by the next Pump, and does not grow the vector
    // being walked.
    void Pump() override {
        auto due = std::move(backend_->due);
        // A moved-from vector is valid but its content is unspecified, so it is emptied
        // explicitly; otherwise an old entry could be answered twice.
        backend_->due.clear();
        for (auto& [id, fn] : due)
            if (backend_->live.count(id)) fn(DatabaseEvent{});
    }

private:
    struct Backend final : DatabaseBackend {
        // Writes are dropped, so the record a game uploads never comes back to it as a child.
        void Write(const std::string&, const std::string&) override {}
        // The callback is only queued here and first runs in Pump, after the subscriber has its
        // id. The query is ignored. The first call records id 1 as live, returns 1 and leaves next
        // at 2.
        std::uint64_t Subscribe(const QueryParams&, std::function<void(const DatabaseEvent&)> fn) override {
            live.insert(next);
            due.emplace_back(next, std::move(fn));
            return next++;
        }
        // The queued callback stays in due; Pump skips it because its id is no longer live. That
        // also covers a subscription cancelled by an earlier callback of the same Pump.
        void Unsubscribe(std::uint64_t id) override { live.erase(id); }
        std::string NewPushKey() override { return "-Empty"; }
        std::vector<std::pair<std::uint64_t, std::function<void(const DatabaseEvent&)>>> due;
        std::set<std::uint64_t> live;
        std::uint64_t next = 1;
    };
    std::shared_ptr<Backend> backend_ = std::make_shared<Backend>();
};

// The limit counts code points, not bytes, and the ellipsis comes on top of the 40: 41 letters
// show as 40 letters plus the ellipsis, while exactly 40 show unchanged.
TEST(LeaderboardRecord, ARowShowsUpTo40CodePointsOfAName) {
    const std::string forty(40, 'W'), e = "\u00e9";  // é: two bytes, one code point
    // Forty é take 80 bytes, so a cut made by bytes would shorten this name although it is within
    // the limit.
    std::string fortyE;
    for (int i = 0; i < 40; ++i) fortyE += e;
    const struct {
        std::string name, shown;
    } cases[] = {{"", ""},
                 {"Ann", "Ann"},
                 {forty, forty},
                 {forty + "X", forty + "\u2026"},
                 {fortyE, fortyE},
                 {fortyE + e + e, fortyE + "\u2026"},
                 {std::string(100000, 'W'), forty + "\u2026"}};
    // A failure prints the name's length, since one of the names is 100000 characters long.
    for (auto& t : cases) EXPECT_EQ(ShownName(t.name), t.shown) << t.name.size();
}

// Each test drives one launched game at a time through h. The usual order is Launch, which stores
// the player's preferences, then Put or Player for the records already in the database, then Open.
// A later Launch discards the game before it, so records have to be put again after it.
class LeaderboardScene : public ::testing::Test {
protected:
    LeaderboardScene() { Launch(); }
    // SetSound is static and not tied to h, so the setting is put back here to keep one test's
    // choice from reaching the next.
    ~LeaderboardScene() override { Harness::SetSound(false); }

    void Launch(const std::map<std::string, std::string>& strings = {}, float totalSpins = 0,
                RealtimeDatabase* database = nullptr) {
        // The old game is destroyed before the new one is built. Assigning the new harness alone
        // would construct it first, with two games alive at once.
        h.reset();
        HarnessOptions o = test::GameAssets();
        o.database = database;
        o.failOnError = false;  // the bad-data cases log errors; each test says which it expects
        h = std::make_unique<Harness>(o);
        // Preferences go in before any scene loads, because opening the board uploads the record
        // made from them.
        for (auto& [k, v] : strings) h->Prefs().SetString(k, v);
        // A total of 0 leaves the preference unset instead of storing a zero.
        if (totalSpins) h->Prefs().SetFloat("totalSpins-prefs", totalSpins);
    }
    // Another player's record, as their client writes it.
    void Put(const std::string& id, const std::string& json) { h->DbPut("users/" + id, json); }
    // Totals are stored negated so that ascending order lists the best first: 240 spins are
    // written as s -240. The name is pasted into the JSON unescaped, so it must hold no quotes or
    // backslashes.
    void Player(const std::string& id, const std::string& name, int spins, int f = 2) {
        Put(id, R"({"n":")" + name + R"(","f":)" + std::to_string(f) + R"(,"s":)" + std::to_string(-spins) +
                    R"(,"i":")" + id + R"("})");
    }
    void Open() {
        h->Load("AllTimesTopScorersScene");
        h->Frames(2);  // the first answer, then the buttons' frame that reacts to it
    }
    // Rows are found by name from #1 up to the first gap, so the count relies on their numbering
    // being unbroken.
    int Rows() {
        int n = 0;
        while (h->Find("@UserListUser#" + std::to_string(n + 1))) ++n;
        return n;
    }
    std::string Row(int n, const char* field) {
        return h->ReadField("@UserListUser#" + std::to_string(n), std::string("UserListUser.") + field);
    }
    std::vector<std::string> Column(const char* field) {
        std::vector<std::string> out;
        for (int n = 1, rows = Rows(); n <= rows; ++n) out.push_back(Row(n, field));
        return out;
    }
    Color Background(int n) { return h->Object("@UserListUser#" + std::to_string(n)).GetComponent<Image>()->color; }
    std::string Picture(int n) {
        return h->Object("@UserListUser#" + std::to_string(n) + "/Picture").GetComponent<Image>()->sprite;
    }
    std::string StoredId() { return h->Prefs().GetString("firebase_user_id", ""); }
    std::unique_ptr<Harness> h;
};

using Strings = std::vector<std::string>;

// With no stored id, opening the board makes a push key and stores it. Only an empty name is
// replaced: " Ann " keeps its spaces. The unknown spinner "bogus" is sent as f 1.
TEST_F(LeaderboardScene, FirstUploadCreatesTheRecordUnderANewIdAndNamesAnEmptyNameNaruto) {
    const struct {
        std::string storedName, spinner;
        const char* name;
        int f;
    } cases[] = {{"", "fidget4", "Naruto", 4}, {"Ann", "bogus", "Ann", 1}, {" Ann ", "fidget12", " Ann ", 12}};
    for (auto& t : cases) {
        SCOPED_TRACE(t.name);
        Launch({{"firebase_user_name", t.storedName}, {"player-prefs", t.spinner}}, 240);
        Open();
        const std::string id = StoredId();
        ASSERT_EQ(id.size(), 20u) << "a push key";
        // nlohmann::json keeps its keys sorted, so the dump reads f, i, n, s, which is the order
        // the database returns and not the order the game writes.
        EXPECT_EQ(h->DbGet("users/" + id), nlohmann::json({{"n", t.name}, {"f", t.f}, {"s", -240}, {"i", id}}).dump());
        EXPECT_EQ(h->ReadField("UserListController", "UserListController.userName"), t.name);
        EXPECT_EQ(Column("userName"), Strings{t.name});
        EXPECT_EQ(Background(1), UserListUser::kOwnRowColor) << "the new id already marks the player's row";
    }
}

// The upload overwrites instead of merging or keeping the better score: "extra" disappears, and
// the stored 90000 gives way to the device's 100.
TEST_F(LeaderboardScene, LaterUploadsReplaceTheWholeRecordWithTheDevicesTotal) {
    Launch({{"firebase_user_id", "me"}, {"firebase_user_name", "Ann"}, {"player-prefs", "fidget5"}}, 100);
    Put("me", R"({"n":"Old","f":9,"s":-90000,"i":"me","extra":true})");  // higher than the device's
    Open();
    EXPECT_EQ(h->DbGet("users/me"), R"({"f":5,"i":"me","n":"Ann","s":-100})");
    EXPECT_EQ(StoredId(), "me") << "an existing id is kept";
    EXPECT_EQ(Column("score"), Strings{"100"});
}

TEST_F(LeaderboardScene, ALaterLaunchWithoutAStoredNameKeepsTheStandInName) {
    Launch({{"firebase_user_name", ""}}, 70);
    Open();
    const std::string id = StoredId();
    h->Relaunch();  // the first upload's "Naruto" was never stored
    Open();
    // The same id is used again, so the second launch updates the first record. f is 1 because no
    // spinner was stored.
    EXPECT_EQ(h->DbGet("users/" + id), nlohmann::json({{"n", "Naruto"}, {"f", 1}, {"s", -70}, {"i", id}}).dump());
    EXPECT_EQ(Column("userName"), Strings{"Naruto"});
}

// A zero total gets no row but is still logged, as the player's own record shows: four log lines
// against three rows.
TEST_F(LeaderboardScene, ListsTheNonZeroTotalsBestFirstAndLogsEveryRecord) {
    Launch({{"firebase_user_id", "me"}, {"firebase_user_name", "Ann"}});  // the player's own total is 0
    Player("p1", "Bob", 240);
    Player("p2", "Cy", 500);
    Player("p3", "Dee", 12345678, 7);
    Open();
    EXPECT_EQ(Column("rank"), (Strings{"#1", "#2", "#3"}));
    EXPECT_EQ(Column("userName"), (Strings{"Dee", "Cy", "Bob"}));
    // The score is shown with seven significant digits, so 12345678 turns into 1.234568E+07; the
    // log keeps the stored number, sign included.
    EXPECT_EQ(Column("score"), (Strings{"1.234568E+07", "500", "240"}));
    const auto& log = h->Log();
    for (const char* line : {"p3 - Dee - -12345678", "p2 - Cy - -500", "p1 - Bob - -240", "me - Ann - 0"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    EXPECT_FALSE(h->Visible("Canvas/LoadingPopUp"));
    EXPECT_FALSE(h->Visible("Canvas/UnableToConnectPopUp"));
    EXPECT_TRUE(h->Errors().empty());
}

TEST_F(LeaderboardScene, TheOwnRowIsHighlightedAndPicturesFollowTheSpinnerIndex) {
    Launch({{"firebase_user_id", "me"}, {"firebase_user_name", "Ann"}, {"player-prefs", "fidget6"}}, 300);
    Put("a", R"({"n":"NoF","s":-900,"i":"a"})");
    Put("b", R"({"n":"Thirteen","f":13,"s":-800,"i":"b"})");
    Put("c", R"({"n":"Twelve","f":12,"s":-100,"i":"c"})");
    Open();
    // Ascending s gives -900, -800, -300, -100, which puts the player's own row third.
    ASSERT_EQ(Column("userName"), (Strings{"NoF", "Thirteen", "Ann", "Twelve"}));
    const Color templ = h->Object("Canvas/Board/Content/UserTemplate").GetComponent<Image>()->color;
    const std::string templPicture = h->Object("Canvas/Board/Content/UserTemplate/Picture").GetComponent<Image>()->sprite;
    EXPECT_EQ(Background(3), UserListUser::kOwnRowColor);
    for (int n : {1, 2, 4}) EXPECT_EQ(Background(n), templ) << n;
    EXPECT_EQ(Picture(1), "Pictures/fidget1") << "no f is spinner 1";
    // An f outside the twelve pictures is handled differently from a missing one: missing means
    // spinner 1, while 13 leaves the copied row's picture as it was.
    EXPECT_EQ(Picture(2), templPicture) << "f 13 keeps the template's picture";
    EXPECT_EQ(Picture(3), "Pictures/fidget6");
    EXPECT_EQ(Picture(4), "Pictures/fidget12");
}

TEST_F(LeaderboardScene, ABadRecordEndsTheListingAndKeepsTheRowsBeforeIt) {
    const struct {
        const char* bad;
        const char* error;  // part of the error line
    } cases[] = {
        {R"({"n":"Bad","f":1,"i":"x"})", "has no score"},  // sorts first: no s
        {R"({"n":"Bad","f":1,"s":-300.5,"i":"x"})", "not a whole number"},
        {R"({"n":"Bad","f":1,"s":-3000000000,"i":"x"})", "not a whole number"},
        {R"({"n":"Bad","f":"abc","s":-300,"i":"x"})", "spinner"},
        {R"({"n":"Bad","f":2,"s":-300})", "no id"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.bad);
        Launch({{"firebase_user_id", "me"}, {"firebase_user_name", "Me"}});
        Player("a", "Ann", 500);
        // The place of x depends on its score. Without s, or with -3000000000, it sorts ahead of
        // Ann's -500; with -300 or -300.5 it falls between Ann and Zed's -100.
        Put("x", t.bad);
        Player("z", "Zed", 100);
        Open();
        const Strings names = Column("userName");
        EXPECT_EQ(std::count(names.begin(), names.end(), "Bad"), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "Zed"), 0) << "the walk ends at the bad record";
        ASSERT_FALSE(h->Errors().empty());
        // The newest error is the one compared, since other lines may have been logged before it.
        EXPECT_NE(h->Errors().back().find(t.error), std::string::npos) << h->Errors().back();
        EXPECT_FALSE(h->Visible("Canvas/LoadingPopUp")) << "the flag was set before the walk";
        EXPECT_EQ(h->runtime().world().FindRoot("UserTemplate"), nullptr) << "no half-made row is left at the top";
    }
}

TEST_F(LeaderboardScene, Only500RecordsAreListed) {
    Launch({{"firebase_user_id", "me"}, {"firebase_user_name", "Me"}});
    // With the player's own zero there are 511 records. The totals run down from 510, so row 500
    // holds 510 - 499 = 11.
    for (int k = 1; k <= 510; ++k) Player("p" + std::to_string(k), "P" + std::to_string(k), k);
    Open();
    ASSERT_EQ(Rows(), 500);
    EXPECT_EQ(Row(1, "score"), "510");
    EXPECT_EQ(Row(500, "rank"), "#500");
    EXPECT_EQ(Row(500, "score"), "11") << "the 501st best total and those below never show";
}

TEST_F(LeaderboardScene, ALaterAnswerReplacesTheRows) {
    Launch({{"firebase_user_id", "me"}, {"firebase_user_name", "Me"}});
    Player("a", "Ann", 500);
    Player("b", "Bob", 200);
    Open();
    Player("c", "Cy", 300);  // another player's client, while the board is open
    h->Frames(2);
    EXPECT_EQ(Column("userName"), (Strings{"Ann", "Cy", "Bob"}));
    EXPECT_EQ(Column("rank"), (Strings{"#1", "#2", "#3"}));
    // Writing null deletes the node, which is how a record is removed from a Realtime Database.
    h->DbPut("users/a", "null");
    h->Frames(2);
    EXPECT_EQ(Column("userName"), (Strings{"Cy", "Bob"}));
    h->DbPut("users", "null");  // everybody gone, the player too: nothing left to list
    h->Frames(2);
    EXPECT_EQ(Rows(), 0);
}

TEST_F(LeaderboardScene, ALaterVisitUploadsTheCurrentTotalAndListsAfresh) {
    Launch({{"firebase_user_name", "Me"}}, 50);
    Player("a", "Ann", 100);
    h->Load("HomeScene");
    h->Frames(1);
    Open();
    EXPECT_EQ(Column("userName"), (Strings{"Ann", "Me"}));
    const std::string id = StoredId();
    h->Load("HomeScene");
    h->Frames(1);
    Player("b", "Bob", 70);  // the old board's scene is gone: nothing of it may be touched
    h->Frames(3);
    // The total grows from 50 to 150 between the visits, which should lift the player from below
    // Ann to the top.
    h->Prefs().SetFloat("totalSpins-prefs", 150);
    Open();
    EXPECT_EQ(Column("userName"), (Strings{"Me", "Ann", "Bob"}));
    EXPECT_EQ(Column("score"), (Strings{"150", "100", "70"}));
    EXPECT_EQ(StoredId(), id) << "the same record";
    EXPECT_EQ(Background(1), UserListUser::kOwnRowColor);
    int controllers = 0;
    for (auto& root : h->runtime().world().roots())
        if (root->GetComponentByTypeName("UserListController")) ++controllers;
    EXPECT_EQ(controllers, 1) << "the survivor stays the only controller";
    EXPECT_TRUE(h->Errors().empty());
}

TEST_F(LeaderboardScene, AnErrorShowsTheUnableToConnectPopupAndGoesToTheConsole) {
    Player("a", "Ann", 100);
    // The failure is set up before the board opens, so it is what the board's first listen meets.
    h->Database().Fail("Permission denied");
    Open();
    EXPECT_FALSE(h->Visible("Canvas/LoadingPopUp"));
    EXPECT_TRUE(h->Visible("Canvas/UnableToConnectPopUp"));
    EXPECT_EQ(h->Errors(), Strings{"error: Permission denied"});
    EXPECT_EQ(Rows(), 0);
    EXPECT_FALSE(G::IS_DB_ERROR) << "the buttons' step cleared it";
}

TEST_F(LeaderboardScene, AnAnswerWithoutRecordsLeavesTheLoadingPopupUp) {
    EmptyDatabase empty;
    Launch({{"firebase_user_id", "me"}}, 0, &empty);
    Open();
    // Extra frames give the popup time to close if anything were going to close it.
    h->Frames(5);
    EXPECT_TRUE(h->Visible("Canvas/LoadingPopUp"));
    EXPECT_EQ(Rows(), 0);
    // The popup has a Home button of its own inside its panel, so the player can leave while it
    // stays up.
    h->Press("Canvas/LoadingPopUp/Panel/Home");
    EXPECT_EQ(h->runtime().activeSceneName(), "HomeScene");
}

TEST_F(LeaderboardScene, ABoardOfZeroTotalsSaysSoInsteadOfStayingBlank) {
    Launch({{"firebase_user_id", "me"}, {"firebase_user_name", "Me"}});  // only the player, with 0
    Open();
    h->Frames(1);  // the hint follows the popup a frame later
    EXPECT_FALSE(h->Visible("Canvas/LoadingPopUp"));
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(h->Visible("Canvas/Board/EmptyHint"));
    Player("a", "Ann", 10);
    h->Frames(2);
    EXPECT_FALSE(h->Visible("Canvas/Board/EmptyHint"));
}

// 2147483520 is the largest float below 2 to the 31st and passes unchanged. From 2147483648 up,
// the score is held at -2147483648, the lowest value ParseInt32 accepts, so the record can still
// be listed.
TEST_F(LeaderboardScene, ATotalOf2To31SpinsOrMoreIsSentAsTheLowestScoreTheRulesTake) {
    const struct {
        float total;
        double s;
    } cases[] = {{2147483520.0f, -2147483520.0},
                 {2147483648.0f, -2147483648.0},
                 {3e9f, -2147483648.0},
                 {1e30f, -2147483648.0}};
    for (auto& t : cases) {
        SCOPED_TRACE(t.total);
        Launch({{"firebase_user_id", "me"}, {"firebase_user_name", "Ann"}}, t.total);
        Open();
        const auto record = nlohmann::json::parse(h->DbGet("users/me"));
        // Comparing as a number keeps the check independent of how the score is spelled in the
        // JSON.
        EXPECT_EQ(record["s"].get<double>(), t.s);
        EXPECT_EQ(Column("userName"), Strings{"Ann"}) << "the record is listed, not where the walk stops";
    }
}

TEST_F(LeaderboardScene, ABoardThatStopsOnABadRecordSaysItCouldNotBeReadNotThatItIsEmpty) {
    Launch({{"firebase_user_id", "me"}, {"firebase_user_name", "Me"}});
    // -3000000000 does not fit 32 bits and sorts before Ann's -500, so the walk stops before it
    // makes a single row.
    Put("x", R"({"n":"Old","f":1,"s":-3000000000,"i":"x"})");  // an upload from before the cap sorts first
    Player("a", "Ann", 500);
    Open();
    h->Frames(1);
    EXPECT_EQ(Rows(), 0);
    ASSERT_TRUE(h->Visible("Canvas/Board/EmptyHint"));
    EXPECT_EQ(h->Text("Canvas/Board/EmptyHint/Heading"), EmptyBoardHint::kUnreadableHeading);
    EXPECT_EQ(h->Text("Canvas/Board/EmptyHint/Message"), EmptyBoardHint::kUnreadableMessage);
    // The bad record is put right: the board lists again, and an empty one says it is empty.
    h->DbPut("users/x", R"({"n":"Old","f":1,"s":0,"i":"x"})");
    // Ann's total goes to 0 as well, so with the player's own 0 no record earns a row and the
    // ordinary empty wording returns.
    h->DbPut("users/a", R"({"n":"Ann","f":1,"s":0,"i":"a"})");
    h->Frames(3);
    EXPECT_EQ(h->Text("Canvas/Board/EmptyHint/Heading"), "No spin totals yet");
    EXPECT_EQ(h->Text("Canvas/Board/EmptyHint/Message"), "Finish a game and your spins put you on the board.");
}

TEST_F(LeaderboardScene, BothFlagsInOneFrameHideTheLoadingPopupAndShowTheError) {
    EmptyDatabase empty;
    Launch({{"firebase_user_id", "me"}}, 0, &empty);
    Open();
    ASSERT_TRUE(h->Visible("Canvas/LoadingPopUp"));
    // This database never delivers a record or an error, so the flags are set by hand; that way
    // both are pending when the same frame looks at them.
    G::IS_DB_DATA_FETCHED = true;
    G::IS_DB_ERROR = true;
    h->Frames(1);
    EXPECT_FALSE(h->Visible("Canvas/LoadingPopUp"));
    EXPECT_TRUE(h->Visible("Canvas/UnableToConnectPopUp"));
    EXPECT_FALSE(G::IS_DB_DATA_FETCHED);
    EXPECT_FALSE(G::IS_DB_ERROR);
}

TEST_F(LeaderboardScene, EnteringHidesTheBannerAndOneDrawInThreeShowsAnInterstitial) {
    for (int draw : {0, 1, 2}) {
        SCOPED_TRACE(draw);
        Launch({{"firebase_user_id", "me"}});
        h->Load("HomeScene");  // the ad manager comes with the first scene
        h->Frames(2);
        h->Call("ADManager", "ADManager", "DisplayBannerAd");
        h->Frames(1);
        ASSERT_TRUE(h->Ads().bannerShown());
        ASSERT_TRUE(h->Ads().interstitialLoaded());
        // The draw is fixed only after the home scene has run, so that it is entering the board
        // that uses it.
        h->SetRandom({draw});
        Open();
        EXPECT_FALSE(h->Ads().bannerShown());
        EXPECT_EQ(h->Ads().interstitialShown(), draw == 1);
    }
}

TEST_F(LeaderboardScene, TheHomeButtonClicksAndGoesHome) {
    for (bool sound : {true, false}) {
        Launch({{"firebase_user_id", "me"}});
        Open();
        Harness::SetSound(sound);
        h->Press("Canvas/Home");
        EXPECT_EQ(h->runtime().activeSceneName(), "HomeScene");
        int clicks = 0;
        // Only one-shot sounds count as clicks; other kinds of audio event in the log are ignored.
        for (auto& e : h->Audio()) clicks += e.kind == AudioEvent::Kind::OneShot ? 1 : 0;
        EXPECT_EQ(clicks, sound ? 1 : 0);
    }
}

}  // namespace
}  // namespace tw
