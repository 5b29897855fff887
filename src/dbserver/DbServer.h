#pragma once
// The LAN database server: the realtime database's REST and event-stream protocol, and
// the identity service's sign-up and token refresh, served from an embedded store for a
// household or a classroom. See docs/ARCHITECTURE.md, "LAN database server".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Log.h"

namespace tw {

struct DbServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;                                // 0: a free port
    std::filesystem::path dataDir;               // created if missing
    std::string rulesJson;                       // the rules document's text; empty: the shipped default rules
    std::string apiKey;                          // empty: any non-empty `key` is accepted on identity calls
    std::chrono::milliseconds keepAlive{30000};  // event-stream keep-alive period
    std::chrono::seconds tokenLifetime{3600};    // idToken lifetime
    LogSink log;                                 // one line per notable event (never a token)
    // Milliseconds since 1970 for tokens and the rules' `now`; empty: the system clock. An
    // open event stream looks at it at least once per keep-alive period.
    std::function<std::int64_t()> clock;
    // The web pages' origins ("http://127.0.0.1:8080") granted cross-origin requests from a
    // browser; "*" grants any. Empty: none, and no CORS headers at all.
    std::vector<std::string> allowedOrigins;
};

class DbServer {
public:
    explicit DbServer(DbServerOptions options);
    ~DbServer();  // stops, closes streams, joins threads
    DbServer(const DbServer&) = delete;
    DbServer& operator=(const DbServer&) = delete;

    // Binds and starts serving; false with `error` set when it can't (bad rules: the error names the
    // rule's path and what is wrong; an allowed origin that is not one, named; port taken; data
    // dir not writable).
    bool Start(std::string& error);
    void Stop();              // idempotent; open event streams end promptly
    int port() const;         // the bound port after Start
    std::string url() const;  // "http://127.0.0.1:PORT"

    // The rules the server uses when it is given none (the text of database.rules.json).
    static const char* DefaultRules();
    // Whether `origin` may be one of DbServerOptions::allowedOrigins; false with `problem` saying
    // why not ("has a path, a query or a fragment", ...).
    static bool ValidOrigin(const std::string& origin, std::string& problem);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tw
