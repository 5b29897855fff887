// The script runner: it runs flows, and a failed line stops the run and is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "app/ScriptRunner.h"
#include "engine/test_content_files.h"
#include "platform/Audio.h"
#include "platform/Engine.h"
#include "platform/Registry.h"
#include "support/Support.h"

namespace tw {
namespace {

// Feeds short scripts to the script runner from memory and checks its exit code and printed
// report. RunText does the run, and two helpers build on it: one expects a pass, the other a
// failure at the last line of the script. Most tests are tables of snippets put through these
// helpers, first on the game's own scenes and then on a scratch scene with a component made for
// the purpose. The rest cover runs that go on after a failure, an unreadable script and a player
// data folder that cannot be made. Exit codes are 0 for a pass, 1 for a failed line and 2 for a
// script that cannot be read.
struct ScriptResult {
    int code;
    std::string out;
};

// The default options are built anew for each call that leaves them out, and are taken by value so
// that they can be moved into the runner.
ScriptResult RunText(const std::string& text, HarnessOptions options = test::GameAssets(), ScriptOptions script = {}) {
    std::istringstream in(text);
    std::ostringstream out;
    // No file of this name is opened. It is the label the runner prints before line numbers, and
    // the expected texts such as "flow.tws:2" depend on it.
    int code = RunScript(in, "flow.tws", out, std::move(options), script);
    return {code, out.str()};
}

// What a passing or failing snippet must print.
struct Snippet {
    // Must end in a newline, because ExpectFailsAtLastLine counts newlines to find the last line.
    std::string script;
    // Texts that must all appear in the output, in no particular order. When empty, the exit code
    // (and for failures the line number) is the whole check.
    std::vector<std::string> fragments = {};
};

// The script is part of the failure message, since the reported source line is in this helper and
// would not tell which table entry failed.
void ExpectPasses(const Snippet& s, const HarnessOptions& options = test::GameAssets()) {
    ScriptResult r = RunText(s.script, options);
    EXPECT_EQ(r.code, 0) << s.script << "\n" << r.out;
    for (auto& f : s.fragments) EXPECT_NE(r.out.find(f), std::string::npos) << "missing: " << f << "\n" << r.out;
}

// The last line that is echoed is where it stopped; fragments are looked for in the FAILED line.
void ExpectFailsAtLastLine(const Snippet& s, const HarnessOptions& options = test::GameAssets()) {
    ScriptResult r = RunText(s.script, options);
    // With a newline after each line, the count is the number of the last line: "load
    // DemoScene\nexpect-quit yes\n" has two, so the failure must be reported as "flow.tws:2:
    // FAILED: ". A failure on an earlier line does not match.
    const int lines = int(std::count(s.script.begin(), s.script.end(), '\n'));
    EXPECT_EQ(r.code, 1) << s.script << "\n" << r.out;
    const std::string failed = "flow.tws:" + std::to_string(lines) + ": FAILED: ";
    const size_t at = r.out.find(failed);
    // Has to stop the helper here, because substr throws when given npos.
    ASSERT_NE(at, std::string::npos) << s.script << "\n" << r.out;
    // Reaches from the failure to the end of the output, so details printed on later lines, such
    // as recorded audio events, are searched too. Echoed commands before it cannot supply a
    // fragment by accident.
    const std::string why = r.out.substr(at);
    for (auto& f : s.fragments) EXPECT_NE(why.find(f), std::string::npos) << "missing: " << f << "\n" << r.out;
}

TEST(ScriptRunner, PassesAWholeFlowAndEchoesEachLine) {
    ScriptResult r = RunText("# a comment\nload DemoScene\n\ntap 10 1900\nexpect-text Canvas/Header/Taps \"Taps: 1\"\n");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("flow.tws:2: load DemoScene"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("all 3 commands passed"), std::string::npos) << r.out;
}

TEST(ScriptRunner, AFailureNamesTheLineAndStops) {
    struct Case {
        std::string script;
        // Given by hand here, unlike in ExpectFailsAtLastLine, because the first script has a line
        // after the one that fails.
        std::string line;
        std::string why;
    };
    const Case cases[] = {
        {"load DemoScene\nexpect-text Canvas/Header/Taps \"Taps: 9\"\necho never\n", "flow.tws:2: FAILED",
         "shows \"Taps: 0\", expected \"Taps: 9\""},
        {"load DemoScene\nexpect-visible Canvas/Popup yes\n", "flow.tws:2: FAILED", "Canvas/Popup is hidden"},
        {"load Nowhere\n", "flow.tws:1: FAILED", "no scene 'Nowhere'"},
        {"load DemoScene\npress Canvas/Nope\n", "flow.tws:2: FAILED", "no object at 'Canvas/Nope'"},
        {"frobnicate\n", "flow.tws:1: FAILED", "unknown command 'frobnicate'"},
        {"wait soon\n", "flow.tws:1: FAILED", "'soon' is not a number"},
        {"load DemoScene\nexpect-text Canvas/Header/Taps \"open\n", "flow.tws:2: FAILED", "unterminated quote"},
    };
    for (const auto& c : cases) {
        ScriptResult r = RunText(c.script);
        EXPECT_EQ(r.code, 1) << c.script;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("never"), std::string::npos) << "ran past the failure";
        EXPECT_NE(r.out.find("failed (stopped at line"), std::string::npos) << r.out;
    }
}

// ---- The commands on the game's own scenes ------------------------------------------------

TEST(ScriptCommands, PassWhenTheGameIsSo) {
    // "@Type" picks an object by its component and "#2" the second such object, so "@Camera#2 no"
    // holds with a single camera. A tolerance follows "~": height 5.25 against 5.2 is 0.05 off,
    // which passes with ~0.1 but not with the default 0.001. In the rotation case 400 is 40 plus a
    // full turn. The popup case expects two clicks because showing and hiding play one each.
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
        {"load DemoScene\npointer-down 540 1715\npointer-move 540 400\npointer-up 540 400\nexpect-visible Canvas/Popup no\n"
         "pointer-down 540 1715\npointer-up 540 1715\nexpect-visible Canvas/Popup yes\n"},
        {"load DemoScene\nexpect-quit no\n"},
        {"load DemoScene\npress Canvas/OpenPopup\nexpect-audio-event oneshot Demo audio/click 1\n"
         "expect-audio-event oneshot @DemoController\nexpect-audio-event oneshot * audio/click\n"
         "expect-audio-event play * * 0\nexpect-audio-event oneshot Canvas * 0\n"},
        // The game's own error lines, and no new one after them.
        {"expect-no-error\nset-pref string player-prefs fidget99\nload PlayerScene\n"
         "expect-error \"the selected spinner 'fidget99' cannot be shown\"\nexpect-no-error\n"},
        // Absent is "not stored"; a stored value that looks like an old sentinel is a value.
        {"expect-pref int points <absent>\nexpect-pref float totalSpins-prefs <absent>\nexpect-pref string player-prefs <absent>\n"
         "set-pref int low -2147483648\nexpect-pref int low -2147483648\n"
         "set-pref float odd nan\nexpect-pref float odd nan\nset-pref string empty \"\"\nexpect-pref string empty \"\"\n"},
    };
    // Runs must not share stored prefs: the last case expects player-prefs to be absent although
    // the case before it set that key.
    for (const auto& c : cases) ExpectPasses(c);
}

