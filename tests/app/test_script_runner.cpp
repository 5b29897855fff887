// The script runner: it runs flows, and a failed line stops the run and is named.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ScriptRunner.h"
#include "backends/headless/ScriptedAds.h"
#include "engine/test_content_files.h"
#include "game/ads/ADManager.h"
#include "platform/Audio.h"
#include "platform/Engine.h"
#include "platform/Registry.h"
#include "platform/Render.h"
#include "platform/Routine.h"
#include "support/Support.h"

namespace tw {
namespace {

// What one run leaves to check: the exit code and the whole printed output as one string. The
// tests below see code 0 when every command passed, 1 when a line failed and 2 when the script
// could not be read.
struct ScriptResult {
    int code;
    std::string out;
};

// Runs a script held in a string, without a file on disk. The options come by value and are moved
// into the run, so a caller can pass the same options object for case after case. With the default
// ScriptOptions the run ends at its first failure; the keep-going tests pass their own.
ScriptResult RunText(const std::string& text, HarnessOptions options = test::GameAssets(), ScriptOptions script = {}) {
    std::istringstream in(text);
    std::ostringstream out;
    // The name given here is the prefix of the lines the run prints, so it must stay the same as
    // the "flow.tws:" that the tests and ExpectFailsAtLastLine search for.
    int code = RunScript(in, "flow.tws", out, std::move(options), script);
    return {code, out.str()};
}

// What a passing or failing snippet must print.
struct Snippet {
    // Every line, the last one included, ends in a newline: ExpectFailsAtLastLine counts the
    // newlines to find the line that must fail.
    std::string script;
    // Empty by default, so a passing snippet can be written as its script alone.
    std::vector<std::string> fragments = {};
};

// The exit code alone proves that each expect command in the script held; the fragments are for
// text that no command can check, such as what dump-java prints. The checks do not abort, so a
// table of snippets is run to its end and each broken one is reported with its script and output.
void ExpectPasses(const Snippet& s, const HarnessOptions& options = test::GameAssets()) {
    ScriptResult r = RunText(s.script, options);
    EXPECT_EQ(r.code, 0) << s.script << "\n" << r.out;
    for (auto& f : s.fragments) EXPECT_NE(r.out.find(f), std::string::npos) << "missing: " << f << "\n" << r.out;
}

// The last line that is echoed is where it stopped; fragments are looked for in the FAILED line.
void ExpectFailsAtLastLine(const Snippet& s, const HarnessOptions& options = test::GameAssets()) {
    ScriptResult r = RunText(s.script, options);
    // The number of newlines is the number of the last line: "load DemoScene\ncall Demo\n" has
    // two, so the failure must be reported at flow.tws:2. Scripts put together from a shared
    // prefix are counted in the same way and need no line number of their own.
    const int lines = int(std::count(s.script.begin(), s.script.end(), '\n'));
    EXPECT_EQ(r.code, 1) << s.script << "\n" << r.out;
    // Looking for this exact line number also proves that the lines before it passed, since
    // without keepGoing an earlier failure would have ended the run under another number.
    const std::string failed = "flow.tws:" + std::to_string(lines) + ": FAILED: ";
    const size_t at = r.out.find(failed);
    // This one must abort: with npos the substr below would throw std::out_of_range instead of
    // showing the script and its output.
    ASSERT_NE(at, std::string::npos) << s.script << "\n" << r.out;
    // Cut from the FAILED mark to the end of the output, not to the end of that line, so lists
    // printed below the message (recorded audio events, Java calls, errors) can be matched too.
    // Text echoed before the failure is left out, so a fragment cannot be satisfied by the command
    // that merely contains it.
    const std::string why = r.out.substr(at);
    for (auto& f : s.fragments) EXPECT_NE(why.find(f), std::string::npos) << "missing: " << f << "\n" << r.out;
}

TEST(ScriptRunner, PassesAWholeFlowAndEchoesEachLine) {
    ScriptResult r = RunText(
        "# a comment\nload DemoScene\n\ntap 10 1900\nexpect-text Canvas/Header/Taps \"Taps: 1\"\n");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("flow.tws:2: load DemoScene"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("all 3 commands passed"), std::string::npos) << r.out;
}

TEST(ScriptRunner, AFailureNamesTheLineAndStops) {
    // The expected line is written out by hand here, unlike in ExpectFailsAtLastLine, because a
    // case may have commands after the one that fails.
    struct Case {
        std::string script;
        std::string line;
        std::string why;
    };
    // The cases cover failures of different origin: an expectation not met, a scene or object that
    // is not there, a command name nobody knows, an argument of the wrong kind and a line that
    // cannot be split into words. Each must end the run in the same form, with the line number and
    // a reason.
    const Case cases[] = {
        {"load DemoScene\nexpect-text Canvas/Header/Taps \"Taps: 9\"\necho never\n", "flow.tws:2: FAILED",
         "shows \"Taps: 0\", expected \"Taps: 9\""},
        {"load DemoScene\nexpect-visible Canvas/Popup yes\n", "flow.tws:2: FAILED", "Canvas/Popup is hidden"},
        {"load Nowhere\n", "flow.tws:1: FAILED", "no scene 'Nowhere'"},
        {"load DemoScene\npress Canvas/Nope\n", "flow.tws:2: FAILED", "no object at 'Canvas/Nope'"},
        {"frobnicate\n", "flow.tws:1: FAILED", "unknown command 'frobnicate'"},
        {"load DemoScene\nshow Canvas/Nope\n", "flow.tws:2: FAILED", "no object at 'Canvas/Nope'"},
        {"wait soon\n", "flow.tws:1: FAILED", "'soon' is not a number"},
        {"load DemoScene\nexpect-text Canvas/Header/Taps \"open\n", "flow.tws:2: FAILED", "unterminated quote"},
    };
    for (const auto& c : cases) {
        ScriptResult r = RunText(c.script);
        EXPECT_EQ(r.code, 1) << c.script;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
        // The first case has an echo after its failing line. Had the run gone on, the word would
        // be in the output, whether from the echoed command or from what it prints.
        EXPECT_EQ(r.out.find("never"), std::string::npos) << "ran past the failure";
        EXPECT_NE(r.out.find("failed (stopped at line"), std::string::npos) << r.out;
    }
}

// ---- The commands on the game's own scenes ------------------------------------------------

TEST(ScriptCommands, PassWhenTheGameIsSo) {
    // Each snippet is a run of its own, so none depends on what another one did. Where a snippet
    // gives a tolerance, the plain value would fail: 5.25 is 0.05 away from the camera's 5.2,
    // which ~0.1 allows and the default of 0.001 does not. The turn 400 360 -360 is 40 0 0 with
    // whole turns added, and 140 180 180 reaches the same orientation by another route.
    const Snippet cases[] = {
        {"load DemoScene\nexpect-exists Canvas/Popup yes\nexpect-exists Canvas/Nope no\n"
         "expect-exists @DemoController yes\nexpect-exists @Camera#2 no\n"},
        // World positions, within the default tolerance or a given one.
        {"load DemoScene\nexpect-position \"Main Camera\" 0 5.2 -5.6\nexpect-position Spinner/Bearing 0 0.02 1.3\n"
         "expect-position @Camera 0 5.2 -5.6\nexpect-position \"Main Camera\" 0 5.25 -5.6 ~0.1\n"},
        // Rotations compare as turns: other Euler triples of the same turn pass.
        {"load DemoScene\nexpect-rotation \"Main Camera\" 40 0 0\nexpect-rotation \"Main Camera\" 400 360 -360\n"
         "expect-rotation \"Main Camera\" 140 180 180\nexpect-rotation \"Main Camera\" 40.5 0 0 ~1\n"},
        // Handlers no button needs: the popup's own routine, called directly.
        {"load DemoScene\ncall Demo DemoController.ShowPopup\nexpect-visible Canvas/Popup yes\n"
         "call @DemoController DemoController.HidePopup\nexpect-visible Canvas/Popup no\nexpect-audio audio/click 2\n"},
        // Finer pointer input: a press dragged off the button and let go elsewhere presses nothing.
        {"load DemoScene\npointer-down 540 1715\npointer-move 540 400\npointer-up 540 400\nexpect-visible Canvas/Popup "
         "no\n"
         "pointer-down 540 1715\npointer-up 540 1715\nexpect-visible Canvas/Popup yes\n"},
        {"load DemoScene\nexpect-quit no\n"},
        // A popup shown and hidden directly, as code would, for a screenshot.
        {"load DemoScene\nshow Canvas/Popup\nexpect-visible Canvas/Popup yes\nhide Canvas/Popup\nexpect-visible "
         "Canvas/Popup no\n"},
        {"load DemoScene\npress Canvas/OpenPopup\nexpect-audio-event oneshot Demo audio/click 1\n"
         "expect-audio-event oneshot @DemoController\nexpect-audio-event oneshot * audio/click\n"
         "expect-audio-event play * * 0\nexpect-audio-event oneshot Canvas * 0\n"},
        // The game's own error lines, and no new one after them.
        {"expect-no-error\nset-pref string player-prefs fidget99\nload PlayerScene\n"
         "expect-error \"the selected spinner 'fidget99' cannot be shown\"\nexpect-no-error\n"},
        // Absent is "not stored"; a stored value that looks like an old sentinel is a value.
        {"expect-pref int points <absent>\nexpect-pref float totalSpins-prefs <absent>\nexpect-pref string "
         "player-prefs <absent>\n"
         "set-pref int low -2147483648\nexpect-pref int low -2147483648\n"
         "set-pref float odd nan\nexpect-pref float odd nan\nset-pref string empty \"\"\nexpect-pref string empty "
         "\"\"\n"},
    };
    // The snippets carry no fragments, so what is checked is that every command in them passes.
    for (const auto& c : cases) ExpectPasses(c);
}

TEST(ScriptCommands, FailWithWhatIsThereInstead) {
    // Each failure must say what was found, not just that something differs. The distances can be
    // followed: z -5.7 against -5.6 is 0.1 away, over the default 0.001, and 40.2 against 40
    // degrees is 0.2 apart, over the default 0.05. That last message is matched in two pieces,
    // "(0.2" and "degrees apart)", so further digits of the computed angle do not matter. Only the
    // last line of each script may fail; the lines before it set up the state it complains about.
    const Snippet cases[] = {
        {"load DemoScene\nexpect-exists Canvas/Popup no\n", {"Canvas/Popup exists"}},
        {"load DemoScene\nexpect-exists Canvas/Nope yes\n", {"no object at 'Canvas/Nope'"}},
        {"load DemoScene\nexpect-exists @Nope yes\n", {"no component 'Nope' is registered"}},
        {"load DemoScene\nexpect-text @DemoController#2 x\n", {"only 1 active object carries DemoController"}},
        {"load DemoScene\nexpect-visible @DemoController#0 yes\n", {"counted from 1"}},
        {"load DemoScene\nexpect-position \"Main Camera\" 0 5.2 -5.7\n",
         {"Main Camera is at (0, 5.2, -5.6), expected (0, 5.2, -5.7) within 0.001 (0.1 away)"}},
        {"load DemoScene\nexpect-position \"Main Camera\" 0 5.25 -5.6 ~0.01\n", {"within 0.01 (0.05 away)"}},
        {"load DemoScene\nexpect-position \"Main Camera\" 0 5.2\n", {"usage: expect-position PATH X Y Z [~TOLERANCE]"}},
        {"load DemoScene\nexpect-position \"Main Camera\" 0 5.2 -5.6 0.1\n",
         {"expected a tolerance like ~0.01, found '0.1'"}},
        {"load DemoScene\nexpect-position \"Main Camera\" 0 5.2 -5.6 ~-1\n", {"a tolerance cannot be negative"}},
        {"load DemoScene\nexpect-position \"Main Camera\" 0 5.2 -5.6 ~1 ~2\n", {"too many arguments"}},
        {"load DemoScene\nexpect-rotation \"Main Camera\" 40.2 0 0\n",
         {"Main Camera is turned (40, 0, 0), expected (40.2, 0, 0) within 0.05 degrees (0.2", "degrees apart)"}},
        {"load DemoScene\nexpect-rotation \"Main Camera\" 40 0 180\n", {"(180 degrees apart)"}},
        {"load DemoScene\ncall Demo DemoController\n", {"expected Component.Handler, found 'DemoController'"}},
        {"load DemoScene\ncall Demo DemoController.Nope\n",
         {"DemoController has no public handler 'Nope' (it has: Greet, HidePopup, ShowPopup)"}},
        {"load DemoScene\ncall Demo DemoController.ShowPopup now\n", {"DemoController.ShowPopup takes no argument"}},
        {"load DemoScene\ncall Demo Nope.Run\n", {"no component 'Nope' is registered"}},
        {"load DemoScene\ncall Spinner DemoController.ShowPopup\n",
         {"'Spinner' has no DemoController (it has: MeshRenderer)"}},
        {"load DemoScene\ncall Demo\n", {"usage: call PATH Component.Handler [ARG]"}},
        {"load DemoScene\npointer-down 1\n", {"usage: pointer-down X Y"}},
        {"load DemoScene\npointer-up 1 x\n", {"'x' is not a number"}},
        {"load DemoScene\nexpect-quit yes\n", {"the game did not ask to quit"}},
        {"load DemoScene\nexpect-quit maybe\n", {"expected yes or no, found 'maybe'"}},
        {"load DemoScene\nexpect-audio-event boom Demo\n", {"the event must be play, stop or oneshot, found 'boom'"}},
        {"load DemoScene\npress Canvas/OpenPopup\nexpect-audio-event oneshot Demo audio/click 2\n",
         {"expected 2 oneshot events of Demo with audio/click, found 1; recorded:",
          "oneshot Demo audio/click at frame 1"}},
        {"load DemoScene\nexpect-audio-event play Demo\n",
         {"expected some play events of Demo, found 0 (no audio recorded)"}},
        {"load DemoScene\nexpect-audio-event play @Nope\n", {"no component 'Nope' is registered"}},
        {"expect-error nothing\n", {"no error line contains \"nothing\" (there is none)"}},
        {"set-pref string player-prefs fidget99\nload PlayerScene\nexpect-error \"not this\"\n",
         {"no error line contains \"not this\" (1 error:", "error: the selected spinner 'fidget99' cannot be shown"}},
        {"set-pref string player-prefs fidget99\nload PlayerScene\nexpect-no-error\n",
         {"1 error logged:", "cannot be shown"}},
        {"expect-no-error now\n", {"too many arguments; usage: expect-no-error"}},
        {"expect-warning anything\n", {"no warning line contains \"anything\" (there is none)"}},
        {"set-pref int points 3\nexpect-pref int points <absent>\n", {"pref points holds int 3, expected <absent>"}},
        {"set-pref int low -2147483648\nexpect-pref int low <absent>\n",
         {"pref low holds int -2147483648, expected <absent>"}},
        {"set-pref float odd nan\nexpect-pref float odd <absent>\n", {"pref odd holds float nan, expected <absent>"}},
        {"set-pref string k 5\nexpect-pref int k 5\n", {"pref k holds string 5, not an int; expected \"5\""}},
        {"set-pref int k 5\nexpect-pref float k 5\n", {"pref k holds int 5, not a float; expected \"5\""}},
        {"expect-pref int k 5\n", {"pref k is <absent>, expected \"5\""}},
        {"set-pref int k 5\nexpect-pref int k 6\n", {"pref k is \"5\", expected \"6\""}},
        {"expect-pref int k five\n", {"'five' is not a whole number"}},
        {"expect-pref bool k yes\n", {"type must be int, float or string"}},
        {"set-pref int k 5 6\n", {"too many arguments"}},
        {"load DemoScene extra\n", {"too many arguments; usage: load SCENE"}},
        {"load DemoScene\npress Canvas/OpenPopup Canvas/Greet\n", {"too many arguments; usage: press PATH"}},
    };
    // These run with the game's plain assets and components; snippets that need a component of the
    // tests' own go through the fixtures below with their Options().
    for (const auto& c : cases) ExpectFailsAtLastLine(c);
}

// ---- Commands that need a component of their own ------------------------------------------

struct Jukebox : Component {
    // Uses the AudioSource on the same object, so a scene that has a Jukebox must give that object
    // an AudioSource as well, as the Radio scene does. The event is recorded as "play", where the
    // demo's button click is recorded as "oneshot".
    void Play() { GetComponent<AudioSource>()->Play(); }
    void Stop() { GetComponent<AudioSource>()->Stop(); }
    // Logs its argument, so expect-log can prove that the text in the script arrived as a number:
    // "-7" comes back as "added -7".
    void Add(int n) { engine().Log("added " + std::to_string(n)); }
    // The text counterpart of Add: a quoted argument with a space in it must arrive as one string.
    void Say(std::string s) { engine().Log("said " + s); }
    // Asking to quit does not end the script: the expect-quit line after the call still runs and
    // reads the request.
    void Quit() { engine().app().Quit(); }
    // Logs at warning level, so the test can show that expect-warning finds the line while
    // expect-no-error still passes.
    void Moan(std::string s) { engine().LogWarning(s); }
};

// Gives the tests a scene and a component the game does not have. The constructor writes the scene
// among the scratch assets, and Options() points the run at those assets and registers the type. A
// test must pass Options() to the helpers: with the default options neither Radio nor Jukebox
// would be known.
class ScriptsWithTestContent : public ::testing::Test {
protected:
    ScriptsWithTestContent() {
        // AudioSource and Jukebox sit on one object because Jukebox looks for its source there.
        // The clip loops, which the failure text shows as "(loop)", and the scene does not start
        // it: the test expects no play event until Play is called.
        files.Write("scenes/Radio.json", R"({ "objects": [ { "name": "Radio", "components": [
            { "type": "AudioSource", "clip": { "asset": "audio/hum" }, "loop": true }, { "type": "Jukebox" } ] } ] })");
    }
    HarnessOptions Options() const {
        // The callback adds to the registry what this fixture needs. The name passed to Add must
        // equal the "type" in the scene file and the part before the dot in a call such as
        // Jukebox.Play; the handler names are the part after it.
        return files.Options([](ComponentRegistry& r) {
            r.Add<Jukebox>("Jukebox")
                .Handler("Play", &Jukebox::Play)
                .Handler("Stop", &Jukebox::Stop)
                .Handler("Add", &Jukebox::Add)
                .Handler("Say", &Jukebox::Say)
                .Handler("Quit", &Jukebox::Quit)
                .Handler("Moan", &Jukebox::Moan);
        });
    }
    // As a member it is constructed before the constructor's body runs, so the body can already
    // write files into it.
    test::ScratchAssets files{std::filesystem::path(TW_TEST_DATA_DIR) / "assets"};
};

