#include "backends/headless/ScriptedDatabase.h"

#include <algorithm>
#include <vector>

namespace tw {

class ScriptedDatabase::Proxy final : public DatabaseBackend {
public:
    Proxy(RealtimeDatabase& inner, LogSink log) : inner_(inner), log_(std::move(log)) {}

    void Write(const std::string& path, const std::string& json) override {
        if (offline_) {
            if (log_) log_("database offline: the write to '/" + path + "' is dropped");
            return;
        }
        inner_.RootReference().Child(path).SetRawJsonValue(json);
    }

    std::uint64_t Subscribe(const QueryParams& query, std::function<void(const DatabaseEvent&)> onEvent) override {
        const std::uint64_t id = nextId_++;
        Entry& e = entries_[id];
        e.query = query;
        e.onEvent = std::make_shared<std::function<void(const DatabaseEvent&)>>(std::move(onEvent));
        if (offline_) e.pendingError = kOfflineError;
        else Connect(id, e);
        return id;
    }

    void Unsubscribe(std::uint64_t id) override { entries_.erase(id); }
    std::string NewPushKey() override { return inner_.RootReference().Push().key(); }
    std::string NewOwnKey() override { return inner_.RootReference().PushOwn().key(); }
    bool OwnKeyIsAccount() const override { return inner_.RootReference().OwnKeyIsAccount(); }

    void Pump() {
        // A failure asked for is the next event of every subscription: it goes first, and a
        // real event due in the same Pump is dropped (it waits for the next change).
        if (!pendingFail_.empty() && !entries_.empty()) {
            for (auto& [id, e] : entries_) e.pendingError = pendingFail_;
            pendingFail_.clear();
        }
        // Most frames have no error to tell: then there is no list to make.
        std::vector<std::uint64_t> ids;
        if (std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return !e.second.pendingError.empty(); }))
            for (auto& [id, e] : entries_) ids.push_back(id);
        for (std::uint64_t id : ids) {
            auto it = entries_.find(id);
            if (it == entries_.end() || it->second.pendingError.empty()) continue;  // cancelled, or nothing to say
            it->second.muted = true;
            DatabaseEvent event;
            event.error = std::move(it->second.pendingError);
            it->second.pendingError.clear();
            auto handler = it->second.onEvent;
            (*handler)(event);
        }
        // Real events go straight through as the store delivers them: no copy of a board.
        inner_.Pump();
        for (auto& [id, e] : entries_) e.muted = false;
    }

    void Fail(const std::string& message) { pendingFail_ = message; }

    void SetOffline(bool offline) {
        if (offline == offline_) return;
        offline_ = offline;
        for (auto& [id, e] : entries_) {
            if (offline) {
                e.inner.Cancel();
                e.pendingError = kOfflineError;
            } else {
                Connect(id, e);  // back online: the current value comes again
            }
        }
    }
    bool offline() const { return offline_; }
    std::size_t count() const { return entries_.size(); }

private:
    struct Entry {
        QueryParams query;
        std::shared_ptr<std::function<void(const DatabaseEvent&)>> onEvent;
        ValueSubscription inner;
        std::string pendingError;
        bool muted = false;  // an error went this Pump: the real event of the same Pump is dropped
    };

    void Connect(std::uint64_t id, Entry& e) {
        DatabaseReference at = inner_.RootReference().Child(e.query.path);
        auto deliver = [this, id](const DatabaseEvent& event) {
            auto it = entries_.find(id);
            if (it == entries_.end() || it->second.muted) return;
            auto handler = it->second.onEvent;  // the handler may cancel its own subscription
            (*handler)(event);
        };
        // Queries reach a backend only through OrderByChild: every one is ordered.
        Query q = at.OrderByChild(e.query.orderByChild);
        if (e.query.limited) q = q.LimitToFirst(e.query.limitToFirst);
        e.inner = q.ValueChanged(deliver);
    }

    RealtimeDatabase& inner_;
    LogSink log_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t nextId_ = 1;
    std::string pendingFail_;
    bool offline_ = false;
};

ScriptedDatabase::ScriptedDatabase(RealtimeDatabase& inner, LogSink log)
    : proxy_(std::make_shared<Proxy>(inner, std::move(log))) {}
ScriptedDatabase::~ScriptedDatabase() = default;

DatabaseReference ScriptedDatabase::RootReference() { return DatabaseReference(proxy_, ""); }
void ScriptedDatabase::Pump() { proxy_->Pump(); }
void ScriptedDatabase::Fail(const std::string& message) { proxy_->Fail(message); }
void ScriptedDatabase::SetOffline(bool offline) { proxy_->SetOffline(offline); }
bool ScriptedDatabase::offline() const { return proxy_->offline(); }
std::size_t ScriptedDatabase::subscriptions() const { return proxy_->count(); }

}  // namespace tw