TEST(ScriptCommands, FailWithWhatIsThereInstead) {
    // Order matters within each script, as the line under test must come last and all lines before
    // it must pass. The pref cases check the stored type as well as the text: string 5 does not
    // satisfy "int k 5". Even the smallest int and nan count as stored values, not as absent. An
    // error that was not first matched by expect-error makes expect-no-error fail. Where a message
    // is split into two fragments, as with the 0.2 degrees, the digits between them are left open.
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
        {"load DemoScene\nexpect-position \"Main Camera\" 0 5.2 -5.6 0.1\n", {"expected a tolerance like ~0.01, found '0.1'"}},
        {"load DemoScene\nexpect-position \"Main Camera\" 0 5.2 -5.6 ~-1\n", {"a tolerance cannot be negative"}},
        {"load DemoScene\nexpect-position \"Main Camera\" 0 5.2 -5.6 ~1 ~2\n", {"too many arguments"}},
        {"load DemoScene\nexpect-rotation \"Main Camera\" 40.2 0 0\n",
         {"Main Camera is turned (40, 0, 0), expected (40.2, 0, 0) within 0.05 degrees (0.2", "degrees apart)"}},
        {"load DemoScene\nexpect-rotation \"Main Camera\" 40 0 180\n", {"(180 degrees apart)"}},
        {"load DemoScene\ncall Demo DemoController\n", {"expected Component.Handler, found 'DemoController'"}},
        {"load DemoScene\ncall Demo DemoController.Nope\n", {"DemoController has no public handler 'Nope' (it has: Greet, HidePopup, ShowPopup)"}},
        {"load DemoScene\ncall Demo DemoController.ShowPopup now\n", {"DemoController.ShowPopup takes no argument"}},
        {"load DemoScene\ncall Demo Nope.Run\n", {"no component 'Nope' is registered"}},
        {"load DemoScene\ncall Spinner DemoController.ShowPopup\n", {"'Spinner' has no DemoController (it has: MeshRenderer)"}},
        {"load DemoScene\ncall Demo\n", {"usage: call PATH Component.Handler [ARG]"}},
        {"load DemoScene\npointer-down 1\n", {"usage: pointer-down X Y"}},
        {"load DemoScene\npointer-up 1 x\n", {"'x' is not a number"}},
        {"load DemoScene\nexpect-quit yes\n", {"the game did not ask to quit"}},
        {"load DemoScene\nexpect-quit maybe\n", {"expected yes or no, found 'maybe'"}},
        {"load DemoScene\nexpect-audio-event boom Demo\n", {"the event must be play, stop or oneshot, found 'boom'"}},
        {"load DemoScene\npress Canvas/OpenPopup\nexpect-audio-event oneshot Demo audio/click 2\n",
         {"expected 2 oneshot events of Demo with audio/click, found 1; recorded:", "oneshot Demo audio/click at frame 1"}},
        {"load DemoScene\nexpect-audio-event play Demo\n", {"expected some play events of Demo, found 0 (no audio recorded)"}},
        {"load DemoScene\nexpect-audio-event play @Nope\n", {"no component 'Nope' is registered"}},
        {"expect-error nothing\n", {"no error line contains \"nothing\" (there is none)"}},
        {"set-pref string player-prefs fidget99\nload PlayerScene\nexpect-error \"not this\"\n",
         {"no error line contains \"not this\" (1 error:", "error: the selected spinner 'fidget99' cannot be shown"}},
        {"set-pref string player-prefs fidget99\nload PlayerScene\nexpect-no-error\n",
         {"1 error logged:", "cannot be shown"}},
        {"expect-no-error now\n", {"too many arguments; usage: expect-no-error"}},
        {"expect-warning anything\n", {"no warning line contains \"anything\" (there is none)"}},
        {"set-pref int points 3\nexpect-pref int points <absent>\n", {"pref points holds int 3, expected <absent>"}},
        {"set-pref int low -2147483648\nexpect-pref int low <absent>\n", {"pref low holds int -2147483648, expected <absent>"}},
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
    for (const auto& c : cases) ExpectFailsAtLastLine(c);
}