TEST_F(ScriptsWithTestContent, PlayAndStopEventsQuitWarningsAndHandlerArguments) {
    // The zero counts are checked before the action and the ones after it, so a count of 1 can
    // only come from the call between them. The event filters narrow by object and clip, with *
    // for either. The quit check comes at the end because it is first read as no, then asked for,
    // then read as yes.
    ExpectPasses(
        {"load Radio\nexpect-audio-event play Radio * 0\ncall Radio Jukebox.Play\n"
         "expect-audio-event play Radio audio/hum 1\nexpect-audio-event stop Radio * 0\n"
         "call @Jukebox Jukebox.Stop\nexpect-audio-event stop Radio audio/hum 1\nexpect-audio-event stop * audio/hum\n"
         "call Radio Jukebox.Add -7\nexpect-log \"added -7\"\ncall Radio Jukebox.Say \"two words\"\nexpect-log \"said "
         "two words\"\n"
         "call Radio Jukebox.Moan \"low battery\"\nexpect-warning \"warning: low battery\"\nexpect-no-error\n"
         "expect-quit no\ncall Radio Jukebox.Quit\nexpect-quit yes\n"},
        Options());
    // A handler's parameter type decides what the call must supply: Add refuses both a word and a
    // missing argument, and Say refuses a missing one. In the last case the list of recorded
    // events shows the play at frame 0, since no frame had run when the handler was called.
    const Snippet failing[] = {
        {"load Radio\ncall Radio Jukebox.Add five\n", {"Jukebox.Add takes a whole-number argument, found 'five'"}},
        {"load Radio\ncall Radio Jukebox.Add\n", {"Jukebox.Add takes a whole-number argument"}},
        {"load Radio\ncall Radio Jukebox.Say\n", {"Jukebox.Say takes a text argument"}},
        {"load Radio\ncall Radio Jukebox.Play\nexpect-audio-event stop Radio\n",
         {"expected some stop events of Radio, found 0; recorded:", "play Radio audio/hum (loop) at frame 0"}},
    };
    // Options() is built anew for each case, from the same scratch assets.
    for (const auto& c : failing) ExpectFailsAtLastLine(c, Options());
}

