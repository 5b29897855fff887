#pragma once
// The realtime database kept on this device, in a SQLite file of its own (WAL mode).
//
// The tree is stored in two parts. The children of each indexed parent ("users",
// ordered by "s") are rows of one table, a row per child holding the child's JSON and
// the value it is ordered by, and the table is clustered on (parent, that order, key),
// so "the first 500 users ordered by s" reads 500 consecutive rows after one seek,
// whatever the number of users. Everything else is one JSON document, loaded at open
// and kept in memory too. Queries on other paths or orders are answered by reading the
// node and sorting it in memory.
//
// Everything runs on the main thread. A write is one transaction, done before
// SetRawJsonValue returns (synchronous=NORMAL: it survives the game being killed).
// Subscriptions are evaluated at Pump: a new one gets its first event there, and one
// whose path a write touched is evaluated again and told only if its result changed.
//
// Problems never throw: a refused write (malformed JSON, a bad key, a failing disk) is one
// line to `log` and writes nothing. A damaged file is kept aside as "<name>.corrupt-<n>"
// and the database starts empty; the log says so, and each subscription made in that
// session first gets an error event saying so, then its value. A file that cannot be
// opened at all (another program's file, a folder we may not write) leaves the database
// unavailable: every event is an error and every write is refused.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/db/PushId.h"
#include "platform/Database.h"
#include "platform/Log.h"

namespace tw {

// Children of `parent` are kept ordered by their child `child` (both slash-separated).
// Indexed parents may not lie inside one another.
struct DatabaseIndex {
    std::string parent;
    std::string child;
};

class EmbeddedDatabase final : public RealtimeDatabase {
public:
    EmbeddedDatabase(std::filesystem::path file, LogSink log, std::vector<DatabaseIndex> indexes = {},
                     PushIdGenerator pushIds = {});
    ~EmbeddedDatabase() override;

    EmbeddedDatabase(const EmbeddedDatabase&) = delete;
    EmbeddedDatabase& operator=(const EmbeddedDatabase&) = delete;

    DatabaseReference RootReference() override;
    void Pump() override;

    const std::filesystem::path& path() const;
    // False when the file could not be opened or made (every event is an error then).
    bool available() const;
    // SQLite's plan for the ordered query of an indexed parent, one line a step (for tests).
    std::vector<std::string> OrderedQueryPlan(const std::string& parent) const;

    // The synchronous side, for a server that answers each request itself (it never calls
    // Pump). A write is one transaction, done before the call returns, and marks the
    // subscriptions it touches exactly as a write through a reference does. Values go through
    // db::Normalize first. On failure nothing is written, `error` says why (the store's log is
    // not told: the caller answers its own client).
    //
    // Put replaces the node at `path` (null removes it).
    bool Put(const std::string& path, const nlohmann::json& value, std::string& error);
    // Several writes in one transaction: `updates` is an object whose keys are paths below
    // `path` ("a/b") and whose values replace those nodes (null removes). No key may lie
    // inside another one.
    bool Update(const std::string& path, const nlohmann::json& updates, std::string& error);
    // The node at query.path (null when missing); for an ordered query the object of its
    // first children in the query's order (by the index when one matches, else sorted in
    // memory). An object's member order says nothing.
    bool Read(const QueryParams& query, nlohmann::json& out, std::string& error);
    std::string NewPushKey();
    // Whether `parent` is ordered by `child` in the file (one of the indexes it was given).
    bool Indexed(const std::string& parent, const std::string& child) const;

    class Store;

private:
    std::shared_ptr<Store> store_;
};

}  // namespace tw
