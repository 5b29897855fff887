#pragma once
// What the parts of the hosted database client share. The mailbox is the one thing the
// main thread and the transport's thread both touch (under its mutex); the context is
// what the parts on the transport's thread (HostedAuth, HostedWrites, HostedStreams) have
// in common: the options, the session, the log, backoff and the next time to look again.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/Database.h"
#include "services/db/HostedDatabase.h"
#include "services/http/HttpTransport.h"
#include "services/http/Secrets.h"

namespace tw::hosted {

using Clock = std::chrono::steady_clock;

// An event for one subscription, on its way to the main thread.
struct Pending {
    std::uint64_t id = 0;
    DatabaseEvent event;
    std::string digest;  // of a value: equal digests are equal results
};

// An operation of the main thread, on its way to the transport's thread.
struct Command {
    enum class Kind { Write, Subscribe, Unsubscribe } kind = Kind::Write;
    std::uint64_t seq = 0;  // operations keep their order
    std::uint64_t id = 0;   // a subscription's
    std::string path;
    std::string json;
    QueryParams query;
};

struct Mailbox {
    std::mutex mutex;
    std::deque<Command> commands;
    std::deque<Pending> events;
    std::vector<std::string> logs;
    std::string uid;
};

class Context {
public:
    Context(HostedDatabaseOptions options, std::shared_ptr<Mailbox> mailbox);

    const HostedDatabaseOptions& options() const { return options_; }
    Mailbox& mailbox() { return *mailbox_; }
    SecretMemory& secrets() { return secrets_; }

    // A request with the options' time limits.
    HttpRequest Request(std::string method, std::string url) const;
    // Sends through the session; after `done`, the client takes its next step.
    void Send(HttpRequest request, std::function<void(const HttpResponse&)> done);
    HttpSession::Id Stream(HttpRequest request, HttpSession::Chunk chunk, std::function<void(const HttpResponse&)> done);
    void Cancel(HttpSession::Id id);
    // The session and what follows each reply, set by the client that owns them.
    void Attach(HttpSession* session, std::function<void()> step);

    // A log line for the main thread, "database: …", free of secrets, and of control
    // characters and broken UTF-8 from whatever a server put into it (PeerText).
    void Log(const std::string& line);
    // The wait before the next attempt after `failures` failed ones: doubling from
    // reconnectMin to reconnectMax, with jitter.
    std::chrono::milliseconds Backoff(int failures);
    // Asks for the next step no later than `t`.
    void WakeAt(Clock::time_point t) { wakeAt_ = std::min(wakeAt_, t); }
    // Starts a step: the next one is due by `latest` unless a part asks sooner.
    void StartStep(Clock::time_point latest) { wakeAt_ = latest; }
    Clock::time_point wakeAt() const { return wakeAt_; }

private:
    HttpSession::Done Then(std::function<void(const HttpResponse&)> done);

    HostedDatabaseOptions options_;
    std::shared_ptr<Mailbox> mailbox_;
    SecretMemory secrets_;
    std::mt19937_64 random_;
    HttpSession* session_ = nullptr;
    std::function<void()> step_;
    Clock::time_point wakeAt_{};
};

}  // namespace tw::hosted