// ---- Ads, readable fields and scripted draws ------------------------------------------------

// The play scene's part in advertising, cut down to what the manager sees: the reward
// offer tags the video as a gift and shows it once the frame's web answers are in (as
// the offer does after its connection check), and game over draws whether an
// interstitial (with the banner back after it) or the banner follows.
struct AdOffer : Component {
    // Stays -1 until Draw runs. A draw with a negative bound can give -1 as well, so the tests
    // read it only after a draw whose value they scripted.
    int drawn = -1;
    // Only starts the coroutine; the flags and the tag are set after its wait. The script reads
    // the tag on the line right after the call with no frames command between, so the call command
    // carries the game past that wait.
    void Offer() { StartCoroutine(ShowVideo()); }
    Routine ShowVideo() {
        co_await WaitForNextFrame{};
        // Looked up after the wait, when it is needed. The manager must exist by then, which is
        // why Options() names a launch scene that has one.
        ADManager& m = *ADManager::instance;
        // Both flags go down before the video is shown, so a flag found raised later belongs to
        // this video and not to an earlier one. It is also why "unavailable" leaves both false:
        // nothing is shown that could raise one.
        m.IS_VIDEO_WATCHED = m.ERROR_LOADING_AD = false;
        // The tag is set before the display call, so the manager already has it while the video is
        // being shown.
        m.AD_STATUS = "gift";
        m.DisplayRewardedVideoAd();
    }
    void GameOver() {
        // The upper end is excluded, so the draw is one of 0 to 4 and only 1 leads to the
        // interstitial. Scripts settle it beforehand: set-random 1 for the interstitial,
        // set-random 3 for the banner. The argument true makes the manager remember that the
        // banner is to return, which the script reads as showBannerAd.
        if (engine().RandomRange(0, 5) == 1) ADManager::instance->DisplayInterstitialAd(true);
        else ADManager::instance->DisplayBannerAd();
    }
    // From 0 up to `bound`, or from a negative bound up to 0.
    void Draw(int bound) { drawn = bound < 0 ? engine().RandomRange(bound, 0) : engine().RandomRange(0, bound); }
};

