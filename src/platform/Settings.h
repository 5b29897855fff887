#pragma once
// Outside addresses and identifiers, fixed when the game is built. The game reads
// them through Engine::settings(); tests and the harness may pass their own.
#include <string>

namespace tw {

struct BuildSettings {
    std::string appId;
    std::string storePage;
    std::string developerPage;
    std::string privacyPage;
    std::string probeUrl;
    std::string databaseUrl;   // empty: the embedded local database
    std::string bannerAdId;
    std::string rewardedAdId;
    float physicsStep = 0.02f;

    // The values this binary was built with (defined by the app, from the CMake cache).
    static BuildSettings FromBuild();
};

} // namespace tw
