#pragma once
// The leaderboard scene's list: the player's record is uploaded, the 500 best records
// are asked for, and each answer of the database becomes one row per record, "#1" first.
//
// One instance per process: it asks to survive scene loads, and a copy made when the
// scene is entered again removes itself. Two things go further than that rule, so that
// the board on screen is never wrong:
// - every answer replaces the rows of the one before, instead of adding a second set;
// - a later visit hands the new scene's row template to the live instance, which
//   uploads the current total and lists afresh into the new scene. Rows and templates
//   are held by Ref, so the instance never touches objects of a scene that is gone; an
//   answer that arrives after its scene went ends that subscription.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Database.h"
#include "platform/Object.h"
#include "platform/UI.h"

namespace tw {

class ComponentRegistry;

// One row of the board: rank, name, total and the player's spinner.
class UserListUser : public Component {
public:
    Text* rank = nullptr;
    Text* userName = nullptr;
    Text* score = nullptr;
    Image* mySprite = nullptr;
    std::string fidget[12];  // the sprites of spinner 1 to 12 ("Pictures/fidget3")

    // `score` is the stored s (minus the total); `ball` is the spinner index; `flag`
    // marks the player's own row.
    void SetText(const std::string& rank, const std::string& userName, const std::string& score, int ball, bool flag);

    static constexpr Color kOwnRowColor{97 / 255.0f, 1 / 255.0f, 244 / 255.0f, 1.0f};
    // The longest name a row shows whole, in code points: the database's rules allow 40, so
    // only a record written around them is cut (with an ellipsis) to stay inside its row.
    static constexpr std::size_t kMaxShownName = 40;
    static void Register(ComponentRegistry& r);

private:
    void SetSprite(int fidget);
};

// A subscription that a copy of its component (a clone of the object) does not share.
class OwnedSubscription {
public:
    OwnedSubscription() = default;
    OwnedSubscription(const OwnedSubscription&) {}
    OwnedSubscription& operator=(ValueSubscription&& s) {
        subscription_ = std::move(s);
        return *this;
    }
    void Cancel() { subscription_.Cancel(); }

private:
    ValueSubscription subscription_;
};

class UserListController : public Component {
public:
    // The last listing ended at a record it could not read (no score, a score or a spinner
    // that is not a whole number, no id): the board says so instead of calling itself empty.
    static inline bool LISTING_STOPPED_ON_BAD_DATA = false;
    // The lowest score a record may carry: minus the largest total the board can show.
    static constexpr float kLowestScore = -2147483648.0f;
    static inline Ref<UserListController> instance;
    // The database URL this build was made with (the engine's client already uses it).
    std::string FIREBASE_URL;
    GameObject* userTemplate = nullptr;
    std::string userName;
    std::string firebaseUserId;

    static constexpr std::size_t kBoardSize = 500;

    void Awake() override;
    void Start() override;
    // A first upload that found no account yet (a database whose sign-in is still under way)
    // is sent as soon as there is one.
    void Update() override;

    // Returns a clone of `userTemplate1`, not yet active.
    static GameObject& NewMethod(Engine& engine, const GameObject& userTemplate1);

    static void ResetForLaunch();
    static void Register(ComponentRegistry& r);

private:
    void ScoreBoard();
    void OnListing(const DatabaseEvent& event);
    bool SetText(const std::string& rank, const std::string& userName, const std::string& score,
                 const std::string& fidget, bool flag);
    void UpdateDataOnFirebase(const DatabaseReference& root, const std::string& userId);
    void ClearRows();
    void ListInto(GameObject* rowTemplate);

    Ref<GameObject> template_;
    std::vector<Ref<GameObject>> rows_;
    OwnedSubscription subscription_;
    bool awaitingAccount_ = false;
};

// A name as a row shows it: whole up to UserListUser::kMaxShownName code points, else cut
// there with "…".
std::string ShownName(const std::string& name);
// The text of a value as the listing shows and logs it: "" when absent, whole numbers
// without a fraction, strings as they are.
std::string ValueText(const DataSnapshot& value);
// Whole decimal text in the 32-bit range, with optional sign and surrounding spaces.
bool ParseInt32(const std::string& text, std::int32_t& out);

}  // namespace tw