// One field of every kind a reading tells apart.
struct Readout : Component {
    // One value for the whole process, not one per object, so it is read with the path "-"; naming
    // an object for it is refused.
    static inline int version = 3;
    // Reads as the text it shows, not as the name or state of its object.
    Text* label = nullptr;
    InputField* entry = nullptr;
    // A plain object pointer that is set reads as shown or hidden, following whether the object is
    // active.
    GameObject* panel = nullptr;
    // Registered as a field but given no value in the scene, so it stays null and must read
    // "none".
    GameObject* unset = nullptr;
    // The scene sets 0.1, which a float can only hold nearly; it prints as 0.100000001. The tests
    // rely on both spellings being accepted as equal.
    float speed = 0;
    // The scene sets 16777217, which is 2^24 + 1, the first whole number a float cannot hold. If
    // the comparison went through float, 16777216 would pass too; the test requires that it fails.
    int count = 0;
    bool on = false;
    std::string title;
    // A Ref reads as present or absent, where the raw pointers above read as shown, hidden or
    // none. It is empty until Watch runs.
    Ref<GameObject> watched;
    // The scene has the panel inactive, so the first call takes the reading from hidden to shown.
    void Toggle() { panel->SetActive(!panel->activeSelf()); }
    // The one place watched is set, so a script can read it both before and after.
    void Watch() { watched = panel; }
};

// The setting for the ad, readable-field and scripted-draw tests: a scene with AdOffer, a particle
// system and Readout, and beside it the ad manager brought in by the launch scene. The manager is
// still there after "load Offer", since the scripts go on to find it as @ADManager.
class ScriptsWithAds : public ::testing::Test {
protected:
    // The particle system is busy on purpose: 600 a second living 0.2 s makes about 120 alive at
    // once, under the cap of 200, so it keeps emitting instead of filling up. Readout's references
    // name paths under Canvas, which comes later in the same file, so they can only be resolved
    // once the whole scene is known. The panel starts inactive for the hidden reading.
    ScriptsWithAds() {
        // The manager comes with the launch scene (tests/data/assets/scenes/AdHome.json), as in the game.
        files.Write("scenes/Offer.json", R"json({ "objects": [
          { "name": "Stage", "components": [ { "type": "AdOffer" },
              { "type": "ParticleSystem", "rate": 600, "maxParticles": 200, "lifetime": 0.2, "speed": 2, "speedJitter": 1 } ] },
          { "name": "Readout", "components": [ { "type": "Readout", "label": { "ref": "Canvas/Label" },
              "entry": { "ref": "Canvas/Name" }, "panel": { "ref": "Canvas/Panel" }, "speed": 0.1, "count": 16777217,
              "on": true, "title": "two words" } ] },
          { "name": "Canvas", "components": [ { "type": "Canvas" } ], "rect": { "anchorMin": [0, 0], "anchorMax": [1, 1] },
            "children": [
              { "name": "Label", "rect": {}, "components": [ { "type": "Text", "text": "Coins multiplied :)" } ] },
              { "name": "Panel", "active": false, "rect": {} },
              { "name": "Name", "rect": { "anchorMin": [0.5, 0.5], "anchorMax": [0.5, 0.5], "size": [600, 120] },
                "components": [ { "type": "Image" }, { "type": "InputField", "textComponent": { "ref": "Canvas/Name/Text" } } ],
                "children": [ { "name": "Text", "rect": { "anchorMin": [0, 0], "anchorMax": [1, 1] }, "components": [ { "type": "Text" } ] } ] } ] }
        ] })json");
    }
    HarnessOptions Options() const {
        HarnessOptions o = files.Options([](ComponentRegistry& r) {
            // drawn is registered as Readable, which lets a script read it; the scene file gives
            // it no value. Handlers with and without a parameter are registered in the same way.
            r.Add<AdOffer>("AdOffer")
                .Readable("drawn", &AdOffer::drawn)
                .Handler("Offer", &AdOffer::Offer)
                .Handler("GameOver", &AdOffer::GameOver)
                .Handler("Draw", &AdOffer::Draw);
            // Field is used for what the scene file sets, and such a field can be read as well.
            // Readable is for a member that is only read, and ReadableStatic for the process-wide
            // one. The failure text for an unknown field lists these names in alphabetical order,
            // with the static one apart, so a field added here changes that expected text too.
            r.Add<Readout>("Readout")
                .Field("label", &Readout::label)
                .Field("entry", &Readout::entry)
                .Field("panel", &Readout::panel)
                .Field("unset", &Readout::unset)
                .Field("speed", &Readout::speed)
                .Field("count", &Readout::count)
                .Field("on", &Readout::on)
                .Field("title", &Readout::title)
                .Readable("watched", &Readout::watched)
                .ReadableStatic("version", &Readout::version)
                .Handler("Toggle", &Readout::Toggle)
                .Handler("Watch", &Readout::Watch);
        });
        // The run starts from this scene, so the manager is there before the script's own "load
        // Offer".
        o.launchScene = "AdHome";
        // The space in the id means a script has to quote it, as the reading of ADManager.APP_ID
        // does.
        o.settings.adAppId = "app~1 test";
        return o;
    }
    test::ScratchAssets files{std::filesystem::path(TW_TEST_DATA_DIR) / "assets"};
};

TEST_F(ScriptsWithAds, EveryOutcomeOfTheRewardedVideoThroughTheRewardFlags) {
    // What each outcome must leave in the two flags, and whether the video appears at all. Skipped
    // and unavailable end with the same flags, so only the last column tells them apart.
    const struct {
        const char* outcome;
        const char* watched;
        const char* error;
        bool shown;
    } cases[] = {
        {"finished", "true", "false", true},
        {"skipped", "false", "false", true},
        {"failed", "false", "true", true},
        {"unavailable", "false", "false", false},  // not ready: nothing is shown, no flag is raised
    };
    for (auto& c : cases) {
        // The four cases share one script text, so a failure needs the outcome's name beside it.
        SCOPED_TRACE(c.outcome);
        // The video is on screen for a frame once the offer shows it, and its outcome comes after.
        const std::string flags = std::string("expect-field @ADManager ADManager.IS_VIDEO_WATCHED ") + c.watched +
                                  "\nexpect-field @ADManager ADManager.ERROR_LOADING_AD " + c.error + "\n";
        // The first frame lets the manager make its ads before an outcome is set. For "finished"
        // the reading goes: video shown with watched still false, one frame, video hidden with
        // watched true. In the second round Offer clears the flags again, so the same values after
        // it are the work of a second video and not left over from the first. When nothing is
        // shown, the middle part is left out.
        ExpectPasses({"load Offer\nframes 1\nexpect-ad rewarded hidden\nads rewarded " + std::string(c.outcome) +
                      "\ncall Stage AdOffer.Offer\nexpect-field - ADManager.instance present\n"
                      "expect-field @ADManager ADManager.AD_STATUS gift\n" +
                      (c.shown ? "expect-ad rewarded shown\nexpect-field @ADManager ADManager.IS_VIDEO_WATCHED false\n"
                                 "frames 1\n"
                               : "") +
                      "expect-ad rewarded hidden\n" + flags +
                      // The same outcome again: the setting holds until it is changed.
                      "call Stage AdOffer.Offer\nframes 1\n" + flags},
                     Options());
    }
}

