#pragma once
// The leaderboard's database for a launch, as the build's settings choose it: without a
// database URL the embedded store in the data folder, with one a client of that server
// (the hosted database or a twirlaxy-db on the LAN), its sign-in kept in the data folder.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Database.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace tw {

// `errors` gets the embedded store's problems (a damaged file, a refused write); `notes`
// the client's (a write the server refused, a stream reopened), which the game's own
// error events already report where they matter.
std::unique_ptr<RealtimeDatabase> MakeLeaderboardDatabase(const BuildSettings& settings,
                                                          const std::filesystem::path& dataDir, LogSink errors,
                                                          LogSink notes);

// The file beside the preferences where the database's sign-in is kept between launches.
inline constexpr const char* kDatabaseAccountFile = "database-account.json";

// `--database-url URL` on the command line: a server of our own (twirlaxy-db) answers the
// sign-in calls at the same address, and takes any key unless it was started with one.
void PointAtDatabaseServer(BuildSettings& settings, const std::string& url);

}  // namespace tw
