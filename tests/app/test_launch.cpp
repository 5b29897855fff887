// The one composition every backend starts the game through: which folders a launch
// uses, what it refuses, and that the backend's parts are attached to the runtime it makes
// and detached before that runtime goes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/AssetDir.h"
#include "app/Launch.h"
#include "backends/headless/HeadlessHost.h"
#include "services/share/ShareSheetOverlay.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

TEST(LaunchFolders, AChosenDataFolderHoldsTheCacheElseThePlatformsFoldersServe) {
    struct Case {
        const char* what;
        std::optional<fs::path> chosen;
        fs::path data, cache;
    };
    const Case cases[] = {
        {"a folder given for the run keeps its cache inside it", fs::path("/given"), "/given", "/given/cache"},
        {"the platform's data folder goes with the platform's cache", std::nullopt, "/home/p/.local/share/twirlaxy3d",
         "/home/p/.cache/twirlaxy3d"},
    };
    for (const Case& c : cases) {
        GameFolders f = ChooseFolders(c.chosen, "/home/p/.local/share/twirlaxy3d", "/home/p/.cache/twirlaxy3d");
        EXPECT_EQ(f.data, c.data) << c.what;
        EXPECT_EQ(f.cache, c.cache) << c.what;
    }
}

TEST(LaunchFolders, RelativeFoldersAreMadeAbsoluteFromTheWorkingFolder) {
    // The share plug-in and the share intent's file:// address need a whole path, and the
    // working folder may change later.
    const fs::path here = fs::current_path();
    const struct {
        const char* what;
        std::optional<fs::path> chosen;
        fs::path platformData, platformCache, data, cache;
    } cases[] = {
        {"a relative folder given for the run", fs::path("rel/run"), "/p/data", "/p/cache", here / "rel/run",
         here / "rel/run/cache"},
        {"relative platform folders", std::nullopt, "share/tw", "cache/tw", here / "share/tw", here / "cache/tw"},
        {"an absolute folder is kept as given", fs::path("/given"), "", "", "/given", "/given/cache"},
    };
    for (const auto& c : cases) {
        GameFolders f = ChooseFolders(c.chosen, c.platformData, c.platformCache);
        EXPECT_EQ(f.data, c.data) << c.what;
        EXPECT_EQ(f.cache, c.cache) << c.what;
        EXPECT_TRUE(f.data.is_absolute() && f.cache.is_absolute()) << c.what;
    }
}

// The headless parts of a backend, and a record of what the launch did with them.
class Launches : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tw-launch-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        folders_ = ChooseFolders(root_ / "data", {}, {});
        app_ = std::make_unique<HeadlessApplication>(folders_.data, folders_.cache, 540, 960);
        backend_.app = app_.get();
        backend_.audio = &audio_;
        backend_.capture = &capture_;
        backend_.web = &web_;
        backend_.shareActions = &shareActions_;
        backend_.attach = [this](Runtime& rt) {
            attached_ = &rt;
            events_.push_back("attach");
        };
        backend_.detach = [this] {
            events_.push_back(std::string("detach with the world ") + (attached_ ? "up" : "gone"));
        };
    }
    void TearDown() override { fs::remove_all(root_); }

    LaunchOptions Options() {
        LaunchOptions o;
        o.folders = folders_;
        o.assetDir = DefaultAssetDir();
        o.randomSeed = 7;
        return o;
    }

    fs::path root_;
    GameFolders folders_;
    std::unique_ptr<HeadlessApplication> app_;
    RecordingAudio audio_;
    HeadlessCapture capture_;
    ScriptedWeb web_;
    RecordedShareActions shareActions_;
    LaunchBackend backend_;
    Runtime* attached_ = nullptr;
    std::vector<std::string> events_;
};

TEST_F(Launches, RefusesABackendThatLacksAPart) {
    backend_.web = nullptr;
    try {
        Launch launch(backend_, Options());
        FAIL() << "a backend without a web client was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("web client"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(events_.empty());
}

TEST_F(Launches, AttachesTheBackendToItsRuntimeAndDetachesItWhileTheWorldIsUp) {
    {
        Launch launch(backend_, Options());
        EXPECT_EQ(attached_, &launch.runtime());
        EXPECT_TRUE(launch.dataFolderUsable());
        EXPECT_TRUE(fs::is_directory(folders_.data / "cache"));
        EXPECT_TRUE(launch.embeddedDatabase()) << "no server is set: the leaderboard is the embedded store";
        EXPECT_TRUE(launch.console().lines().empty()) << launch.console().lines().front();
    }
    EXPECT_EQ(events_, (std::vector<std::string>{"attach", "detach with the world up"}));
}

TEST_F(Launches, AnUnusableDataFolderIsSaidOnceAndTheGameStillRuns) {
    std::ofstream(root_ / "file") << "not a folder";
    folders_ = ChooseFolders(root_ / "file" / "data", {}, {});
    Launch launch(backend_, Options());
    EXPECT_FALSE(launch.dataFolderUsable());
    ASSERT_EQ(launch.console().lines().size(), 1u);
    EXPECT_NE(launch.console().lines()[0].find("warning: the player data folder"), std::string::npos);
    EXPECT_NE(launch.console().lines()[0].find("nothing will be saved this session"), std::string::npos);
    ASSERT_TRUE(launch.runtime().LoadSceneNow("HomeScene"));
    for (int i = 0; i < 30; ++i) launch.runtime().Frame(1.0f / 60, {});
    EXPECT_EQ(launch.console().lines().size(), 1u) << launch.console().lines().back();
}

}  // namespace
}  // namespace tw