TEST_F(ScriptsWithAds, InterstitialLoadedFailedAndClosedAndTheBannerAfterIt) {
    // The order of the steps matters. The fill setting is changed before the close, because the
    // manager asks for its next interstitial at the close and that request is the one meant to
    // fail. HideBannerAd is called before each of the later game overs, so the banner state read
    // afterwards comes from that game over and not from the previous close.
    ExpectPasses(
        {// Before the manager's first frame there are no ad objects; then the first load is answered.
         "load Offer\nexpect-field @ADManager ADManager.interstitialAd absent\nexpect-ad banner hidden\nframes 1\n"
         "expect-field @ADManager ADManager.interstitialAd present\nexpect-ad interstitial hidden\n"
         // Game over draws 1: the interstitial; closed, the banner comes back.
         "set-random 1\ncall Stage AdOffer.GameOver\nexpect-ad interstitial shown\nexpect-ad banner hidden\n"
         "expect-field @ADManager ADManager.showBannerAd true\n"
         "ads interstitial failed\nads close-interstitial\nexpect-ad interstitial hidden\nexpect-ad banner shown\n"
         // The load asked for at the close failed: the next game over has nothing to show.
         "call @ADManager ADManager.HideBannerAd\nset-random 1\ncall Stage AdOffer.GameOver\n"
         "expect-ad interstitial hidden\nexpect-ad banner hidden\n"
         // Loaded now: that failed request is filled at once, and shown at the next game over.
         "ads interstitial loaded\nset-random 1\ncall Stage AdOffer.GameOver\nexpect-ad interstitial shown\n"
         "ads close-interstitial\nexpect-ad banner shown\n"
         // Any other draw: the banner, and no interstitial.
         "call @ADManager ADManager.HideBannerAd\nset-random 3\ncall Stage AdOffer.GameOver\n"
         "expect-ad banner shown\nexpect-ad interstitial hidden\n"
         // The close's request was answered with loads succeeding: the manager's own handler shows it.
         "call @ADManager ADManager.DisplayInterstitialAd\nexpect-ad interstitial shown\n"},
        Options());
}

TEST_F(ScriptsWithAds, ScriptedDrawsGoToTheGameAndParticlesNeverTakeThem) {
    // The stage's particles emit every frame from a stream of their own in between.
    ExpectPasses(
        {"load Offer\nset-random 4 0\nset-random 2\nframes 30\ncall Stage AdOffer.Draw 5\n"
         "expect-field Stage AdOffer.drawn 4\nframes 10\ncall Stage AdOffer.Draw 1\nexpect-field Stage AdOffer.drawn "
         "0\n"
         "call Stage AdOffer.Draw 3\nexpect-field Stage AdOffer.drawn 2\nset-random -3\ncall Stage AdOffer.Draw -5\n"
         "expect-field Stage AdOffer.drawn -3\n"},
        Options());
    // The range is half open, so 5 is refused for [0, 5) although 4 passes above. A value outside
    // the range fails the call that draws it, not the set-random line, since only the draw knows
    // its range. 3000000000 is refused at once, being more than a 32-bit int can hold
    // (2147483647).
    const Snippet failing[] = {
        {"load Offer\nset-random 7\ncall Stage AdOffer.Draw 3\n", {"the scripted random value 7 is outside [0, 3)"}},
        {"load Offer\nset-random 5\ncall Stage AdOffer.Draw 5\n", {"the scripted random value 5 is outside [0, 5)"}},
        {"set-random\n", {"usage: set-random N..."}},
        {"set-random 1 two\n", {"'two' is not a whole number"}},
        {"set-random 3000000000\n", {"'3000000000' is not a whole number"}},
    };
    for (const auto& c : failing) ExpectFailsAtLastLine(c, Options());
}

TEST_F(ScriptsWithAds, ReadableFieldsOfEveryKind) {
    // The state changes run inside one script, so a reading is seen to follow the object: the
    // entry is empty, then holds what was typed; the panel goes from hidden to shown; watched goes
    // from absent to present. The title is given without quotes, so the words after the field name
    // together make up the expected value.
    ExpectPasses({"load Offer\n"
                  "expect-field Readout Readout.label \"Coins multiplied :)\"\n"  // a Text by what it shows
                  "expect-field @Readout Readout.entry \"\"\ntype Canvas/Name \"Ada L\"\nexpect-field Readout "
                  "Readout.entry \"Ada L\"\n"
                  "expect-field Readout Readout.panel hidden\ncall Readout Readout.Toggle\nexpect-field Readout "
                  "Readout.panel shown\n"
                  "expect-field Readout Readout.unset none\n"
                  "expect-field Readout Readout.watched absent\ncall Readout Readout.Watch\nexpect-field Readout "
                  "Readout.watched present\n"
                  // Numbers compare as numbers; a float matches the number it was set from.
                  "expect-field Readout Readout.speed 0.1\nexpect-field Readout Readout.speed 0.100000001\n"
                  "expect-field Readout Readout.count 16777217\nexpect-field Readout Readout.count 16777217.0\n"
                  "expect-field Readout Readout.count 1.6777217e7\n"
                  "expect-field Readout Readout.on true\nexpect-field Readout Readout.title two words\n"
                  "expect-field - Readout.version 3\nexpect-field - GameConstantsController.RANDOM_NUMBER 0\n"
                  "expect-field - ADManager.instance present\nexpect-field - ADManager.APP_ID \"app~1 test\"\n"
                  "expect-field Stage ParticleSystem.rate 600\n"},  // an engine component's settable field
                 Options());
    // A reading has to match as a whole: "two" does not pass for "two words", nor "yes" for true.
    // For speed, 0.1000001 lies several float steps from 0.1 and so is a different number. The
    // later cases are about addressing: a component the object lacks, a static field asked of an
    // object, an instance field asked of "-", and a name with nothing on one side of the dot.
    const Snippet failing[] = {
        {"load Offer\nexpect-field Readout Readout.speed 0.1000001\n",
         {"Readout Readout.speed is \"0.100000001\", expected \"0.1000001\""}},
        // Whole numbers compare exactly, even where floats could not tell them apart.
        {"load Offer\nexpect-field Readout Readout.count 16777216\n",
         {"Readout Readout.count is \"16777217\", expected \"16777216\""}},
        {"load Offer\nexpect-field Readout Readout.on yes\n", {"is \"true\", expected \"yes\""}},
        {"load Offer\nexpect-field Readout Readout.title two\n",
         {"Readout Readout.title is \"two words\", expected \"two\""}},
        {"load Offer\nexpect-field Readout Readout.label \"Coins multiplied\"\n", {"is \"Coins multiplied :)\""}},
        {"load Offer\nexpect-field Readout Readout.panel shown\n",
         {"Readout Readout.panel is \"hidden\", expected \"shown\""}},
        {"load Offer\nexpect-field - ADManager.instance absent\n",
         {"ADManager.instance is \"present\", expected \"absent\""}},
        {"load Offer\nexpect-field Readout Nope.title x\n", {"no component 'Nope' is registered"}},
        {"load Offer\nexpect-field Readout Readout.nope x\n",
         {"Readout has no readable field 'nope' (readable: count, entry, label, on, panel, speed, title, unset, "
          "watched; "
          "process-wide (path '-'): version)"}},
        {"load Offer\nexpect-field Readout AdOffer.drawn 1\n", {"'Readout' has no AdOffer (it has: Readout)"}},
        {"load Offer\nexpect-field Canvas/Panel Readout.on true\n",
         {"'Canvas/Panel' has no Readout (it has: RectTransform)"}},
        {"load Offer\nexpect-field Readout Readout.version 3\n",
         {"Readout.version is process-wide: read it with the path '-', not 'Readout'"}},
        {"load Offer\nexpect-field - Readout.title x\n",
         {"Readout.title belongs to each Readout, not to the process: name its object instead of '-' (as in "
          "@Readout)"}},
        {"load Offer\nexpect-field Nowhere Readout.title x\n", {"no object at 'Nowhere'"}},
        {"load Offer\nexpect-field @Readout#2 Readout.title x\n", {"only 1 active object carries Readout"}},
        {"load Offer\nexpect-field Readout Readout x\n", {"expected Component.field, found 'Readout'"}},
        {"load Offer\nexpect-field Readout .title x\n", {"expected Component.field, found '.title'"}},
        {"load Offer\nexpect-field Readout Readout.title\n", {"usage: expect-field PATH|- Component.field VALUE"}},
    };
    for (const auto& c : failing) ExpectFailsAtLastLine(c, Options());
}

