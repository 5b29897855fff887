// The headless game on a real screen (SDL's offscreen driver): scripts save what is on
// screen, and the game's own capture reads the drawn world instead of a clear colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/RenderedScreen.h"
#include "app/ScriptRunner.h"
#include "app/WindowApp.h"
#include "engine/core/Runtime.h"
#include "platform/UI.h"
#include "support/Support.h"

namespace tw {
namespace {

// Runs the game against a 270 x 480 offscreen screen and checks the pixels it draws, through PNG
// files saved by scripts and through the game's own capture. SetUp builds the screen or skips the
// test; the screen is then lent as a raw pointer to a script run or a Harness, so it has to
// outlive both. Run feeds script text to the runner and hands back its exit code and log, and
// PngSize reads the size of what was saved. Output goes to a folder named by process id, which
// TearDown removes.
class OnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        dir_ = std::filesystem::temp_directory_path() / ("twirlaxy-rs-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        try {
            screen_ = std::make_unique<RenderedScreen>(270, 480);
        } catch (const WindowUnavailable& e) {
            // A skip in SetUp keeps the test body from running, but TearDown still runs and
            // removes the folder made above.
            GTEST_SKIP() << "no GLES 3 context here: " << e.what();
        }
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    int Run(const std::string& text, std::string& out, bool withScreen = true) {
        HarnessOptions o = test::GameAssets();
        if (withScreen) o.screen = screen_.get();
        ScriptOptions so;
        so.shotDir = dir_;
        std::istringstream in(text);
        std::ostringstream log;
        // The name passed here prefixes the runner's messages, which is why a test can look for
        // "shots.tws:2:" in the log.
        int code = RunScript(in, "shots.tws", log, o, so);
        out = log.str();
        return code;
    }
    std::filesystem::path dir_;
    std::unique_ptr<RenderedScreen> screen_;
};

// Width and height from a PNG's header.
std::pair<int, int> PngSize(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char b[24] = {};
    in.read(reinterpret_cast<char*>(b), sizeof b);
    if (!in || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return {0, 0};
    // PNG stores numbers high byte first, with the width at byte 16 and the height at byte 20. A
    // width of 270 is stored as 0, 0, 1, 14, and 1 * 256 + 14 gives 270.
    auto be = [&](int at) { return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]; };
    return {be(16), be(20)};
}

TEST_F(OnScreen, AScriptSavesTheScreenAtItsSize) {
    std::string out;
    ASSERT_EQ(Run("load DemoScene\nwait 0.2\nscreenshot one.png\nscreenshot sub/two.png\n", out), 0) << out;
    EXPECT_EQ(PngSize(dir_ / "one.png"), std::make_pair(270, 480));
    EXPECT_EQ(PngSize(dir_ / "sub" / "two.png"), std::make_pair(270, 480)) << "the folder is made";
}

TEST_F(OnScreen, TheGamesCaptureReadsTheDrawnWorldAcrossALaunch) {
    HarnessOptions o = test::GameAssets();
    o.screen = screen_.get();
    Harness h(o);
    EXPECT_EQ(h.runtime().app().screenWidth(), 270) << "the screen's size is the game's";
    for (int launch = 0; launch < 2; ++launch) {
        h.Load("DemoScene");
        h.Frames(3);
        RgbImage img = h.runtime().capture().ReadScreen();
        ASSERT_EQ(img.width, 270);
        ASSERT_EQ(img.height, 480);
        // The "Greet" button shows its own blue, where the headless capture is one clear colour.
        Rect greet = h.RectOf("Canvas/Greet");
        const float s = h.runtime().ui().scale();
        const std::uint8_t* p = &img.pixels[(size_t(greet.Center().y * s) * 270 + size_t((greet.x + 20) * s)) * 3];
        // A red of 0.25 is 63.75 in bytes, so 60 to 67 passes; the blue of 0.95 is 242.25, so 239
        // to 246 does.
        EXPECT_NEAR(p[0], 0.25f * 255, 4) << "launch " << launch;
        EXPECT_NEAR(p[2], 0.95f * 255, 4) << "launch " << launch;
        h.Relaunch();
    }
}

TEST_F(OnScreen, TheBackdropLiesUnderTheMeshesAndTheParticlesEveryFrame) {
    HarnessOptions o = test::GameAssets();
    o.screen = screen_.get();
    Harness h(o);
    h.Load("DemoScene");
    for (int shot = 0; shot < 6; ++shot) {  // later frames start with the meshes' state left behind
        h.Frames(1);
        RgbImage img = h.runtime().capture().ReadScreen();
        const std::uint8_t* p = &img.pixels[(size_t(240) * 270 + 3) * 3];  // the left edge, halfway down
        EXPECT_GT(p[0] + p[1] + p[2], 20) << "frame " << shot << ": no backdrop behind the scene";
    }
}

TEST_F(OnScreen, AScreenshotThatCannotBeTakenOrSavedSaysWhy) {
    std::string out;
    EXPECT_EQ(Run("load DemoScene\nscreenshot a.png\n", out, false), 1);
    EXPECT_NE(out.find("shots.tws:2: FAILED: no screen to take a screenshot of"), std::string::npos) << out;
    // A plain file stands where the screenshot path needs a folder, so the save fails whatever
    // permissions the user has.
    std::ofstream(dir_ / "file") << "x";
    EXPECT_EQ(Run("load DemoScene\nscreenshot file/a.png\n", out), 1);
    EXPECT_NE(out.find("screenshot failed: cannot write"), std::string::npos) << out;
}

}  // namespace
}  // namespace tw
