#pragma once
// A throwaway asset folder for content tests: files written into it, and
// optionally every file of another asset folder linked in first, so a test can
// run the game's own scenes with one template broken or missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "app/Harness.h"
#include "platform/Registry.h"

namespace tw::test {

// The game's own asset folder, as the tests see it.
inline std::filesystem::path GameAssetDir() { return std::filesystem::path(TW_TEST_DATA_DIR) / ".." / ".." / "assets"; }

class ScratchAssets {
public:
    // `base`: an asset folder whose files are linked in (none when empty).
    explicit ScratchAssets(const std::filesystem::path& base = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-content-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
        dir_ = pattern;
        for (const char* kind : {"scenes", "templates", "audio"}) std::filesystem::create_directories(dir_ / kind);
        if (base.empty()) return;
        for (auto& e : std::filesystem::recursive_directory_iterator(base)) {
            auto rel = std::filesystem::relative(e.path(), base);
            if (e.is_directory()) std::filesystem::create_directories(dir_ / rel);
            else std::filesystem::create_symlink(std::filesystem::absolute(e.path()), dir_ / rel);
        }
    }
    ~ScratchAssets() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScratchAssets(const ScratchAssets&) = delete;
    ScratchAssets& operator=(const ScratchAssets&) = delete;

    // Writes (or replaces) a file, "templates/Effects/X.json".
    void Write(const std::string& rel, const std::string& text) const {
        Remove(rel);
        std::filesystem::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel, std::ios::binary) << text;
    }
    void Remove(const std::string& rel) const {
        std::error_code ec;
        std::filesystem::remove(dir_ / rel, ec);
    }
    const std::filesystem::path& dir() const { return dir_; }
    std::string Path(const std::string& rel) const { return (dir_ / rel).string(); }

    HarnessOptions Options(std::function<void(ComponentRegistry&)> extra = {}) const {
        HarnessOptions o;
        o.assetDir = dir_;
        o.extraComponents = std::move(extra);
        return o;
    }

private:
    std::filesystem::path dir_;
};

// Text nested `depth` levels deep: "[[[...]]]", or {"a":{"a":...}} for objects,
// with `inner` at the bottom.
inline std::string Nested(size_t depth, const std::string& inner = "0", bool objects = false) {
    std::string s;
    s.reserve(depth * 6 + inner.size());
    for (size_t i = 0; i < depth; ++i) s += objects ? "{\"a\":" : "[";
    s += inner;
    s.append(depth, objects ? '}' : ']');
    return s;
}

}  // namespace tw::test
