#pragma once
// The hosted realtime database, reached over its public REST protocol through an HTTP
// transport (the process's shared libcurl one unless the options name another).
//
// Writes are PUTs of the raw JSON to "<url>/<path>.json"; a subscription is a GET of the
// query with "Accept: text/event-stream", whose stream of put / patch events keeps a copy
// of the query's result here. The result is ordered here too (the tree's rules in
// engine/db/DbTree), so the server's order of an object's members does not matter.
//
// Everything that touches the network runs on the transport's thread; the main thread
// never waits for it. Events and the client's log lines are handed over
// only by Pump(), on the thread that calls it, in the order they happened; several changes
// of one query between two Pumps become one event, and a value equal to the last one
// delivered is not delivered again. Operations keep their order: a subscription made
// after a write opens its stream only once that write has finished.
//
// With an API key the database signs in anonymously on that thread, at once: with the
// refresh token kept in `accountFile` when there is one, else as a new account. Writes and
// streams wait for the sign-in; the id token is refreshed before it expires and whenever
// the server says it has. Tokens, refresh tokens and the key never reach the log, and what
// a server says reaches the log and the game's error events only through PeerText.
//
// Errors that reach the game as error events: a query the server refuses (HTTP 400, for
// instance a missing index; 401; 403), a `cancel` from the server, a sign-in that fails,
// and a transport failure before the query's first value (the client keeps retrying and
// delivers the value once it connects). A stream that drops after it gave a value, a
// truncated or malformed one, or one silent for `streamIdle` is reopened with backoff and
// only logged.
//
// The parts: this class and its Store are the main thread's side; hosted::Client
// (HostedClient.h) runs the rest on the transport's thread, with hosted::Auth for the
// account, hosted::Writes and hosted::Streams, over the mailbox of HostedContext.h.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/db/PushId.h"
#include "platform/Database.h"
#include "platform/Log.h"
#include "services/http/HttpTransport.h"

namespace tw {

struct HostedDatabaseOptions {
    std::string databaseUrl;            // "https://<name>.firebaseio.com" or "http://127.0.0.1:PORT"
    std::string apiKey;                 // empty: no sign-in, no auth, push keys for new records
    std::string identityUrl;            // base of POST /v1/accounts:signUp?key=K
    std::string tokenUrl;               // base of POST /v1/token?key=K
    std::filesystem::path accountFile;  // the account's refresh token between launches (mode 0600); empty: not kept
    long connectTimeoutMs = 10000, requestTimeoutMs = 30000;
    std::chrono::milliseconds reconnectMin{500}, reconnectMax{30000};  // backoff of streams and sign-in
    std::chrono::milliseconds streamIdle{90000};  // nothing received for this long: the stream is reopened
    std::shared_ptr<HttpTransport> transport;     // empty: the process's shared one (PlatformHttpTransport)
};

class HostedDatabase final : public RealtimeDatabase {
public:
    using Log = LogSink;  // the name the tests know it by

    HostedDatabase(HostedDatabaseOptions options, LogSink log, PushIdGenerator pushIds = {});
    // Stops at once; transfers in flight are dropped, never waited for.
    ~HostedDatabase() override;
    HostedDatabase(const HostedDatabase&) = delete;
    HostedDatabase& operator=(const HostedDatabase&) = delete;

    DatabaseReference RootReference() override;
    void Pump() override;

    // The signed-in account's id, "" until signed in (and always without an API key).
    std::string accountId() const;

    class Store;

private:
    std::shared_ptr<Store> store_;
};

// A transfer's failure as the game and the log are told it, without the time it took
// ("… after 2 ms: …", "… after 3001 milliseconds"): the same failure again reads the same,
// so it is no news, however long the attempt took.
std::string WithoutElapsedTime(std::string text);

}  // namespace tw
