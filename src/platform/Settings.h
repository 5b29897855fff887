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
    std::string databaseUrl;       // empty: the embedded local database
    std::string databaseApiKey;    // the identity service's public key; empty: no sign-in
    std::string identityUrl;       // base address of the anonymous sign-up call
    std::string tokenUrl;          // base address of the token refresh call
    std::string adAppId;           // the banner/interstitial service's app id
    std::string bannerAdId;        // the banner's unit id
    std::string interstitialAdId;  // the interstitial's unit id
    std::string rewardedAdId;      // the game id at the rewarded-video service
    float physicsStep = 0.02f;
    long httpConnectTimeoutMs = 10000;  // the platform's own limits on every web request
    long httpTimeoutMs = 30000;

    // The values this binary was built with (defined by the app, from the CMake cache).
    static BuildSettings FromBuild();
};

}  // namespace tw
