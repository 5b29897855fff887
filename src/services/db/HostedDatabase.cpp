/*
 * Runs the main thread's half of the database. Operations are checked here, numbered and queued in
 * the mailbox as commands, and the client is woken to carry them out; Pump later takes the
 * client's log lines and events from the same mailbox and calls the subscribers. The mutex is held
 * only to move data in or out, never while a callback or the log sink runs, since either may come
 * back into the store. After Shutdown there is no client, and further commands are dropped.
 */
#include "services/db/HostedDatabase.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "engine/db/DbTree.h"
#include "services/db/HostedClient.h"
#include "services/db/HostedWire.h"
#include "services/http/HttpTransport.h"

namespace tw {

using hosted::Command;
using hosted::Pending;
using hosted::Shown;

// The backend the references use, on the main thread.
class HostedDatabase::Store final : public DatabaseBackend {
public:
    Store(HostedDatabaseOptions options, LogSink log, PushIdGenerator pushIds)
        : log_(std::move(log)),
          pushIds_(std::move(pushIds)),
          signsIn_(!options.apiKey.empty()),
          mailbox_(std::make_shared<hosted::Mailbox>()) {
        // The initialiser list has already looked at the API key, so the options can be moved away
        // below.
        if (!options.transport) options.transport = PlatformHttpTransport();
        client_ = std::make_unique<hosted::Client>(std::move(options), mailbox_);
    }

    ~Store() override { Shutdown(); }

    // May run twice, from the database's destructor and from the store's own; the null client ends
    // the second call. The client goes first, so that lines it logged up to its end are still
    // flushed.
    void Shutdown() {
        if (!client_) return;
        client_.reset();
        FlushLogs();
    }

    void Write(const std::string& path, const std::string& text) override {
        const db::Path segments = db::SplitPath(path);
        std::string problem;
        nlohmann::json value;
        if (!db::ValidPath(segments, problem)) problem = "the path has " + problem;
        else if (!db::ParseValue(text, value, problem)) problem = "the value is " + problem;
        if (!problem.empty()) {
            Say("database: the write to " + Shown(segments) + " was refused: " + problem);
            return;
        }
        Command c;
        c.kind = Command::Kind::Write;
        c.path = path;
        c.json = text;
        Send(std::move(c));
    }

    std::uint64_t Subscribe(const QueryParams& query, std::function<void(const DatabaseEvent&)> onEvent) override {
        const std::uint64_t id = nextId_++;
        // Registered before the query is checked, so that the error event for a bad query finds
        // its callback. That error waits for Pump; the callback never runs inside Subscribe.
        subscriptions_[id].onEvent = std::make_shared<std::function<void(const DatabaseEvent&)>>(std::move(onEvent));
        const db::Path path = db::SplitPath(query.path);
        const db::Path orderBy = db::SplitPath(query.orderByChild);
        std::string problem;
        if (!db::ValidPath(path, problem)) problem = "the path has " + problem;
        else if (query.ordered && orderBy.empty()) problem = "OrderByChild needs a child's name";
        else if (!db::ValidPath(orderBy, problem)) problem = "the ordering child has " + problem;
        else if (query.limited && query.limitToFirst == 0) problem = "LimitToFirst needs at least 1";
        if (!problem.empty()) {
            Pending p;
            p.id = id;
            p.event.error = Shown(path) + ": " + problem;
            std::lock_guard lock(mailbox_->mutex);
            mailbox_->events.push_back(std::move(p));
            return id;
        }
        Command c;
        c.kind = Command::Kind::Subscribe;
        c.id = id;
        c.query = query;
        Send(std::move(c));
        return id;
    }

    void Unsubscribe(std::uint64_t id) override {
        if (!subscriptions_.erase(id)) return;
        {
            // The block releases the mutex before Send locks it again; std::mutex is not
            // recursive. An event the client queues after this is skipped by Pump, which no longer
            // finds the id.
            std::lock_guard lock(mailbox_->mutex);
            auto& events = mailbox_->events;
            events.erase(std::remove_if(events.begin(), events.end(), [id](const Pending& p) { return p.id == id; }),
                         events.end());
        }
        Command c;
        c.kind = Command::Kind::Unsubscribe;
        c.id = id;
        Send(std::move(c));
    }

