#pragma once
// The build's settings (CMake cache variables, see cmake/Settings.cmake); the struct
// itself lives in platform/Settings.h so that the game can read it. And how the binary
// itself was built, for `twirlaxy --version`.
#include <string>

#include "platform/Settings.h"

namespace tw {

struct BuildInfo {
    std::string version;     // project(VERSION) in CMakeLists.txt
    std::string buildType;   // CMAKE_BUILD_TYPE
    std::string compiler;    // id and version
    std::string sanitizers;  // "off", or the ones compiled in
    bool warningsAsErrors = false;

    static BuildInfo FromBuild();
};

// The build and its settings as "name: value" lines, as --version prints them. Keys are
// never written out: a key shows only whether there is one, and addresses go through
// ShownUrl.
std::string DescribeBuild(const BuildInfo& info, const BuildSettings& settings);

// An address as it may be shown: a password in it ("user:password@host") and the values of
// query parameters named for secrets (key, auth, token, secret, pass, sig) become "(hidden)".
std::string ShownUrl(const std::string& url);

}  // namespace tw