// ---- Commands that need a component of their own ------------------------------------------

struct Jukebox : Component {
    // The result of GetComponent is used unchecked, so the object must carry an AudioSource too.
    // The Radio scene puts both on one object.
    void Play() { GetComponent<AudioSource>()->Play(); }
    void Stop() { GetComponent<AudioSource>()->Stop(); }
    // The parameter type decides what a script has to pass: a whole number here, text for Say,
    // nothing for Play.
    void Add(int n) { engine().Log("added " + std::to_string(n)); }
    void Say(std::string s) { engine().Log("said " + s); }
    // Asks to quit without ending the run, so the script can still check expect-quit afterwards.
    void Quit() { engine().app().Quit(); }
    // Logged as a warning, which expect-warning finds with the prefix "warning: " and
    // expect-no-error does not count.
    void Moan(std::string s) { engine().LogWarning(s); }
};

class ScriptsWithTestContent : public ::testing::Test {
protected:
    // The scene must be on disk before a script loads "Radio". Its "Jukebox" type has to match the
    // name registered in Options, and "loop" is what later shows as "(loop)" in the event list.
    ScriptsWithTestContent() {
        files.Write("scenes/Radio.json", R"({ "objects": [ { "name": "Radio", "components": [
            { "type": "AudioSource", "clip": { "asset": "audio/hum" }, "loop": true }, { "type": "Jukebox" } ] } ] })");
    }
    // Adds the component under the names that scripts use in "call". A handler missing from this
    // list could not be called, even though the method is public.
    HarnessOptions Options() const {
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
    // A member, so the scratch files last through all runs of a test.
    test::ScratchAssets files{std::filesystem::path(TW_TEST_DATA_DIR) / "assets"};
};