    std::string NewPushKey() override { return pushIds_.Next(); }

    // With sign-in this is the account's id, which is empty until the sign-in has succeeded.
    std::string NewOwnKey() override { return signsIn_ ? accountId() : NewPushKey(); }
    bool OwnKeyIsAccount() const override { return signsIn_; }

    std::string accountId() const {
        std::lock_guard lock(mailbox_->mutex);
        return mailbox_->uid;
    }

    void Pump() {
        FlushLogs();
        std::deque<Pending> batch;
        {
            std::lock_guard lock(mailbox_->mutex);
            // Taking the whole queue lets callbacks write, subscribe or unsubscribe without a
            // deadlock. Events that arrive meanwhile wait for the next Pump.
            batch.swap(mailbox_->events);
        }
        for (auto& p : batch) {
            if (!client_) break;  // the database was destroyed by a callback
            auto it = subscriptions_.find(p.id);
            if (it == subscriptions_.end()) continue;  // cancelled, perhaps by an earlier callback
            Deliver(it->second, p);
        }
    }

private:
    // The digest means something only while `delivered` is true.
    struct Subscription {
        std::shared_ptr<std::function<void(const DatabaseEvent&)>> onEvent;
        bool delivered = false;
        std::string digest;
    };

    // Drops a value equal to the last one delivered. The sequence A, A, B calls back twice, but A,
    // error, A calls back three times, because the error clears `delivered`.
    void Deliver(Subscription& sub, Pending& p) {
        if (p.event.failed()) {
            sub.delivered = false;  // the next value is news again
        } else {
            if (sub.delivered && sub.digest == p.digest) return;
            sub.delivered = true;
            sub.digest = std::move(p.digest);
        }
        auto onEvent = sub.onEvent;  // stays alive if the callback cancels its own subscription
        // The callback may erase its subscription, so `sub` must not be used from here on. An
        // exception is logged and stops here, so the rest of the batch is still delivered.
        try {
            if (*onEvent) (*onEvent)(p.event);
        } catch (const std::exception& e) {
            Say(std::string("database: a subscription's callback threw: ") + e.what());
        } catch (...) {
            Say("database: a subscription's callback threw");
        }
    }

    void Send(Command c) {
        if (!client_) return;
        // Writes and subscriptions share one sequence, which lets a stream tell whether it was
        // asked for before or after a pending write.
        c.seq = nextSeq_++;
        {
            std::lock_guard lock(mailbox_->mutex);
            mailbox_->commands.push_back(std::move(c));
        }
        client_->Wake();
    }

    void Say(const std::string& line) {
        if (log_) log_(line);
    }

    void FlushLogs() {
        std::vector<std::string> lines;
        {
            std::lock_guard lock(mailbox_->mutex);
            lines.swap(mailbox_->logs);
        }
        for (const auto& line : lines) Say(line);
    }

    LogSink log_;
    PushIdGenerator pushIds_;
    bool signsIn_ = false;
    std::shared_ptr<hosted::Mailbox> mailbox_;
    std::unique_ptr<hosted::Client> client_;
    std::map<std::uint64_t, Subscription> subscriptions_;
    std::uint64_t nextId_ = 1;
    std::uint64_t nextSeq_ = 1;
};

HostedDatabase::HostedDatabase(HostedDatabaseOptions options, LogSink log, PushIdGenerator pushIds)
    : store_(std::make_shared<Store>(std::move(options), std::move(log), std::move(pushIds))) {}

// References are handed the store as well and may outlive this object, so it is stopped
// explicitly.
HostedDatabase::~HostedDatabase() { store_->Shutdown(); }

DatabaseReference HostedDatabase::RootReference() { return DatabaseReference(store_, ""); }

void HostedDatabase::Pump() {
    const auto keep = store_;  // a callback may destroy this database; the store lives until Pump returns
    keep->Pump();
}

std::string HostedDatabase::accountId() const { return store_->accountId(); }

}  // namespace tw
