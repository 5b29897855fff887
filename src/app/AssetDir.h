#pragma once
// Where the game reads its content (scenes, templates, sprites, sounds, the demo) from.
//
// In this order:
//   1. the folder given on the command line (--asset-dir); when one is given, no other is
//      looked at, and it must be a folder;
//   2. the folder an installed or unpacked game keeps beside its binary:
//      <the binary's folder>/../share/twirlaxy3d (TW_DATA_FROM_BIN, from the install layout);
//   3. the source tree's assets/, for a binary run where it was built.
// The binary's own folder comes from /proc/self/exe, so a moved install or an unpacked
// bundle finds its own content wherever it is.
#include <filesystem>
#include <string>
#include <vector>

namespace tw {

enum class AssetSource { None, CommandLine, BesideBinary, BuildTree };

struct AssetDirChoice {
    // The folder chosen; when none was, the one given with --asset-dir (else empty).
    std::filesystem::path dir;
    AssetSource source = AssetSource::None;
    std::vector<std::filesystem::path> tried;  // every folder looked at, in order
    explicit operator bool() const { return source != AssetSource::None; }
    // One line for the player: the folder and why it was chosen, or why none was.
    std::string Describe() const;
};

// The choice for a binary at `executable` (empty: none known, step 2 is skipped) whose
// source tree's assets are `buildTree` (empty: none).
AssetDirChoice ChooseAssetDir(const std::filesystem::path& given, const std::filesystem::path& executable,
                              const std::filesystem::path& buildTree);
// The same for this process: /proc/self/exe and the build tree it was compiled in.
AssetDirChoice ChooseAssetDir(const std::filesystem::path& given = {});

// The folder a harness or a window uses when it is given none: this process's choice, or
// the build tree's path when nothing was found (so that the first load names it).
std::filesystem::path DefaultAssetDir();

}  // namespace tw
