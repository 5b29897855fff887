// One timed game in the play scene, through the headless harness.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "engine/test_content_files.h"
#include "game/play/MainFidgetSpinner.h"
#include "game/state/GameConstantsController.h"
#include "game/state/Numbers.h"
#include "platform/Physics.h"
#include "platform/UI.h"
#include "support/Support.h"

namespace tw {
namespace {

constexpr const char* kLabel = "Canvas/TopBar/TimeLeftSesondsValue";

class Play : public ::testing::Test {
protected:
    // The harness is a member and so is new for each test. Start is kept apart from SetUp so that
    // a test can store preferences first and then load the scene again to play with them.
    void SetUp() override { Start(); }
    void Start() {
        h.Load("PlayerScene");
        h.Frames(1);  // first frame: both one-second schedules start here
    }
    // A tap where no button is: it counts as a touch all the same.
    void Touch() { h.Tap({540, 1150}); }
    // One second: exactly one tick of the controller (and one poll of the spinner body).
    void Tick(int n = 1) { h.Frames(60 * n); }
    // Reads the speed the controller publishes through the preferences. The default of -1 tells a
    // speed that was never stored from a stored 0.
    int Speed() { return h.Prefs().GetInt("rotationSpeed-prefs", -1); }
    std::string Label() { return h.Text(kLabel); }
    bool Over() { return h.Visible("Canvas/GameOverPopUp"); }
    // Ticks until the game is over; returns how many it took (at most `limit`).
    int TicksUntilOver(int limit = 60) {
        // The tick comes before the check, so the smallest answer is 1, even for a game that is
        // already over. Running out of ticks gives -1, which is why callers assert a result above
        // 0.
        for (int i = 1; i <= limit; ++i) {
            Tick();
            if (Over()) return i;
        }
        return -1;
    }
    // The speeds published at each of the next n ticks.
    std::vector<int> SpeedsAtTicks(int n) {
        std::vector<int> out;
        for (int i = 0; i < n; ++i) {
            Tick();
            out.push_back(Speed());
        }
        return out;
    }
    MainFidgetSpinner& Controller() { return *h.Object("GameController").GetComponent<MainFidgetSpinner>(); }
    Harness h{test::GameAssets()};
};

// The label is sampled at every frame and only changes are kept, so a "20." shown for a single
// frame would still be caught. The game lasts 21 ticks after the touch, within the 25 seconds the
// loop allows.
TEST_F(Play, TheClockStartsAtTheFirstTouchAndTheLabelNeverShows20) {
    EXPECT_EQ(Label(), "21.");
    Tick(3);
    EXPECT_EQ(Label(), "21.");  // no touch, no game
    EXPECT_EQ(Speed(), 0);
    Touch();
    std::vector<std::string> shown;
    for (int i = 0; i < 25 * 60 && !Over(); ++i) {
        h.Frames(1);
        if (shown.empty() || shown.back() != Label()) shown.push_back(Label());
    }
    std::vector<std::string> expected{"21."};
    for (int s = 19; s >= 0; --s) expected.push_back(std::to_string(s) + ".");
    EXPECT_EQ(shown, expected);
}

TEST_F(Play, EachTouchRaisesTheSpinOneLevelAndTheTopLevelIgnoresTouches) {
    Touch();
    EXPECT_EQ(Speed(), 5);
    Touch();
    EXPECT_EQ(Speed(), 10);
    Touch();
    EXPECT_EQ(Speed(), 20);
    Touch();
    EXPECT_EQ(Speed(), 40);
    // Spin left is now 20; a touch at 16 or more changes nothing, before or after a tick.
    Touch();
    EXPECT_EQ(Speed(), 40);
    std::vector<int> with;
    // Each speed is recorded after the extra touch, so a touch that raised or lowered it would
    // show at once, and one that altered the spin left would show in the later ticks.
    for (int i = 0; i < 8; ++i) {
        Tick();
        if (i < 3) Touch();  // spin left 19, 18, 17: still the top level
        with.push_back(Speed());
    }
    // The same game without the extra touches, in a launch of its own (one launch at a
    // time: the ad manager is process-wide).
    h.Relaunch();
    Start();
    for (int i = 0; i < 4; ++i) Touch();
    std::vector<int> without;
    for (int i = 0; i < 8; ++i) {
        Tick();
        without.push_back(Speed());
    }
    EXPECT_EQ(with, without);
}

// Four touches leave a spin of 20, and each tick takes one away. Spin 19 to 16 gives 40, 15 to 13
// gives 20, 12 and 11 give 15, 10 and 9 give 11, 8 and 7 give 8, 6 and 5 give 6; from 4 down the
// speed equals the spin, except that a spin of 0 still turns at 1. The two zeros at the end come
// from the finished game.
TEST_F(Play, TheSpinDecaysInStepsDownToOne) {
    for (int i = 0; i < 4; ++i) Touch();
    // Spin left after each tick: 19 .. 0; the label reaches 0 at the 20th tick, the game ends at the 21st.
    EXPECT_EQ(SpeedsAtTicks(22),
              (std::vector<int>{40, 40, 40, 40, 20, 20, 20, 15, 15, 11, 11, 8, 8, 6, 6, 4, 3, 2, 1, 1, 0, 0}));
}

// One touch gives a spin of 5, so the ticks leave 4, 3, 2, 1 and then 0, where the speed holds at
// 1 while the clock runs on. The next touch starts again from the first level.
TEST_F(Play, ASpentSpinKeepsTurningAtOneUntilTheNextTouch) {
    Touch();
    std::vector<int> speeds = SpeedsAtTicks(12);
    EXPECT_EQ(speeds, (std::vector<int>{4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    Touch();
    EXPECT_EQ(Speed(), 5);
}

// Compared with the game that has vibration on, only the ticks with 15, 14 and 13 spin left
// differ: they stay at 40 instead of dropping to 20. From 12 down both games publish the same
// speeds.
TEST_F(Play, WithVibrationOffTheTopSpeedLastsUntilTwelve) {
    h.Prefs().SetString("vibrate", "no");
    Start();
    for (int i = 0; i < 4; ++i) Touch();
    EXPECT_EQ(SpeedsAtTicks(12), (std::vector<int>{40, 40, 40, 40, 40, 40, 40, 15, 15, 11, 11, 8}));
}

// The comparison is case sensitive, so "Yes" is not "yes". The fifth tick tells the two apart: it
// reads 40 here and would read 20 with vibration on.
TEST_F(Play, AnyVibrateValueButYesCountsAsOff) {
    h.Prefs().SetString("vibrate", "Yes");
    Start();
    for (int i = 0; i < 4; ++i) Touch();
    EXPECT_EQ(SpeedsAtTicks(8), (std::vector<int>{40, 40, 40, 40, 40, 40, 40, 15}));
}

// The speed shows that the press raised the spin, and the label that it started the clock as well.
TEST_F(Play, ATouchOnAButtonCountsAsATouch) {
    h.Press("Canvas/BottomBar/ShareImageButton");
    EXPECT_EQ(Speed(), 5);
    Tick();
    EXPECT_EQ(Label(), "19.");
}

// The first tick must still show all three buttons, which pins the change to the second one. At
// game over the row turns round: Home goes and the other three come back.
TEST_F(Play, TheButtonsChangeAtTheSecondTickAndAtGameOver) {
    const char* others[] = {"Canvas/BottomBar/ChangeAngleButton", "Canvas/BottomBar/ShareImageButton",
                            "Canvas/BottomBar/UpgradeFidgetButton"};
    Touch();
    Tick();
    for (auto* b : others) EXPECT_TRUE(h.Visible(b)) << b;
    Tick();  // the second tick of the game
    EXPECT_TRUE(h.Visible("Canvas/BottomBar/HomeButton"));
    for (auto* b : others) EXPECT_FALSE(h.Visible(b)) << b;
    ASSERT_GT(TicksUntilOver(), 0);
    EXPECT_FALSE(h.Visible("Canvas/BottomBar/HomeButton"));
    for (auto* b : others) EXPECT_TRUE(h.Visible(b)) << b;
}

TEST_F(Play, TheBottomRowStaysCentredWhateverItShows) {
    // Ready: all four; playing: Home alone; over: the other three. Never a hole.
    auto expectCentred = [&](const char* when) {
        // The edges start beyond any screen position, so the first visible button replaces both.
        // The row is centred when the margins match on the 1080 wide canvas: a row from 300 to 780
        // leaves 300 on the left and 1080 - 780 = 300 on the right.
        float left = 1e9f, right = -1e9f;
        for (auto* b : {"HomeButton", "ChangeAngleButton", "ShareImageButton", "UpgradeFidgetButton"}) {
            const std::string path = std::string("Canvas/BottomBar/") + b;
            if (!h.Visible(path)) continue;
            Rect r = h.RectOf(path);
            EXPECT_GE(r.h, 132) << path << " " << when << ": smaller than a finger";
            left = std::min(left, r.x), right = std::max(right, r.x + r.w);
        }
        EXPECT_NEAR(left, 1080 - right, 1) << when;
    };
    expectCentred("ready");
    Touch();
    Tick(2);
    expectCentred("playing");
    ASSERT_GT(TicksUntilOver(), 0);
    expectCentred("over");
}

TEST_F(Play, AtGameOverTheDimCoversTheScreenAndTheShownButtonsStayPressable) {
    struct Case {
        const char* button;
        const char* scene;  // where its press goes
    };
    for (Case c : {Case{"ChangeAngleButton", "PlayerScene"}, Case{"ShareImageButton", "PlayerScene"},
                   Case{"UpgradeFidgetButton", "ShopScene"}}) {
        // Every case needs a finished game of its own, because the press in the case before may
        // have left the scene.
        Start();
        Touch();
        ASSERT_GT(TicksUntilOver(), 0) << c.button;
        Rect dim = h.RectOf("Canvas/GameOverPopUp");
        EXPECT_EQ(dim.x, 0);
        EXPECT_EQ(dim.y, 0);
        EXPECT_EQ(dim.w, 1080);
        EXPECT_EQ(dim.h, 1920) << "the dim ends with an edge";
        const std::string path = std::string("Canvas/BottomBar/") + c.button;
        Rect b = h.RectOf(path), panel = h.RectOf("Canvas/GameOverPopUp/Panel");
        // The panel and the button must not overlap, or the popup would take the press. The y
        // coordinate grows downwards, so the button's top has to lie below the panel's bottom
        // edge.
        EXPECT_GT(b.y, panel.y + panel.h) << path << " sits under the panel";
        h.Press(path);  // throws when the popup covers it
        EXPECT_EQ(h.runtime().activeSceneName(), c.scene) << path;
        // The share button opens a sheet over the game. It is closed here so that it does not stay
        // up into the next case.
        if (h.ShareSheet().shown()) h.PressShareAction("close");
    }
}

TEST_F(Play, TheHintBreathesUntilTheFirstTouchThenFadesForTheGame) {
    const std::string hint = "Canvas/Hint";
    const float base = 0.7f;  // the scene's alpha for it
    float low = 1, high = 0;
    // Two seconds of frames are sampled for the lowest and highest alpha. With the base of 0.7 the
    // highest must come within 0.02 of it, and the lowest must fall between 0.35 and 0.56.
    for (int i = 0; i < 120; ++i) {
        h.Frames(1);
        const float a = h.Object(hint).GetComponent<Text>()->color.a;
        low = std::min(low, a), high = std::max(high, a);
    }
    EXPECT_NEAR(high, base, 0.02f);
    EXPECT_LT(low, base * 0.8f) << "it never breathed";
    EXPECT_GT(low, base * 0.5f) << "it breathed out of sight";
    Touch();
    // The two waits bracket the fade: still visible 0.2 seconds after the touch, gone by 0.7
    // seconds.
    h.Seconds(0.2);
    EXPECT_TRUE(h.Visible(hint)) << "gone at once instead of fading";
    h.Seconds(0.5);
    EXPECT_FALSE(h.Visible(hint));
    ASSERT_GT(TicksUntilOver(), 0);
    EXPECT_FALSE(h.Visible(hint)) << "back at game over";
}

TEST_F(Play, TouchesAfterTheClockRunsOutChangeNothingAndTheGameStillWaitsForTheSpin) {
    Touch();
    while (Label() != "0.") Tick();
    // The single touch was spent many ticks ago, so the speed held here is the 1 of a spent spin.
    // A touch that still counted would lift it to 5.
    int speed = Speed();
    Touch();
    Touch();
    EXPECT_EQ(Speed(), speed);
    EXPECT_FALSE(Over());
}

// One way to end a game. What varies is the spin still left when the clock runs out, because the
// game ends only at a later tick that finds none.
struct EndCase {
    const char* name;
    int touchesAtLabelOne;  // extra touches when the label shows "1."
    int ticksAfterZero;     // when the game ends, counted from the tick that shows "0."
};

class GameEnd : public Play, public ::testing::WithParamInterface<EndCase> {};

// The first touch is spent long before the label shows 1, so the extra touches alone set the spin.
// One gives 5: the tick that shows 0 leaves 4, and four more ticks use it up. Four give 20,
// leaving 19 at that tick and 19 ticks to go. None leaves 0, and the very next tick ends the game.
TEST_P(GameEnd, ComesOneToNineteenTicksAfterTheLabelReachesZero) {
    Touch();
    while (Label() != "1.") Tick();
    for (int i = 0; i < GetParam().touchesAtLabelOne; ++i) Touch();
    Tick();
    ASSERT_EQ(Label(), "0.");
    EXPECT_FALSE(Over()) << "never in the tick that shows 0";
    EXPECT_EQ(TicksUntilOver(), GetParam().ticksAfterZero);
}

INSTANTIATE_TEST_SUITE_P(Spin, GameEnd,
                         ::testing::Values(EndCase{"SpentSpin", 0, 1}, EndCase{"OneTouch", 1, 4},
                                           EndCase{"TopSpin", 4, 19}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Play, AWholeGameStoresTheStartingBalancePlusItsSpins) {
    h.Prefs().SetInt("points", 120);
    h.Prefs().SetFloat("totalSpins-prefs", 3000);
    // SetUp has already loaded the scene with empty preferences, so it is loaded again to start
    // from the balance and total just stored.
    Start();
    EXPECT_EQ(h.Text("Canvas/TopBar/TotalPoints"), "120");
    EXPECT_EQ(h.Text("Canvas/TotalSpinsValue"), "3000");
    for (int i = 0; i < 4; ++i) Touch();
    ASSERT_GT(TicksUntilOver(), 0);
    int spins = std::stoi(h.Text("Canvas/SpinsValue"));
    EXPECT_GT(spins, 100);  // the spinner really turned through the trigger
    // Each counted pass adds 2, so an odd number would mean that something else touched the
    // counter.
    EXPECT_EQ(spins % 2, 0);
    EXPECT_EQ(h.Prefs().GetInt("points", 0), 120 + spins);
    EXPECT_EQ(h.Prefs().GetFloat("totalSpins-prefs", 0), 3000.0f + float(spins));
    EXPECT_EQ(h.Text("Canvas/GameOverPopUp/Panel/SpinsValuePopUp"), std::to_string(spins));
    EXPECT_EQ(h.Text("Canvas/GameOverPopUp/Panel/PoinsValuePopUp"), std::to_string(spins));
    EXPECT_EQ(h.Text("Canvas/GameOverPopUp/Panel/TotalPointsValuePopUp"), std::to_string(120 + spins));
    EXPECT_EQ(h.Text("Canvas/GameOverPopUp/Panel/TotalSpinsValuePopUp"), FormatFloat(3000.0f + float(spins)));
    EXPECT_EQ(Speed(), 0);
    // The stored values survive a relaunch.
    h.Relaunch();
    EXPECT_EQ(h.Prefs().GetInt("points", 0), 120 + spins);
}

// The live counter goes on counting after the end, but the balance and the popup were written once
// at game over. A late pass of one arm moves the label by 2 and leaves both of those as they were.
TEST_F(Play, SpinsAfterGameOverChangeTheLabelsButNotTheStoredValues) {
    Touch();
    ASSERT_GT(TicksUntilOver(), 0);
    int stored = h.Prefs().GetInt("points", 0);
    int spins = std::stoi(h.Text("Canvas/SpinsValue"));
    auto* arm = h.Object("fidget1/Body/Tip1").GetComponent<SphereCollider>();
    Controller().OnTriggerEnter(*arm);  // an arm still passing through
    EXPECT_EQ(h.Text("Canvas/SpinsValue"), std::to_string(spins + 2));
    EXPECT_EQ(h.Prefs().GetInt("points", 0), stored);
    EXPECT_EQ(h.Text("Canvas/GameOverPopUp/Panel/SpinsValuePopUp"), std::to_string(spins));
}

TEST_F(Play, OnlyTaggedCollidersCountAsSpins) {
    // The controller object's own box collider serves as the untagged one. Calling the handler
    // directly keeps the physics out of it, so the tag alone decides.
    Collider& untagged = *h.Object("GameController").GetComponent<BoxCollider>();
    Controller().OnTriggerEnter(untagged);
    EXPECT_EQ(h.Text("Canvas/SpinsValue"), "0");
}

TEST_F(Play, AGameWithoutSpinsKeepsTheBalanceAndTheTotal) {
    h.Prefs().SetInt("points", 77);
    h.Prefs().SetFloat("totalSpins-prefs", 40);
    Start();
    // Switches off the arms that carry the tag and leaves the other children on. The body still
    // turns, but nothing that counts can reach the trigger.
    for (auto* arm : h.Object("fidget1/Body").children()) arm->SetActive(!arm->CompareTag("Fidget"));
    Touch();
    ASSERT_GT(TicksUntilOver(), 0);
    EXPECT_EQ(h.Text("Canvas/SpinsValue"), "0");
    EXPECT_EQ(h.Prefs().GetInt("points", -1), 77);
    EXPECT_EQ(h.Prefs().GetFloat("totalSpins-prefs", -1), 40.0f);
}

// Seven games are needed to see the whole cycle: the sixth returns the counter to 0, and the
// seventh shows that it climbs again from 1.
TEST_F(Play, TheRestartCounterRunsOneToFiveThenZero) {
    std::vector<int> seen;
    for (int game = 0; game < 7; ++game) {
        Touch();
        ASSERT_GT(TicksUntilOver(), 0);
        seen.push_back(h.Prefs().GetInt("totalRestarts-prefs", -1));
        h.Press("Canvas/GameOverPopUp/Panel/SpinAgain");
        // The press loads a new scene, and its one-second schedules start in its first frame,
        // before the next game's touch.
        h.Frames(2);
        ASSERT_EQ(Label(), "21.");
        EXPECT_FALSE(Over());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 0, 1}));
}

// The method acts like a touch in both respects: it starts the clock and raises the spin one
// level, and it is refused once the clock has run out.
TEST_F(Play, Test123StartsTheGameButDoesNothingOnceTheClockRanOut) {
    Controller().Test123();
    EXPECT_EQ(Speed(), 5);
    Tick();
    EXPECT_EQ(Label(), "19.");
    while (Label() != "0.") Tick();
    int speed = Speed();
    Controller().Test123();
    EXPECT_EQ(Speed(), speed);
}

TEST_F(Play, ThePublishedSpeedReachesTheBodyAtItsNextPoll) {
    Transform& body = h.Object("fidget1/Body").transform();
    h.Frames(20);  // a third of a second before the body's next poll
    Touch();
    EXPECT_EQ(Speed(), 5);
    Quat before = body.localRotation();
    // The body polls once every 60 frames. 20 + 38 = 58 frames after the schedules began it still
    // has the old speed of 0, and the 5 frames that follow carry it past the poll.
    h.Frames(38);
    EXPECT_LT(AngleBetween(before, body.localRotation()), 1e-3f) << "turned before its poll";
    h.Frames(5);  // the poll has come
    Quat a = body.localRotation();
    h.Frames(3);  // 3 frames of 1/60 s hold 2 or 3 steps of 0.02 s
    float turned = AngleBetween(a, body.localRotation());
    // At speed 5 the body turns 5 degrees a step, so two steps make 10 and three make 15. Either
    // is right, depending on how the steps fall within the frames.
    EXPECT_TRUE(std::fabs(turned - 10) < 0.1f || std::fabs(turned - 15) < 0.1f) << turned;
}

TEST_F(Play, AtTopSpinTheBodyTurnsFortyDegreesAStepAndEveryArmPassCounts) {
    for (int i = 0; i < 4; ++i) Touch();
    Tick();  // the body has read 40
    int before = std::stoi(h.Text("Canvas/SpinsValue"));
    // 0.9 s = 45 steps = 1800 degrees = 5 turns of 3 arms, 2 spins each.
    h.Frames(54);
    int after = std::stoi(h.Text("Canvas/SpinsValue"));
    // The 54 frames end before the body's next poll, so 40 holds throughout. The tolerance of 2 is
    // one arm pass, for an arm that stands at the trigger's edge when the count begins or ends.
    EXPECT_NEAR(after - before, 5 * 3 * 2, 2);
}

struct StoredSpinner {
    const char* name;
    const char* stored;
    const char* view;  // "isAngleChange-prefs"
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failing case would be shown as the raw bytes of its pointers.
void PrintTo(const StoredSpinner& c, std::ostream* os) { *os << c.name; }

class NotASpinner : public ::testing::TestWithParam<StoredSpinner> {};

// Only "fidget1".."fidget12" are spinners, whatever other templates exist.
TEST_P(NotASpinner, FallsBackToTheFirstSpinnerWithAnErrorLine) {
    HarnessOptions o = test::GameAssets();
    // The fallback writes an error line by design, so the harness is told not to fail on one.
    o.failOnError = false;
    Harness h(o);
    h.Prefs().SetString("player-prefs", GetParam().stored);
    h.Prefs().SetString("isAngleChange-prefs", GetParam().view);
    h.Load("PlayerScene");
    // The fallback keeps the chosen view: "no" gives the flat fidget1, and the other value used
    // here, "yes", gives fidget1_3D.
    const std::string fallback = std::string("fidget1") + (std::string(GetParam().view) == "no" ? "" : "_3D");
    EXPECT_TRUE(h.Exists(fallback + "/Body"));
    // Counting the root objects whose names begin with "fidget" shows that the refused choice left
    // no second spinner beside the fallback.
    size_t spinners = 0;
    for (auto& root : h.runtime().world().roots())
        if (root->name().rfind("fidget", 0) == 0) ++spinners;
    EXPECT_EQ(spinners, 1u);
    bool logged = false;
    // All three parts must stand in the same line: the error prefix, the stored name in quotes and
    // the spinner used instead. For the empty name the quoted part is just two quote marks.
    for (const std::string& line : h.Log())
        logged = logged || (line.rfind("error: ", 0) == 0 &&
                            line.find("'" + std::string(GetParam().stored) + "'") != std::string::npos &&
                            line.find("playing with fidget1") != std::string::npos);
    EXPECT_TRUE(logged) << ::testing::PrintToString(h.Log());
    // And the game is played with it.
    h.Frames(1);
    for (int i = 0; i < 4; ++i) h.Tap({540, 1150});
    // The first 60 frames let the body read the top speed, and the next 54 turn it five times.
    // With three arms and 2 spins a pass that comes to about 30, comfortably over the 20 asked
    // for.
    h.Frames(60 + 54);
    EXPECT_GT(std::stoi(h.Text("Canvas/SpinsValue")), 20);
}

// Several of these names match templates that do exist, such as fidget1_3D, so finding a template
// is not enough: the stored name itself must be one of the twelve. "fidget01" and "Fidget2" show
// that the match is exact.
INSTANTIATE_TEST_SUITE_P(Stored, NotASpinner,
                         ::testing::Values(StoredSpinner{"OutsideTheAssets", "../../secrets", "no"},
                                           StoredSpinner{"AnEffect", "Effects/Effect1/RotateCirclePS1", "no"},
                                           StoredSpinner{"AnAngledEffect", "Effects/Effect1/RotateCirclePS1", "yes"},
                                           StoredSpinner{"SuffixAlreadyAdded", "fidget1_3D", "no"},
                                           StoredSpinner{"SuffixAddedTwice", "fidget4_3D", "yes"},
                                           StoredSpinner{"NoSuchModel", "fidget13", "no"},
                                           StoredSpinner{"LeadingZero", "fidget01", "no"},
                                           StoredSpinner{"Capitalised", "Fidget2", "no"},
                                           StoredSpinner{"Empty", "", "no"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A spinner template that cannot be read (a number too large for the loader) is a
// content error like any other: the first spinner is played instead.
TEST(BrokenSpinnerTemplate, FallsBackToTheFirstSpinner) {
    test::ScratchAssets files(test::GameAssetDir());
    // 1e400 is well-formed JSON but lies beyond the largest double, about 1.8e308, so reading the
    // number is what fails, and the messages checked below name its position in the file.
    files.Write("templates/fidget3.json", R"({"name": "fidget3", "position": [1e400, 0, 0]})");
    HarnessOptions o = files.Options();
    o.failOnError = false;
    Harness h(o);
    h.Prefs().SetString("player-prefs", "fidget3");
    h.Load("PlayerScene");
    EXPECT_TRUE(h.Exists("fidget1/Body"));
    EXPECT_FALSE(h.Exists("fidget3"));
    // The broken template ends up as a log line and not among the runtime's errors. The message
    // reads element 0 only when the check fails, which means the list then has one.
    EXPECT_TRUE(h.runtime().errors().empty()) << h.runtime().errors()[0];
    ASSERT_FALSE(h.Log().empty());
    const std::string& line = h.Log().back();
    EXPECT_EQ(line.rfind("error: the selected spinner 'fidget3' cannot be shown", 0), 0u) << line;
    EXPECT_NE(line.find("fidget3.json: /position/0: not valid JSON"), std::string::npos) << line;
    EXPECT_NE(line.find("number overflow"), std::string::npos) << line;
}

TEST_F(Play, TheExitsPlayTheClickAndLoadTheirScenes) {
    struct Exit {
        const char* button;
        const char* scene;
    };
    for (Exit e : {Exit{"Canvas/BottomBar/HomeButton", "HomeScene"},
                   Exit{"Canvas/BottomBar/UpgradeFidgetButton", "ShopScene"}}) {
        Start();
        size_t clicks = h.Audio().size();
        // The flag is static and outlives the scene, so it is raised just before the press and
        // lowered again afterwards, leaving the next round and the later tests silent.
        GameConstantsController::IS_AUDIO_ENABLED = true;
        h.Press(e.button);
        EXPECT_EQ(h.runtime().activeSceneName(), e.scene);
        EXPECT_EQ(h.Audio().size(), clicks + 1);
        GameConstantsController::IS_AUDIO_ENABLED = false;
    }
}

TEST(NumberText, FloatsShowSevenSignificantDigits) {
    struct Case {
        float value;
        const char* text;
    };
    // Seven digits are the limit: 9999998 still fits, while 10000000 has eight and switches to the
    // exponent form. 12345678 is rounded to 1.234568 as well as shortened.
    for (Case c : {Case{0, "0"}, Case{2, "2"}, Case{1234, "1234"}, Case{9999998, "9999998"}, Case{10000000, "1E+07"},
                   Case{12345678, "1.234568E+07"}, Case{33554432, "3.355443E+07"}})
        EXPECT_EQ(FormatFloat(c.value), c.text) << c.value;
    // Steps of 2 stop counting at 2 to the 25th.
    EXPECT_EQ(33554432.0f + 2.0f, 33554432.0f);
    // Whole numbers are written without printf: every one around the edges reads as "%.7G" has it.
    std::vector<float> values = {-0.0f,      0.5f,        -0.5f,
                                 9999999.0f, -9999999.0f, 9999999.5f,
                                 1e7f,       -1e7f,       std::nextafter(1e7f, 0.0f),
                                 1e-30f,     -3,          123456.7f,
                                 0.1f};
    for (float v = -1000; v <= 1000; v += 1) values.push_back(v);
    // Growing by 3.7 each time gives values on both sides of the 1e7 switch, each tried as a whole
    // number, as its negative and with its fraction.
    for (float v = 1; v < 1e9f; v *= 3.7f) values.insert(values.end(), {std::floor(v), -std::floor(v), v});
    for (float v : values) {
        char want[32];
        std::snprintf(want, sizeof want, "%.7G", static_cast<double>(v));
        EXPECT_EQ(FormatFloat(v), want) << v;
    }
}

TEST(NumberText, CountersHoldAtTheLimitInsteadOfOverflowing) {
    // The plain sum would pass the limit by one, and signed overflow is undefined in C++, so the
    // addition has to be held before it happens. The last check shows that ordinary sums are left
    // alone.
    EXPECT_EQ(SaturatingAdd(INT_MAX - 1, 2), INT_MAX);
    EXPECT_EQ(SaturatingAdd(INT_MIN, -5), INT_MIN);
    EXPECT_EQ(SaturatingAdd(120, 38), 158);
}

TEST_F(Play, ABalanceNearTheLimitStopsThereAtGameOver) {
    // Only 3 below the limit, so two counted passes at 2 spins each are already enough to go over
    // it. Four touches give far more than that.
    h.Prefs().SetInt("points", INT_MAX - 3);
    Start();
    for (int i = 0; i < 4; ++i) Touch();
    ASSERT_GT(TicksUntilOver(), 0);
    EXPECT_EQ(h.Prefs().GetInt("points", 0), INT_MAX);
    EXPECT_EQ(h.Text("Canvas/GameOverPopUp/Panel/TotalPointsValuePopUp"), std::to_string(INT_MAX));
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

struct Model {
    const char* name;
    int entriesPerTurn;  // the tagged colliders on its turning part
};

class SpinnerModel : public ::testing::TestWithParam<Model> {};

// Each pass adds 2 spins, so five turns of fidget5 with its 6 arms must give 5 * 2 * 6 = 60, and
// fidget2 with 2 arms gives 20. An arm that skipped the trigger on each turn would lose 10, well
// outside the tolerance.
TEST_P(SpinnerModel, EveryTurnPassesEachTaggedArmThroughTheTriggerOnce) {
    Harness h(test::GameAssets());
    h.Prefs().SetString("player-prefs", GetParam().name);
    h.Load("PlayerScene");
    ASSERT_TRUE(h.Exists(std::string(GetParam().name) + "/Body"));
    // This frame starts the one-second schedules, so the 60 frames after the taps contain exactly
    // one poll by the body.
    h.Frames(1);
    for (int i = 0; i < 4; ++i) h.Tap({540, 1150});
    h.Frames(60);  // the body has read the top speed, 40 degrees a step
    int before = std::stoi(h.Text("Canvas/SpinsValue"));
    h.Frames(54);  // 45 steps: five whole turns
    int after = std::stoi(h.Text("Canvas/SpinsValue"));
    EXPECT_NEAR(after - before, 5 * 2 * GetParam().entriesPerTurn, 2) << GetParam().name;
    // The "_3D" variant exists too, for the angled view.
    EXPECT_TRUE(h.runtime().content().TemplateExists(std::string(GetParam().name) + "_3D"));
}

// All twelve spinners a player can select are listed. A model whose number of tagged colliders
// changes needs its count here changed as well.
INSTANTIATE_TEST_SUITE_P(All, SpinnerModel,
                         ::testing::Values(Model{"fidget1", 3}, Model{"fidget2", 2}, Model{"fidget3", 4},
                                           Model{"fidget4", 5}, Model{"fidget5", 6}, Model{"fidget6", 3},
                                           Model{"fidget7", 2}, Model{"fidget8", 4}, Model{"fidget9", 3},
                                           Model{"fidget10", 6}, Model{"fidget11", 5}, Model{"fidget12", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw
