#pragma once
// The realtime database as the game sees it: one JSON tree whose nodes live at
// slash-separated paths ("users/<id>/s"). The game writes raw JSON to a path without
// waiting for the outcome, asks for the children of a node ordered by one of their own
// children with a limit, and subscribes to the value of such a query.
//
// Nothing here blocks or calls back on another thread: events are delivered only from
// `RealtimeDatabase::Pump()`, which the engine calls once a frame on the main thread.
// A subscription's first event comes at the next Pump after it was made, and a write
// reaches the subscriptions it concerns at the next Pump after the write.
//
// Values follow the hosted database's rules: a node is null (absent), a bool, a
// number, a string, or an object of children; there are no arrays and no empty
// objects. A whole number (JSON 3 or 3.0) reads as an integer, any other as a double.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tw {

// A leaf's value: null, bool, integer, double or string.
using DataValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

// One node of the tree as it was when the event was made: its key, and either a leaf
// value or its children (in key order, or in query order for a query's result).
class DataSnapshot {
public:
    enum class Type { Null, Bool, Integer, Double, String, Object };

    DataSnapshot() = default;
    DataSnapshot(std::string key, DataValue value) : key_(std::move(key)), value_(std::move(value)) {}
    // An object; with no children it is null, like an empty object in the database.
    DataSnapshot(std::string key, std::vector<DataSnapshot> children)
        : key_(std::move(key)), children_(std::move(children)) {}

    // The node's own key: the last segment of its path ("" for the root).
    const std::string& key() const { return key_; }
    bool exists() const { return type() != Type::Null; }
    Type type() const;

    // Readers: the value when the node holds that kind, else `fallback`. IntValue also
    // takes a double in range (truncated); DoubleValue also takes an integer.
    bool BoolValue(bool fallback = false) const;
    std::int64_t IntValue(std::int64_t fallback = 0) const;
    double DoubleValue(double fallback = 0.0) const;
    std::string StringValue(const std::string& fallback = {}) const;
    const DataValue& value() const { return value_; }

    const std::vector<DataSnapshot>& children() const { return children_; }
    std::size_t childrenCount() const { return children_.size(); }

    // The node at a slash-separated path below this one; a missing one does not exist
    // and has the path's last segment as its key.
    DataSnapshot Child(const std::string& path) const;
    bool HasChild(const std::string& path) const { return Child(path).exists(); }

    // The node as compact JSON ("null" when it does not exist), an object's keys sorted as text.
    std::string ToJson() const;

private:
    std::string key_;
    DataValue value_;
    std::vector<DataSnapshot> children_;
};

// What a subscription receives: either an error text (the query could not be read) or
// the node's snapshot, whose children are in the query's order.
struct DatabaseEvent {
    std::string error;
    DataSnapshot snapshot;

    bool failed() const { return !error.empty(); }
};

// What a query asks for. Without `ordered`, children come in key order.
struct QueryParams {
    std::string path;
    bool ordered = false;
    std::string orderByChild;  // a child name or a slash-separated path below each child
    bool limited = false;
    std::size_t limitToFirst = 0;
};

// What each database implementation provides to the references and queries below.
// The game never calls it directly.
class DatabaseBackend {
public:
    virtual ~DatabaseBackend() = default;
    // Replaces the node at `path` with `json`; the outcome goes to the implementation's log.
    virtual void Write(const std::string& path, const std::string& json) = 0;
    // Returns an id for Unsubscribe; `onEvent` is called only from Pump.
    virtual std::uint64_t Subscribe(const QueryParams& query, std::function<void(const DatabaseEvent&)> onEvent) = 0;
    virtual void Unsubscribe(std::uint64_t id) = 0;
    virtual std::string NewPushKey() = 0;
    // The key of the player's own child where each signed-in writer owns one: the account's
    // id, or "" while not signed in. A database without accounts gives a fresh push key.
    virtual std::string NewOwnKey() { return NewPushKey(); }
    // Whether writers sign in, so that the player's own key is the account's id (the same at
    // every call once signed in) and no other key of theirs may be written.
    virtual bool OwnKeyIsAccount() const { return false; }
};

// Keeps a subscription alive: destroying it (or Cancel) stops delivery at once, also
// from inside the subscription's own callback. Outliving the database is harmless.
class ValueSubscription {
public:
    ValueSubscription() = default;
    ValueSubscription(std::weak_ptr<DatabaseBackend> backend, std::uint64_t id)
        : backend_(std::move(backend)), id_(id) {}
    ValueSubscription(const ValueSubscription&) = delete;
    ValueSubscription& operator=(const ValueSubscription&) = delete;
    ValueSubscription(ValueSubscription&& other) noexcept : backend_(std::move(other.backend_)), id_(other.id_) {
        other.id_ = 0;
    }
    ValueSubscription& operator=(ValueSubscription&& other) noexcept {
        if (this != &other) {
            Cancel();
            backend_ = std::move(other.backend_);
            id_ = other.id_;
            other.id_ = 0;
        }
        return *this;
    }
    ~ValueSubscription() { Cancel(); }

    void Cancel() {
        if (id_ == 0) return;
        if (auto backend = backend_.lock()) backend->Unsubscribe(id_);
        id_ = 0;
        backend_.reset();
    }
    bool active() const { return id_ != 0 && !backend_.expired(); }

private:
    std::weak_ptr<DatabaseBackend> backend_;
    std::uint64_t id_ = 0;
};

class Query {
public:
    Query(std::weak_ptr<DatabaseBackend> backend, QueryParams params)
        : backend_(std::move(backend)), params_(std::move(params)) {}

    // The first `n` children in the query's order (n must be at least 1).
    Query LimitToFirst(std::size_t n) const {
        QueryParams params = params_;
        params.limited = true;
        params.limitToFirst = n;
        return Query(backend_, std::move(params));
    }

    // Delivers the query's value at the next Pump, then again whenever a write changes it.
    // A database that is gone gives an inactive subscription and no events.
    [[nodiscard]] ValueSubscription ValueChanged(std::function<void(const DatabaseEvent&)> onEvent) const {
        auto backend = backend_.lock();
        if (!backend) return {};
        return ValueSubscription(backend_, backend->Subscribe(params_, std::move(onEvent)));
    }

private:
    std::weak_ptr<DatabaseBackend> backend_;
    QueryParams params_;
};

// A cheap handle on one path of the tree. Copying it copies a path and a weak pointer.
class DatabaseReference {
public:
    DatabaseReference(std::weak_ptr<DatabaseBackend> backend, std::string path)
        : backend_(std::move(backend)), path_(Normalize(path)) {}

    // The node at a slash-separated path below this one ("a/b", "a//b/" is the same).
    DatabaseReference Child(const std::string& path) const {
        return DatabaseReference(backend_, path_.empty() ? path : path_ + "/" + path);
    }

    // A new child under a fresh push key (made here, nothing is written).
    DatabaseReference Push() const {
        auto backend = backend_.lock();
        return Child(backend ? backend->NewPushKey() : std::string());
    }

    // The child for this player's own record: under a database whose writers sign in, the
    // signed-in account's id; else a fresh push key. While the account is not known yet it
    // is a reference to nowhere: key "", and writes to it go nowhere.
    DatabaseReference PushOwn() const {
        auto backend = backend_.lock();
        const std::string key = backend ? backend->NewOwnKey() : std::string();
        return key.empty() ? DatabaseReference(std::weak_ptr<DatabaseBackend>(), std::string()) : Child(key);
    }

    // Whether PushOwn gives the signed-in account's id (a database whose writers sign in)
    // rather than a fresh push key.
    bool OwnKeyIsAccount() const {
        auto backend = backend_.lock();
        return backend && backend->OwnKeyIsAccount();
    }

    // The last segment of the path ("" for the root), and the whole path ("" for the root).
    std::string key() const {
        const auto slash = path_.rfind('/');
        return slash == std::string::npos ? path_ : path_.substr(slash + 1);
    }
    const std::string& path() const { return path_; }

    // Replaces this node with `json` ("null" removes it). The game does not wait for or see
    // the outcome; malformed JSON is refused whole and reported by the implementation.
    void SetRawJsonValue(const std::string& json) const {
        if (auto backend = backend_.lock()) backend->Write(path_, json);
    }

    Query OrderByChild(const std::string& child) const {
        QueryParams params;
        params.path = path_;
        params.ordered = true;
        params.orderByChild = Normalize(child);
        return Query(backend_, std::move(params));
    }

private:
    // Empty segments are dropped: "/a//b/" is "a/b".
    static std::string Normalize(const std::string& path) {
        std::string out;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            if (end > start) {
                if (!out.empty()) out += '/';
                out.append(path, start, end - start);
            }
            start = end + 1;
        }
        return out;
    }

    std::weak_ptr<DatabaseBackend> backend_;
    std::string path_;
};

// A database the engine owns and pumps once a frame.
class RealtimeDatabase {
public:
    virtual ~RealtimeDatabase() = default;
    virtual DatabaseReference RootReference() = 0;
    // Delivers, on the calling (main) thread, every event that is due.
    virtual void Pump() = 0;
};

}  // namespace tw