TEST_F(ScriptsWithTestContent, PlayAndStopEventsQuitWarningsAndHandlerArguments) {
    // The counts are taken before and after each call: no play event after loading shows that the
    // source does not start by itself, and then one shows that the handler did it. The values
    // cover a negative number and a quoted text with a space, which must arrive as one argument.
    ExpectPasses({"load Radio\nexpect-audio-event play Radio * 0\ncall Radio Jukebox.Play\n"
                  "expect-audio-event play Radio audio/hum 1\nexpect-audio-event stop Radio * 0\n"
                  "call @Jukebox Jukebox.Stop\nexpect-audio-event stop Radio audio/hum 1\nexpect-audio-event stop * audio/hum\n"
                  "call Radio Jukebox.Add -7\nexpect-log \"added -7\"\ncall Radio Jukebox.Say \"two words\"\nexpect-log \"said two words\"\n"
                  "call Radio Jukebox.Moan \"low battery\"\nexpect-warning \"warning: low battery\"\nexpect-no-error\n"
                  "expect-quit no\ncall Radio Jukebox.Quit\nexpect-quit yes\n"},
                 Options());
    // The last case lists its event at frame 0 because load and call run no frame in between.
    const Snippet failing[] = {
        {"load Radio\ncall Radio Jukebox.Add five\n", {"Jukebox.Add takes a whole-number argument, found 'five'"}},
        {"load Radio\ncall Radio Jukebox.Add\n", {"Jukebox.Add takes a whole-number argument"}},
        {"load Radio\ncall Radio Jukebox.Say\n", {"Jukebox.Say takes a text argument"}},
        {"load Radio\ncall Radio Jukebox.Play\nexpect-audio-event stop Radio\n",
         {"expected some stop events of Radio, found 0; recorded:", "play Radio audio/hum (loop) at frame 0"}},
    };
    for (const auto& c : failing) ExpectFailsAtLastLine(c, Options());
}

// ---- A run that goes on ------------------------------------------------------------------

TEST(ScriptKeepGoing, ReportsEveryFailedExpectationAndStopsAtAFailedAction) {
    const std::string expectations =
        "load DemoScene\n"
        "expect-text Canvas/Header/Taps \"Taps: 9\"\n"  // fails
        "expect-visible Canvas/Popup no\n"
        "expect-exists Canvas/Nope yes\n"               // fails
        "echo still running\n";
    ScriptResult r = RunText(expectations, test::GameAssets(), {.keepGoing = true});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("flow.tws:2: FAILED: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("flow.tws:4: FAILED: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("still running"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("flow.tws: 3 commands passed, 2 failed\n")) << r.out;

    const std::string action = "load DemoScene\nexpect-text Canvas/Header/Taps x\npress Canvas/Nope\necho never\n";
    r = RunText(action, test::GameAssets(), {.keepGoing = true});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("never"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("flow.tws: 1 command passed, 2 failed (stopped at line 3)\n")) << r.out;

    r = RunText(expectations);  // without it, the first failure ends the run
    EXPECT_EQ(r.out.find("still running"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("flow.tws: 1 command passed, 1 failed (stopped at line 2)\n")) << r.out;

    // With no failure, keepGoing changes neither the exit code nor the "all 2 commands passed"
    // wording.
    r = RunText("load DemoScene\nexpect-scene DemoScene\n", test::GameAssets(), {.keepGoing = true});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.ends_with("flow.tws: all 2 commands passed\n")) << r.out;
}

TEST(ScriptRunner, AScriptThatCannotBeReadExitsWithTwo) {
    std::ostringstream out;
    // Goes through RunScriptFile, because RunText reads from memory and could not meet this case.
    // The separate code tells a missing script from a failed one.
    EXPECT_EQ(RunScriptFile("/nonexistent/flow.tws", out, test::GameAssets()), 2);
    EXPECT_NE(out.str().find("/nonexistent/flow.tws: cannot read the script"), std::string::npos) << out.str();
}

TEST(ScriptRunner, RunsWithAPlayerDataFolderThatCannotBeMade) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto root = std::filesystem::temp_directory_path() / ("tw-script-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    // The unnamed stream closes at the end of this statement, so the file is in place before the
    // run.
    std::ofstream(root / "file") << "not a folder";
    HarnessOptions o = test::GameAssets();
    // A folder cannot be made beneath a regular file, whatever rights the user has, so this fails
    // even for root, where a read-only folder might not.
    o.dataDir = root / "file" / "sub";
    // The game must still start and play, with two warnings. The 5 stored for points is gone after
    // relaunch, since nothing reached the disk.
    ExpectPasses({"expect-warning \"the player data folder\"\nexpect-warning \"nothing will be saved this session\"\n"
                  "load DemoScene\npress Canvas/OpenPopup\nexpect-visible Canvas/Popup yes\n"
                  "set-pref int points 5\nrelaunch\nexpect-pref int points <absent>\n"},
                 o);
    // Reached even when expectations fail, because ExpectPasses uses no fatal assertion.
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace tw
