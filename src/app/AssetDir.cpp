/*
 * Picks the content folder by testing candidate paths in order, recording each one tried so that a
 * failed search can still be explained. The three-argument overload does the work from the paths
 * it is handed; the shorter one supplies this process's own. Describe turns the recorded result
 * into a message.
 */
#include "app/AssetDir.h"

#include <system_error>

#include "InstallLayout.h"

namespace tw {

namespace {

bool IsFolder(const std::filesystem::path& p) {
    // With an error code passed in, a path that can't be examined gives false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

}  // namespace

std::string AssetDirChoice::Describe() const {
    switch (source) {
    case AssetSource::CommandLine: return dir.string() + " (given with --asset-dir)";
    case AssetSource::BesideBinary: return dir.string() + " (installed with the binary)";
    case AssetSource::BuildTree: return dir.string() + " (the source tree's)";
    case AssetSource::None: break;
    }
    // ChooseAssetDir leaves dir set without a source only when a given folder failed the test.
    if (!dir.empty()) return "the asset folder " + dir.string() + " given with --asset-dir is not a folder";
    std::string text = "no asset folder found (looked in";
    // Two tried folders a and b read "(looked in a, b)".
    for (std::size_t i = 0; i < tried.size(); ++i) text += (i ? ", " : " ") + tried[i].string();
    if (tried.empty()) text += " nothing";
    return text + "); give one with --asset-dir";
}

AssetDirChoice ChooseAssetDir(const std::filesystem::path& given, const std::filesystem::path& executable,
                              const std::filesystem::path& buildTree) {
    AssetDirChoice choice;
    if (!given.empty()) {
        // Asked for by name: that folder or none, never a silent fallback to another.
        choice.tried.push_back(given);
        // Set before the test, so that Describe can name the folder on failure.
        choice.dir = given;
        if (IsFolder(given)) choice.source = AssetSource::CommandLine;
        return choice;
    }
    const std::pair<std::filesystem::path, AssetSource> candidates[] = {
        {executable.empty() ? std::filesystem::path() : DataFolderBeside(executable), AssetSource::BesideBinary},
        {buildTree, AssetSource::BuildTree},
    };
    for (const auto& [dir, source] : candidates) {
        // An unknown candidate is skipped before it reaches tried.
        if (dir.empty()) continue;
        choice.tried.push_back(dir);
        if (IsFolder(dir)) {
            choice.dir = dir;
            choice.source = source;
            return choice;
        }
    }
    return choice;
}

AssetDirChoice ChooseAssetDir(const std::filesystem::path& given) {
    return ChooseAssetDir(given, ThisExecutable(), TW_BUILD_TREE_ASSETS);
}

std::filesystem::path DefaultAssetDir() {
    AssetDirChoice choice = ChooseAssetDir();
    return choice ? choice.dir : std::filesystem::path(TW_BUILD_TREE_ASSETS);
}

}  // namespace tw
