// The game binary's headless command line: a data folder that cannot be made,
// --keep-going, --asset-dir, --version, and a bad option. Runs the twirlaxy binary built
// next to the test binary.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/test_content_files.h"

namespace tw {
namespace {

struct Outcome {
    int code;
    std::string out;
};

class GameBinary : public ::testing::Test {
protected:
    void SetUp() override {
        binary_ = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "twirlaxy";
        if (!std::filesystem::exists(binary_)) GTEST_SKIP() << "no game binary at " << binary_;
        root_ = std::filesystem::temp_directory_path() / ("tw-binary-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        std::ofstream(root_ / "file") << "not a folder";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string Script(const std::string& name, const std::string& text) const {
        std::ofstream(root_ / name) << text;
        return (root_ / name).string();
    }
    Outcome Start(const std::string& args) const {
        std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER '" + binary_.string() + "' " + args +
                          " 2>&1";
        Outcome r{-1, {}};
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
        int status = pclose(p);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    std::filesystem::path binary_, root_;
};

TEST_F(GameBinary, RunsAScriptWithADataFolderThatCannotBeMade) {
    const std::string script = Script("flow.tws",
                                      "expect-warning \"the player data folder\"\n"
                                      "load DemoScene\npress Canvas/OpenPopup\nexpect-visible Canvas/Popup yes\n"
                                      "set-pref int points 3\nexpect-pref int points 3\n");
    const std::string bad = (root_ / "file" / "sub").string();
    Outcome r = Start("--headless --script '" + script + "' --data-dir '" + bad + "' --log");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("all 6 commands passed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: the player data folder " + bad + " cannot be used"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("cannot create directories"), std::string::npos) << r.out;
}

TEST_F(GameBinary, KeepGoingReportsEveryFailedExpectation) {
    const std::string script = Script("two.tws",
                                      "load DemoScene\nexpect-scene HomeScene\nexpect-visible Canvas/Popup yes\n"
                                      "expect-scene DemoScene\n");
    Outcome r = Start("--headless --keep-going --script '" + script + "'");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(":2: FAILED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(":3: FAILED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 commands passed, 2 failed\n"), std::string::npos) << r.out;
    r = Start("--headless --script '" + script + "'");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out.find(":3: FAILED"), std::string::npos) << r.out;
}

TEST_F(GameBinary, AssetDirPicksTheContentFolder) {
    test::ScratchAssets files;
    files.Write("scenes/Only.json", R"({ "objects": [ { "name": "OnlyHere" } ] })");
    const std::string script = Script("only.tws", "load Only\nexpect-exists OnlyHere yes\n");
    Outcome r = Start("--headless --script '" + script + "' --asset-dir '" + files.dir().string() + "'");
    EXPECT_EQ(r.code, 0) << r.out;
    r = Start("--headless --script '" + script + "'");
    EXPECT_EQ(r.code, 1) << "the game's own assets have no scene Only\n" << r.out;
    // The headless demo is looked for in the folder given.
    r = Start("--headless --asset-dir '" + files.dir().string() + "'");
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(files.dir().string() + "/demo/demo.tws: cannot read the script"), std::string::npos) << r.out;
}

TEST_F(GameBinary, AnAssetDirThatIsNoFolderStopsTheGameWithAMessage) {
    for (const std::string& dir : {(root_ / "missing").string(), (root_ / "file").string()}) {
        for (const char* run : {"--headless", ""}) {
            Outcome r = Start(std::string(run) + " --asset-dir '" + dir + "'");
            EXPECT_EQ(r.code, 2) << dir << "\n" << r.out;
            EXPECT_NE(r.out.find("the asset folder " + dir + " given with --asset-dir is not a folder"), std::string::npos)
                << r.out;
            EXPECT_EQ(r.out.find("Headless demo"), std::string::npos) << r.out;
        }
    }
}

TEST_F(GameBinary, VersionNamesTheBuildAndItsContentButNoSecret) {
    Outcome r = Start("--database-key Sekr1tKey --database-url 'http://admin:pa55@127.0.0.1:9/?auth=t0ken' --version");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.rfind("Twirlaxy 3D ", 0), 0u) << r.out;
    for (const char* line :
         {"\nbuild type: ", "\ncompiler: ", "\nsanitizers: ", "\ndatabase sign-in key: set (not shown)\n",
          "\nleaderboard database: http://admin:(hidden)@127.0.0.1:9/?auth=(hidden)\n",
          "\nfont, sans: ", "\nfont, display bold: "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing from\n" << r.out;
    EXPECT_NE(r.out.find("\nassets: " TW_ASSET_DIR " (the source tree's)\n"), std::string::npos) << r.out;
    for (const char* secret : {"Sekr1tKey", "pa55", "t0ken"}) EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    // It only tells: no game is played.
    EXPECT_EQ(r.out.find("Headless demo"), std::string::npos) << r.out;
}

TEST_F(GameBinary, ABadCommandLineExitsWithTwo) {
    for (const char* args : {"--asset-dir", "--frobnicate", "--seed many"}) {
        Outcome r = Start(args);
        EXPECT_EQ(r.code, 2) << args << "\n" << r.out;
    }
}

}  // namespace
}  // namespace tw
