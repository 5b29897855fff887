/*
 * Picks the leaderboard's store from the build settings, a local SQLite file when the database URL
 * is empty and a network client otherwise, behind one interface; the settings must be rewritten
 * for another server before the store is made from them.
 */
#include "app/LeaderboardDatabase.h"

#include "engine/db/EmbeddedDatabase.h"
#include "services/db/HostedDatabase.h"

namespace tw {

std::unique_ptr<RealtimeDatabase> MakeLeaderboardDatabase(const BuildSettings& settings,
                                                          const std::filesystem::path& dataDir, LogSink errors,
                                                          LogSink notes) {
    if (settings.databaseUrl.empty())
        return std::make_unique<EmbeddedDatabase>(dataDir / "realtime.sqlite", std::move(errors),
                                                  std::vector<DatabaseIndex>{{"users", "s"}});
    HostedDatabaseOptions o;
    o.databaseUrl = settings.databaseUrl;
    o.apiKey = settings.databaseApiKey;
    o.identityUrl = settings.identityUrl;
    o.tokenUrl = settings.tokenUrl;
    o.accountFile = dataDir / kDatabaseAccountFile;
    o.connectTimeoutMs = settings.httpConnectTimeoutMs;
    o.requestTimeoutMs = settings.httpTimeoutMs;
    return std::make_unique<HostedDatabase>(std::move(o), std::move(notes));
}

void PointAtDatabaseServer(BuildSettings& settings, const std::string& url) {
    // Trailing slashes go, so "base//" becomes "base". A URL made of slashes alone ends up empty,
    // which makes MakeLeaderboardDatabase choose the embedded store.
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    settings.databaseUrl = base;
    settings.identityUrl = base;
    settings.tokenUrl = base;
    // A key already in the settings is kept.
    if (settings.databaseApiKey.empty()) settings.databaseApiKey = "twirlaxy-lan";
}

}  // namespace tw
