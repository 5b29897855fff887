// The window game's start: a player data folder that cannot be made, the launch
// scene before the one asked for, and a first scene that does not load (which is
// not a missing window). SDL's offscreen driver, no display needed.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/WindowApp.h"
#include "engine/core/Runtime.h"
#include "engine/test_content_files.h"
#include "game/ads/ADManager.h"
#include "platform/UI.h"

namespace tw {
namespace {

class WindowStart : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        root_ = std::filesystem::temp_directory_path() / ("twirlaxy-wd-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        std::ofstream(root_ / "file") << "not a folder";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    WindowOptions Options() const {
        WindowOptions o;
        o.hidden = true;
        o.echoLog = false;
        o.dataDir = (root_ / "data").string();
        return o;
    }
    static std::vector<std::string> Warnings(Runtime& rt) {
        std::vector<std::string> out;
        for (size_t i = 0; i < rt.logLines().size(); ++i)
            if (rt.logLevels()[i] == LogLevel::Warning) out.push_back(rt.logLines()[i]);
        return out;
    }
    std::filesystem::path root_;
};

// Opens the game, or skips the test where no GLES 3 context can be had.
#define OPEN_OR_SKIP(game, options)                             \
    std::unique_ptr<WindowGame> game;                           \
    try {                                                       \
        game = std::make_unique<WindowGame>(options);           \
    } catch (const WindowUnavailable& e) {                      \
        GTEST_SKIP() << "no GLES 3 context here: " << e.what(); \
    }

TEST_F(WindowStart, ADataFolderThatCannotBeMadeLeavesTheGameRunningFromMemory) {
    WindowOptions o = Options();
    const std::string bad = (root_ / "file" / "sub").string();  // under a regular file: not even root can
    o.dataDir = bad;
    o.scene = "DemoScene";
    OPEN_OR_SKIP(game, o);
    Runtime& rt = game->runtime();
    auto warnings = Warnings(rt);
    ASSERT_EQ(warnings.size(), 1u) << (warnings.empty() ? "" : warnings[0]);
    EXPECT_NE(warnings[0].find("warning: the player data folder " + bad + " cannot be used ("), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("nothing will be saved this session"), std::string::npos) << warnings[0];
    EXPECT_EQ(rt.app().persistentDataPath(), bad) << "the game is told the folder it was given";
    // The game plays on: a tap on a button opens the popup; values are kept for the session.
    game->Frame(1.0f / 60, {});
    Vec2 px = rt.ui().CanvasToScreen(
        rt.world().FindPath("Canvas/OpenPopup")->GetComponent<RectTransform>()->rect().Center());
    game->Frame(1.0f / 60, {InputEvent::Pointer(InputEvent::Type::PointerDown, px),
                            InputEvent::Pointer(InputEvent::Type::PointerUp, px)});
    EXPECT_TRUE(rt.world().FindPath("Canvas/Popup")->activeSelf());
    rt.prefs().SetInt("points", 12);
    EXPECT_EQ(rt.prefs().GetInt("points", 0), 12);
    EXPECT_TRUE(rt.errors().empty());
    EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST_F(WindowStart, TheLaunchSceneIsBuiltBeforeTheSceneAskedFor) {
    test::ScratchAssets files;
    // The home scene of this content makes the ad manager as it wakes; "Quiet" does nothing.
    files.Write("scenes/HomeScene.json",
                R"({ "objects": [ { "name": "ADManager", "components": [ { "type": "ADManager" } ] } ] })");
    files.Write("scenes/Quiet.json", R"({ "objects": [ { "name": "QuietRoot" } ] })");
    for (bool launch : {true, false}) {
        SCOPED_TRACE(launch ? "with the launch scene" : "without");
        WindowOptions o = Options();
        o.assetDir = files.dir().string();
        o.scene = "Quiet";
        if (!launch) o.launchScene.clear();
        OPEN_OR_SKIP(game, o);
        Runtime& rt = game->runtime();
        EXPECT_EQ(rt.activeSceneName(), "Quiet");
        // Only the ad manager, which survives scene loads, is left of the launch scene.
        ASSERT_EQ(rt.world().roots().size(), launch ? 2u : 1u);
        EXPECT_NE(rt.world().FindRoot("QuietRoot"), nullptr);
        EXPECT_EQ(bool(ADManager::instance), launch);
        EXPECT_EQ(rt.time().frameCount, 0) << "no frame ran in between";
    }
}

TEST_F(WindowStart, AFirstSceneThatDoesNotLoadIsNotAMissingWindow) {
    WindowOptions o = Options();
    o.scene = "Nowhere";
    try {
        WindowGame game(o);
        FAIL() << "a missing scene opened";
    } catch (const WindowUnavailable& e) {
        GTEST_SKIP() << "no GLES 3 context here: " << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot load the first scene 'Nowhere'"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tw
