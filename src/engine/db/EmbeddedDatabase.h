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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/db/PushId.h"
#include "platform/Database.h"

namespace tw {

// Children of `parent` are kept ordered by their child `child` (both slash-separated).
// Indexed parents may not lie inside one another.
struct DatabaseIndex {
    std::string parent;
    std::string child;
};

class EmbeddedDatabase final : public RealtimeDatabase {
public:
    using Log = std::function<void(const std::string&)>;

    EmbeddedDatabase(std::filesystem::path file, Log log, std::vector<DatabaseIndex> indexes = {},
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

    class Store;

private:
    std::shared_ptr<Store> store_;
};

}  // namespace tw
