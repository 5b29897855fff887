// Which content folder the game reads: the one given with --asset-dir (and then no other),
// else the one installed beside its binary, else the source tree's; and what the player
// is told when there is none.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "InstallLayout.h"
#include "app/AssetDir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// A root with an install (prefix/bin/twirlaxy and, if asked, its data folder), a source
// tree's assets (if asked), a folder and a plain file to give with --asset-dir.
class AssetDirs : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tw-assetdir-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "prefix" / "bin");
        std::ofstream(exe()) << "";
        fs::create_directories(root_ / "given");
        std::ofstream(root_ / "file") << "not a folder";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path exe() const { return root_ / "prefix" / "bin" / "twirlaxy"; }
    fs::path installed() const { return (exe().parent_path() / TW_DATA_FROM_BIN).lexically_normal(); }
    fs::path tree() const { return root_ / "src" / "assets"; }
    fs::path Path(const std::string& key) const {
        if (key == "installed") return installed();
        if (key == "tree") return tree();
        return key.empty() ? fs::path() : root_ / key;
    }

    fs::path root_;
};

TEST_F(AssetDirs, TheGivenFolderThenTheInstalledOneThenTheSourceTree) {
    struct Case {
        const char* what;
        const char* given;  // under the root; "" for none
        bool haveInstalled, haveTree;
        AssetSource source;
        const char* chosen;  // "installed", "tree", or under the root
        std::vector<std::string> tried;
    };
    const Case cases[] = {
        {"a given folder wins over both", "given", true, true, AssetSource::CommandLine, "given", {"given"}},
        {"a given folder that is missing is not replaced by another",
         "missing",
         true,
         true,
         AssetSource::None,
         "missing",
         {"missing"}},
        {"a given file is not a folder", "file", true, true, AssetSource::None, "file", {"file"}},
        {"the install beside the binary wins over the source tree",
         "",
         true,
         true,
         AssetSource::BesideBinary,
         "installed",
         {"installed"}},
        {"the source tree when nothing is installed",
         "",
         false,
         true,
         AssetSource::BuildTree,
         "tree",
         {"installed", "tree"}},
        {"nothing at all", "", false, false, AssetSource::None, "", {"installed", "tree"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "prefix" / "share");
        fs::remove_all(root_ / "src");
        if (c.haveInstalled) fs::create_directories(installed());
        if (c.haveTree) fs::create_directories(tree());

        const AssetDirChoice got = ChooseAssetDir(Path(c.given), exe(), tree());
        EXPECT_EQ(got.source, c.source);
        EXPECT_EQ(static_cast<bool>(got), c.source != AssetSource::None);
        EXPECT_EQ(got.dir, Path(c.chosen));
        std::vector<fs::path> tried;
        for (const std::string& k : c.tried) tried.push_back(Path(k));
        EXPECT_EQ(got.tried, tried);
    }
}

TEST_F(AssetDirs, WithoutAKnownBinaryOnlyTheSourceTreeIsLookedAt) {
    fs::create_directories(tree());
    const AssetDirChoice got = ChooseAssetDir({}, {}, tree());
    EXPECT_EQ(got.source, AssetSource::BuildTree);
    EXPECT_EQ(got.tried, std::vector<fs::path>{tree()});
}

TEST_F(AssetDirs, ThePlayerIsToldWhichFolderAndWhy) {
    fs::create_directories(installed());
    EXPECT_EQ(ChooseAssetDir({}, exe(), tree()).Describe(), installed().string() + " (installed with the binary)");
    EXPECT_EQ(ChooseAssetDir(root_ / "given", exe(), tree()).Describe(),
              (root_ / "given").string() + " (given with --asset-dir)");
    EXPECT_EQ(ChooseAssetDir(root_ / "missing", exe(), tree()).Describe(),
              "the asset folder " + (root_ / "missing").string() + " given with --asset-dir is not a folder");

    fs::remove_all(root_ / "prefix" / "share");
    const std::string none = ChooseAssetDir({}, exe(), tree()).Describe();
    EXPECT_NE(none.find("no asset folder found"), std::string::npos) << none;
    EXPECT_NE(none.find(installed().string()), std::string::npos) << none;
    EXPECT_NE(none.find(tree().string()), std::string::npos) << none;
    EXPECT_NE(none.find("--asset-dir"), std::string::npos) << none;
}

TEST(AssetDirOfThisProcess, IsTheSourceTreeForABinaryRunWhereItWasBuilt) {
    // The test binary sits in the build folder, where nothing is installed.
    const AssetDirChoice got = ChooseAssetDir();
    EXPECT_EQ(got.source, AssetSource::BuildTree);
    EXPECT_EQ(fs::weakly_canonical(got.dir), fs::weakly_canonical(TW_ASSET_DIR));
    EXPECT_EQ(DefaultAssetDir(), got.dir);
}

}  // namespace
}  // namespace tw