TEST_F(ScriptsWithAds, AdCommandsRefuseWhatTheyCannotDo) {
    // The first two cases differ in when the fill is set. With a frame and no setting the first
    // load succeeds, so one is loaded but not shown; with "failed" set before that frame the first
    // load fails and there is none at all. Expectations that fail also list the ad calls the game
    // made, or say that it made none.
    const Snippet failing[] = {
        {"load Offer\nframes 1\nads close-interstitial\n",
         {"no interstitial is on screen to close (one is loaded, not shown)"}},
        {"load Offer\nads interstitial failed\nframes 1\nads close-interstitial\n",
         {"no interstitial is on screen to close (none is loaded either)"}},
        {"ads rewarded maybe\n", {"a rewarded video is finished, skipped, failed or unavailable, found 'maybe'"}},
        {"ads interstitial full\n", {"an interstitial is loaded or failed, found 'full'"}},
        {"ads banner shown\n",
         {"unknown ad command 'banner'; usage: ads rewarded finished|skipped|failed|unavailable, "
          "ads interstitial loaded|failed or ads close-interstitial"}},
        {"ads\n", {"usage: ads rewarded"}},
        {"ads rewarded\n", {"usage: ads rewarded finished|skipped|failed|unavailable"}},
        {"ads interstitial loaded now\n", {"too many arguments; usage: ads rewarded"}},
        {"ads close-interstitial now\n", {"too many arguments; usage: ads close-interstitial"}},
        {"expect-ad banner shown\n", {"the banner is hidden, expected shown (the game made no ad calls)"}},
        {"load Offer\nframes 1\nexpect-ad banner shown\n",
         {"the banner is hidden, expected shown; the game's ad calls:", "Banner.LoadAd", "Rewarded.Initialize"}},
        {"load Offer\nframes 1\nset-random 1\ncall Stage AdOffer.GameOver\nexpect-ad interstitial hidden\n",
         {"the interstitial is shown, expected hidden", "Interstitial.Show"}},
        {"load Offer\nframes 1\ncall Stage AdOffer.Offer\nexpect-ad rewarded hidden\n",
         {"the rewarded video is shown, expected hidden"}},
        {"expect-ad popup shown\n", {"the ad is banner, interstitial or rewarded, found 'popup'"}},
        {"expect-ad banner visible\n", {"expected shown or hidden, found 'visible'"}},
        {"expect-ad banner\n", {"usage: expect-ad banner|interstitial|rewarded shown|hidden"}},
    };
    for (const auto& c : failing) ExpectFailsAtLastLine(c, Options());
}

TEST_F(ScriptsWithAds, TheHarnessCounterparts) {
    // The same features as the script commands, reached through the C++ interface. Where a script
    // would report a failed line, the harness throws HarnessError.
    Harness h(Options());
    h.Load("Offer");
    EXPECT_EQ(h.ReadField("-", "ADManager.instance"), "present");
    EXPECT_EQ(h.ReadField("Readout", "Readout.speed"), "0.100000001");
    // An instance field cannot be read with the path "-", which stands for the process.
    EXPECT_THROW(h.ReadField("-", "Readout.speed"), HarnessError);
    // Gives the manager its first frame, so its interstitial exists and its load has been answered
    // before the ad checks below.
    h.Frames(1);
    // Queued before the particles run: if they drew from the same source, the 20 frames would use
    // up both values.
    h.SetRandom({1, 2});
    h.Frames(20);
    // Must hold for the next two lines to mean anything: without live particles, unused draws
    // would say nothing about the particles' own stream.
    ASSERT_FALSE(h.Object("Stage").GetComponent<ParticleSystem>()->particles().empty()) << "the particles did not emit";
    // The queue is used in order, one value a draw: first 1, within [0, 5), then 2, within [2, 3).
    EXPECT_EQ(h.runtime().RandomRange(0, 5), 1);
    EXPECT_EQ(h.runtime().RandomRange(2, 3), 2);

    // A load the game asked for and that has no answer yet: loaded at once, and the
    // answer that would have come at the next pump changes nothing.
    ADManager::instance->DisplayInterstitialAd();
    ASSERT_TRUE(h.Ads().interstitialShown());
    // Set before the close, so the load the manager asks for there would fail at its next pump.
    h.Ads().SetInterstitialFill(false);
    ASSERT_TRUE(h.Ads().CloseInterstitial());  // the manager asks for the next one at once
    // The request has been made but not answered, so nothing is loaded yet. This is the state the
    // next call has to handle.
    EXPECT_FALSE(h.Ads().interstitialLoaded());
    // Returns how many interstitials it loaded: here the one that was asked for, although the fill
    // is still off.
    EXPECT_EQ(h.Ads().LoadAskedInterstitialsNow(), 1);
    EXPECT_TRUE(h.Ads().interstitialLoaded());
    // Gives the pending answer time to come. With the fill off it would have been a failure, so an
    // interstitial still loaded afterwards shows that the old answer was dropped.
    h.Frames(2);
    EXPECT_TRUE(h.Ads().interstitialLoaded());
    // On screen it is not loaded again.
    ADManager::instance->DisplayInterstitialAd();
    EXPECT_EQ(h.Ads().LoadAskedInterstitialsNow(), 0);
    h.CloseInterstitial();  // through the harness: a callback, then a frame in which the load fails
    EXPECT_FALSE(h.Ads().interstitialShown());
    // The fill is still off, so the request made at this close has failed by the end of the frame.
    EXPECT_FALSE(h.Ads().interstitialLoaded());
    // A request that has already failed counts as asked for, just like one still waiting for its
    // answer.
    EXPECT_EQ(h.Ads().LoadAskedInterstitialsNow(), 1);
    // One is loaded now but not on screen. The harness throws in this case, while
    // ScriptedAds::CloseInterstitial tells its caller by its bool result.
    EXPECT_THROW(h.CloseInterstitial(), HarnessError);

    // Pairs of a reading and an expected value. Numbers are compared by value, so 4, 4.0 and 4e0
    // are one; a float's printed form matches the decimal it came from, in either order. The
    // largest float and 1e300 differ, so a number beyond float's range must not be rounded into a
    // match. nan matches nan here, although as floating-point values they would compare unequal,
    // and true is not taken for 1.
    struct Same {
        const char* got;
        const char* want;
        bool same;
    } readings[] = {
        {"4", "4.0", true},
        {"4", "4e0", true},
        {"-0", "0", true},
        {"0.100000001", "0.1", true},
        {"0.1", "0.100000001", true},
        {"0.1000001", "0.1", false},
        {"16777217", "16777216", false},
        {"3.40282347e+38", "1e300", false},
        {"nan", "nan", true},
        {"true", "1", false},
        {"", "0", false},
        {"shown", "shown", true},
    };
    for (auto& r : readings) EXPECT_EQ(Harness::SameReading(r.got, r.want), r.same) << r.got << " vs " << r.want;
}

