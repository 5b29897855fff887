/*
 * Copies compile-time macros into plain structs and prints them as text with known kinds of
 * secrets hidden. The two FromBuild() functions fill the structs, and DescribeBuild() writes them
 * out line by line, sending page and service addresses through ShownUrl(). That function rebuilds
 * an address in pieces: the part before the query, the parameters one at a time, then the
 * fragment.
 */
#include "app/BuildSettings.h"

#include "BuildSettingsValues.h"

namespace tw {

BuildSettings BuildSettings::FromBuild() {
    BuildSettings s;
    s.appId = TW_SETTING_APP_ID;
    s.storePage = TW_SETTING_STORE_PAGE;
    s.developerPage = TW_SETTING_DEVELOPER_PAGE;
    s.privacyPage = TW_SETTING_PRIVACY_PAGE;
    s.probeUrl = TW_SETTING_PROBE_URL;
    s.databaseUrl = TW_SETTING_DATABASE_URL;
    s.databaseApiKey = TW_SETTING_DATABASE_API_KEY;
    s.identityUrl = TW_SETTING_IDENTITY_URL;
    s.tokenUrl = TW_SETTING_TOKEN_URL;
    s.adAppId = TW_SETTING_AD_APP_ID;
    s.bannerAdId = TW_SETTING_BANNER_AD_ID;
    s.interstitialAdId = TW_SETTING_INTERSTITIAL_AD_ID;
    s.rewardedAdId = TW_SETTING_REWARDED_AD_ID;
    s.physicsStep = static_cast<float>(TW_SETTING_PHYSICS_STEP);
    s.httpConnectTimeoutMs = TW_SETTING_HTTP_CONNECT_TIMEOUT_MS;
    s.httpTimeoutMs = TW_SETTING_HTTP_TIMEOUT_MS;
    return s;
}

}  // namespace tw

#include <algorithm>
#include <cctype>
#include <sstream>

#include "BuildInfoValues.h"

namespace tw {

namespace {

// Whether a query parameter's name says its value is a secret (?auth=..., ?key=...).
bool SecretName(std::string name) {
    // std::tolower is undefined for negative values, so the lambda takes an unsigned char.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // A word counts anywhere in the name: access_token matches, and so does design, because it
    // contains sig.
    for (const char* word : {"key", "auth", "token", "secret", "pass", "sig"})
        if (name.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string ShownUrl(const std::string& url) {
    // find() gives npos, the largest size_t, for a missing character, and min() turns that into
    // the end of the text. A '?' after the '#' belongs to the fragment, so there is then no query.
    const std::size_t fragmentAt = std::min(url.find('#'), url.size());
    const std::size_t queryAt = std::min(url.find('?'), fragmentAt);
    std::string out = url.substr(0, queryAt);
    // user:password@host: the password goes.
    const std::size_t scheme = out.find("://");
    const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    // The backward search starts at the first '/' after the host start, so an '@' in the path does
    // not count. In bob:pw@host/a the colon is at 3 and the '@' at 6, so the two characters from 4
    // on are replaced and the user name stays.
    const std::size_t at = out.rfind('@', std::min(out.find('/', hostStart), out.size()));
    if (at != std::string::npos && at >= hostStart) {
        const std::size_t colon = out.find(':', hostStart);
        if (colon < at) out.replace(colon + 1, at - colon - 1, "(hidden)");
    }
    // ?name=value&...: the values of secret names go.
    if (queryAt < fragmentAt) {
        const std::string query = url.substr(queryAt + 1, fragmentAt - queryAt - 1);
        char separator = '?';
        // The <= lets an empty last piece through: the query a=1& has size 4, and the turn with
        // from at 4 puts the closing '&' back.
        for (std::size_t from = 0; from <= query.size();) {
            const std::size_t to = std::min(query.find('&', from), query.size());
            std::string part = query.substr(from, to - from);
            const std::size_t eq = part.find('=');
            if (eq != std::string::npos && SecretName(part.substr(0, eq))) part = part.substr(0, eq + 1) + "(hidden)";
            out += separator + part;
            separator = '&';
            from = to + 1;
        }
    }
    return out + url.substr(fragmentAt);
}

BuildInfo BuildInfo::FromBuild() {
    BuildInfo b;
    b.version = TW_BUILD_VERSION;
    b.buildType = TW_BUILD_TYPE;
    b.compiler = TW_BUILD_COMPILER;
    b.sanitizers = TW_BUILD_SANITIZERS;
    b.warningsAsErrors = TW_BUILD_WARNINGS_AS_ERRORS != 0;
    return b;
}

std::string DescribeBuild(const BuildInfo& info, const BuildSettings& s) {
    std::string out;
    auto line = [&out](const std::string& name, const std::string& value) {
        out += name + ": " + (value.empty() ? "(none)" : value) + "\n";
    };
    line("build type", info.buildType);
    line("compiler", info.compiler);
    line("sanitizers", info.sanitizers);
    line("warnings as errors", info.warningsAsErrors ? "on" : "off");
    line("app id", s.appId);
    line("store page", ShownUrl(s.storePage));
    line("developer page", ShownUrl(s.developerPage));
    line("privacy page", ShownUrl(s.privacyPage));
    line("connectivity probe", ShownUrl(s.probeUrl));
    line("leaderboard database",
         s.databaseUrl.empty() ? "the embedded one, in the player's data folder" : ShownUrl(s.databaseUrl));
    line("database sign-in key", s.databaseApiKey.empty() ? "none" : "set (not shown)");
    line("sign-in service", ShownUrl(s.identityUrl));
    line("token service", ShownUrl(s.tokenUrl));
    line("ad app id", s.adAppId);
    line("banner ad unit", s.bannerAdId);
    line("interstitial ad unit", s.interstitialAdId);
    line("rewarded video game id", s.rewardedAdId);
    // A stream prints 0.02 as it stands, where std::to_string would give 0.020000.
    std::ostringstream step;
    step << s.physicsStep << " s";
    line("physics step", step.str());
    line("web request limits",
         std::to_string(s.httpConnectTimeoutMs) + " ms to connect, " + std::to_string(s.httpTimeoutMs) + " ms in all");
    return out;
}

}  // namespace tw