// Only an interstitial the game asked for is loaded at once: not one it never asked to
// load, nor one shown and not asked for again, nor one it destroyed.
TEST(ScriptedAdsLoadNow, LoadsOnlyWhatTheGameAskedFor) {
    // Used without a harness or a game, so each request is made by the test itself and there is no
    // manager to ask for the next one.
    ScriptedAds ads;
    auto first = ads.CreateInterstitial("unit");
    auto second = ads.CreateInterstitial("unit");
    // Both exist, but neither has been asked to load, so creating an ad is not a request.
    EXPECT_EQ(ads.LoadAskedInterstitialsNow(), 0);
    // Stays off for the rest of the test, so every later success comes from
    // LoadAskedInterstitialsNow and not from a pump.
    ads.SetInterstitialFill(false);
    first->LoadAd({});
    second->LoadAd({});
    ads.Pump();  // both fail
    // Its request failed just like the first one's; destroying it is what takes it out of the
    // count, which is 1 below and not 2.
    second->Destroy();
    EXPECT_EQ(ads.LoadAskedInterstitialsNow(), 1);
    EXPECT_TRUE(first->IsLoaded());
    EXPECT_FALSE(second->IsLoaded());
    // Showing uses up the loaded ad: after the close it is no longer loaded, and it needs a new
    // LoadAd before it can be filled again.
    first->Show();
    ASSERT_TRUE(ads.CloseInterstitial());  // nobody asks for the next one
    EXPECT_EQ(ads.LoadAskedInterstitialsNow(), 0);
    EXPECT_FALSE(first->IsLoaded());
    first->LoadAd({});
    EXPECT_EQ(ads.LoadAskedInterstitialsNow(), 1);
    ads.Pump();  // the pending answer was given at once: it stays loaded
    EXPECT_TRUE(first->IsLoaded());
}

// ---- Shares ------------------------------------------------------------------------------

// The play scene's text share: a chooser titled "Share" around a text-only ACTION_SEND.
const std::string kTextShare = "load PlayerScene\ncall GameController ShareImage.OnShareClicked\n";

TEST(ScriptShares, TheSheetItsContentItsButtonsTheJavaCallsAndTheEditor) {
    // One script follows a share from nothing to the closed sheet, then the editor setting. The
    // switch to "editor yes" comes after one share, and the count then reads 0, so changing the
    // setting starts a new record; the scene is loaded again after each switch. The fragment
    // begins and ends with a newline, so the two Java calls have to stand as neighbouring whole
    // lines, as the dump prints them.
    ExpectPasses(
        {"load PlayerScene\nexpect-shares 0\nexpect-share-sheet hidden\n"
         "call GameController ShareImage.OnShareClicked\nexpect-shares 1\nexpect-share-sheet shown\n"
         "expect-share text \"Here's the text I want to share.\"\nexpect-share type text/plain\n"
         "expect-share title Share\nexpect-share file \"\"\nexpect-share subject \"\"\n"
         "expect-java-call \"android.app.Activity.startActivity(Intent chooser \\\"Share\\\")\"\n"
         "expect-java-call GetStatic android.content.Intent.ACTION_SEND\n"
         "dump-java\n"
         // The buttons, as a player presses them.
         "share-action copy\nexpect-share-action copy \"Here's the text I want to share.\"\n"
         "share-action email\nexpect-share-action email \"\" \"Here's the text I want to share.\" \"\"\n"
         "share-action close\nexpect-share-sheet hidden\n"
         // In the editor the dated picture is only written; out of it, it is shared.
         "editor yes\nexpect-shares 0\nload PlayerScene\ncall GameController ShareImage.ShareScreenshot\n"
         "expect-shares 0\nexpect-share-sheet hidden\n"
         "editor no\nload PlayerScene\ncall GameController ShareImage.ShareScreenshot\nexpect-shares 1\n"
         "expect-share type image/png\nexpect-share title \"Share Via\"\n",
         {"\nCurrentActivity\nandroid.content.Intent.createChooser(Intent, \"Share\")\n" /* only dump-java prints it */}});
}

TEST(ScriptShares, RefuseWithWhatThereIs) {
    // Cases with kTextShare in front have a sheet to examine, the others show the answer when
    // nothing was shared. The two are told apart in the messages: "nothing was shared" against "it
    // was closed". A text share carries no file, so its open button exists but cannot be pressed.
    const Snippet failing[] = {
        {"expect-shares 1\n", {"the share sheet was opened 0 times, expected 1"}},
        {kTextShare + "expect-shares 2\n", {"the share sheet was opened 1 time, expected 2"}},
        {"expect-share text x\n", {"nothing was shared"}},
        {kTextShare + "expect-share text nope\n",
         {"the last share's text is \"Here's the text I want to share.\", expected \"nope\""}},
        {kTextShare + "expect-share title \"Share Via\"\n",
         {"the last share's title is \"Share\", expected \"Share Via\""}},
        {"expect-share colour red\n", {"a share's parts are subject, text, type, file and title, not 'colour'"}},
        {"expect-share text\n", {"usage: expect-share subject|text|type|file|title VALUE"}},
        {"expect-share-sheet shown\n", {"the share sheet is hidden, expected shown"}},
        {kTextShare + "expect-share-sheet hidden\n", {"the share sheet is shown, expected hidden"}},
        {"expect-share-sheet up\n", {"expected shown or hidden, found 'up'"}},
        {"load PlayerScene\nshare-action copy\n", {"the share sheet is not shown (nothing was shared)"}},
        {kTextShare + "share-action close\nshare-action copy\n", {"the share sheet is not shown (it was closed)"}},
        {kTextShare + "share-action open\n", {"button 'ShareSheet/Panel/Actions/Open' is not interactable"}},  // no file
        {kTextShare + "share-action dance\n",
         {"the share sheet's actions are email, copy, open, folder and close, not 'dance'"}},
        {kTextShare + "expect-share-action copy x\n",
         {"the share sheet's last action is not copy \"x\" (it carried out none)"}},
        {kTextShare + "share-action copy\nexpect-share-action email\n",
         {"the share sheet's last action is not email; it carried out:", "copy \"Here's the text I want to share.\""}},
        {"expect-java-call CurrentActivity\n", {"no Java call \"CurrentActivity\" (there was none)"}},
        {kTextShare + "expect-java-call \"android.app.Activity.startActivity(Intent)\"\n",
         {"no Java call \"android.app.Activity.startActivity(Intent)\"; the calls:",
          "android.app.Activity.startActivity(Intent chooser \"Share\")"}},
        {"dump-java now\n", {"too many arguments; usage: dump-java"}},
        {"editor maybe\n", {"expected yes or no, found 'maybe'"}},
    };
    for (const auto& c : failing) ExpectFailsAtLastLine(c);
}

TEST(ScriptCommands, WhatMustNotHappenTheButtonsStateTheRawRecordAndTheScreensSize) {
    // The stored alpha of 60 % reads as 153, because 0.6 * 255 = 153. The raw database text is
    // compared as it stands, including the order of its members, which the failing case below
    // turns round to show that the same members in another order are refused.
    const Snippet passing[] = {
        {kTextShare + "expect-interactable ShareSheet/Panel/Actions/Copy yes\n"
                      "expect-interactable ShareSheet/Panel/Actions/Open no\n"  // a text share has no picture
                      "expect-no-java-call CurrentActivity.finish\n"
                      "expect-no-url https://example.com/never\n"},
        // The stored text as the database gives it back, members in their stored order.
        {"db-put users/a {\"n\":\"Ann\",\"s\":-5}\nexpect-db-raw users/a {\"n\":\"Ann\",\"s\":-5}\n"},
        // A colour by its channels in 8 bits: the demo's popup dims the screen to 60 %.
        {"load DemoScene\nexpect-field Canvas/Popup Image.color \"0 0 0 153\"\n"},
        // The screen turned: the UI lays out for the new size.
        {"load HomeScene\nresize 1920x1080\nexpect-visible Canvas/Play yes\nresize 1080x1920\n"},
    };
    for (const auto& c : passing) ExpectPasses(c);
    // The counterparts of the passing snippets: each asks for the opposite of what is there. A
    // panel that is not a button is refused even for "no", so a wrong path cannot pass as a button
    // that is merely disabled. For resize, "1080" lacks the WxH form, while "0x100" has the form
    // but a side below 1.
    const Snippet failing[] = {
        {kTextShare + "expect-interactable ShareSheet/Panel/Actions/Open yes\n",
         {"ShareSheet/Panel/Actions/Open is not interactable"}},
        {kTextShare + "expect-interactable ShareSheet/Panel/Actions/Copy no\n",
         {"ShareSheet/Panel/Actions/Copy is interactable"}},
        {kTextShare + "expect-interactable ShareSheet/Panel no\n", {"'ShareSheet/Panel' is not a button"}},
        {kTextShare + "expect-no-java-call GetStatic android.content.Intent.ACTION_SEND\n",
         {"the Java call \"GetStatic android.content.Intent.ACTION_SEND\" was made"}},
        {"db-put users/a {\"n\":\"Ann\",\"s\":-5}\nexpect-db-raw users/a {\"s\":-5,\"n\":\"Ann\"}\n",
         {"holds {\"n\":\"Ann\",\"s\":-5}, expected exactly {\"s\":-5,\"n\":\"Ann\"}"}},
        {"load DemoScene\nexpect-field Canvas/Popup Image.color \"0 0 0 255\"\n",
         {"Canvas/Popup Image.color is \"0 0 0 153\", expected \"0 0 0 255\""}},
        {"resize 1080\n", {"resize takes WxH, such as 1080x1920, not '1080'"}},
        {"resize 0x100\n", {"each side is 1 to 16384 pixels"}},
    };
    for (const auto& c : failing) ExpectFailsAtLastLine(c);
}

TEST(ScriptCommands, AFixedClockNamesTheDatedPicture) {
    HarnessOptions o = test::GameAssets();
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("twirlaxy-clock-" + std::to_string(getpid()));
    // The pictures are written to this folder, so the expected paths below can be given in full.
    o.dataDir = dir;
    // The clock gives the file name to the second: 10:20:30 makes 2027-01-04-102030.png. "+90"
    // then moves it to 10:22:00 and the name to 102200. The result is exact although frames ran in
    // between, so the fixed clock does not advance with the frames.
    ExpectPasses({"clock 2027-01-04T10:20:30\nload PlayerScene\ncall GameController ShareImage.ShareScreenshot\n"
                  "frames 2\nexpect-share file \"" +
                  (dir / "2027-01-04-102030.png").string() +
                  "\"\n"
                  "clock +90\nload PlayerScene\ncall GameController ShareImage.ShareScreenshot\nframes 2\n"
                  "expect-share file \"" +
                  (dir / "2027-01-04-102200.png").string() + "\"\n"},
                 o);
    // Removed once both pictures have been checked; the cases below fail while reading their
    // argument and need no folder.
    std::filesystem::remove_all(dir);
    // The date is checked as well as its form, so month 13 is refused. After a plus sign the rest
    // is read as a number of seconds, which is why "+soon" gets the message about whole numbers
    // and not the one about the clock's format.
    const Snippet failing[] = {
        {"clock tomorrow\n", {"clock takes YYYY-MM-DDTHH:MM:SS (local time) or +SECONDS, not 'tomorrow'"}},
        {"clock 2027-13-01T00:00:00\n", {"not '2027-13-01T00:00:00'"}},
        {"clock +soon\n", {"'soon' is not a whole number"}},
    };
    for (const auto& c : failing) ExpectFailsAtLastLine(c);
}

// ---- A run that goes on ------------------------------------------------------------------

TEST(ScriptKeepGoing, ReportsEveryFailedExpectationAndStopsAtAFailedAction) {
    // Five commands: the load, the popup check and the echo pass, the two marked lines fail. The
    // echo stands last to show that the run got past both failures.
    const std::string expectations =
        "load DemoScene\n"
        "expect-text Canvas/Header/Taps \"Taps: 9\"\n"  // fails
        "expect-visible Canvas/Popup no\n"
        "expect-exists Canvas/Nope yes\n"  // fails
        "echo still running\n";
    // keepGoing is the one setting that differs from the other tests; shotDir is left empty.
    ScriptResult r = RunText(expectations, test::GameAssets(), {.keepGoing = true, .shotDir = {}});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("flow.tws:2: FAILED: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("flow.tws:4: FAILED: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("still running"), std::string::npos) << r.out;
    // Matched at the very end of the output, so nothing may follow the summary. It has no "stopped
    // at line" here, because the run reached the end of the script.
    EXPECT_TRUE(r.out.ends_with("flow.tws: 3 commands passed, 2 failed\n")) << r.out;

    const std::string action = "load DemoScene\nexpect-text Canvas/Header/Taps x\npress Canvas/Nope\necho never\n";
    r = RunText(action, test::GameAssets(), {.keepGoing = true, .shotDir = {}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("never"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("flow.tws: 1 command passed, 2 failed (stopped at line 3)\n")) << r.out;

    r = RunText(expectations);  // without it, the first failure ends the run
    EXPECT_EQ(r.out.find("still running"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("flow.tws: 1 command passed, 1 failed (stopped at line 2)\n")) << r.out;

    // With nothing failing, keepGoing changes neither the exit code nor the wording of the
    // summary.
    r = RunText("load DemoScene\nexpect-scene DemoScene\n", test::GameAssets(), {.keepGoing = true, .shotDir = {}});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.ends_with("flow.tws: all 2 commands passed\n")) << r.out;
}

TEST(ScriptRunner, AScriptThatCannotBeReadExitsWithTwo) {
    std::ostringstream out;
    // A code of its own lets a caller tell a script that never ran from one that ran and failed,
    // which gives 1. The message names the path, as there is no line to name.
    EXPECT_EQ(RunScriptFile("/nonexistent/flow.tws", out, test::GameAssets()), 2);
    EXPECT_NE(out.str().find("/nonexistent/flow.tws: cannot read the script"), std::string::npos) << out.str();
}

TEST(ScriptRunner, RunsWithAPlayerDataFolderThatCannotBeMade) {
    // The process id keeps this folder apart from that of another test process running at the same
    // time.
    const auto root = std::filesystem::temp_directory_path() / ("tw-script-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    // The temporary stream is closed at the end of this statement, so the file is there before the
    // run begins.
    std::ofstream(root / "file") << "not a folder";
    HarnessOptions o = test::GameAssets();
    // A folder cannot be made beneath a regular file, whatever rights the user has, so this fails
    // in the same way on every machine, which a folder without write permission would not do for
    // root.
    o.dataDir = root / "file" / "sub";
    // Both warnings are there before any scene is loaded, so the folder is tried at the start. The
    // game then plays as usual and accepts the preference, but after the relaunch the value is
    // absent: it was held in memory only.
    ExpectPasses({"expect-warning \"the player data folder\"\nexpect-warning \"nothing will be saved this session\"\n"
                  "load DemoScene\npress Canvas/OpenPopup\nexpect-visible Canvas/Popup yes\n"
                  "set-pref int points 5\nrelaunch\nexpect-pref int points <absent>\n"},
                 o);
    // Takes the blocking file away together with the folder that holds it.
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tw
