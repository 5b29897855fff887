// EmbeddedDatabase: the realtime database in a SQLite file of its own.
//
// Contents (each part begins at a "// [SECTION] name" line):
//   The schema and SQLite's errors
//   Store: the tree behind every reference
//   Opening: the file, its schema and indexes, damage
//   Writing: asynchronous writes and the synchronous side (Put, Update, Read)
//   Storing values: records under indexed parents, the rest as one document
//   Reading: records, nodes, queries, what a subscription sees
//   Subscriptions and Pump
//   EmbeddedDatabase: the public face over the store

#include "engine/db/EmbeddedDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/db/DbTree.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using db::Path;
using nlohmann::json;

// [SECTION] The schema and SQLite's errors
constexpr int kApplicationId = 0x54774442;  // "TwDB" in the file header
constexpr int kFormat = 1;
// `records` holds the children of indexed parents, clustered on the query order, with the
// order columns of DbTree.h's OrderValue and KeyOrder; `rest` is the rest of the tree.
constexpr const char* kCreateSchema =
    "CREATE TABLE records(parent TEXT NOT NULL, otype INTEGER NOT NULL, onum REAL NOT NULL,"
    " otext TEXT NOT NULL, kkind INTEGER NOT NULL, knum INTEGER NOT NULL, key TEXT NOT NULL,"
    " json TEXT NOT NULL, PRIMARY KEY(parent, otype, onum, otext, kkind, knum, key)) WITHOUT ROWID;"
    "CREATE UNIQUE INDEX records_by_key ON records(parent, key);"
    "CREATE TABLE rest(id INTEGER PRIMARY KEY CHECK(id = 1), json TEXT NOT NULL);"
    "CREATE TABLE meta(name TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;"
    "PRAGMA application_id = 1417102402;"  // kApplicationId
    "PRAGMA user_version = 1;";            // kFormat
// With the parent fixed, the ORDER BY repeats the remaining columns of the records table's primary
// key in their declared order. SQLite can therefore walk the table as it is stored and stop after
// ?2 rows instead of sorting all the children. A change to that key has to be repeated here.
constexpr const char* kOrderedQuery =
    "SELECT key, json FROM records WHERE parent = ?1 ORDER BY otype, onum, otext, kkind, knum, key LIMIT ?2";
// How long SQLite waits for another connection's lock before it gives up with SQLITE_BUSY. The
// calling thread is blocked meanwhile, and a timeout while opening makes the database unavailable,
// not damaged.
constexpr int kBusyTimeoutMs = 200;

// Compares whole segments, so {a} is a prefix of {a, b} but not of {ab}. Equal paths count as
// prefixes of each other and the empty path is a prefix of every path; the overlap check in Update
// and the root write in Reindex depend on these two cases.
bool IsPrefix(const Path& prefix, const Path& path) {
    if (prefix.size() > path.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (prefix[i] != path[i]) return false;
    return true;
}

// Errors that say the file's contents are wrong, as opposed to not reaching the file.
bool IsDamage(int rc) {
    // Extended result codes keep the primary code in the low byte. SQLITE_IOERR_READ is 266, and
    // 266 & 0xff gives 10, which is SQLITE_IOERR, so the cases below cover the extended forms too.
    switch (rc & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_AUTH: return false;
    // Whatever is not listed above counts as damage: SQLITE_CORRUPT and SQLITE_NOTADB, but also
    // the plain SQLITE_ERROR that a missing table gives. Open moves the file aside on that
    // verdict, so a code that only means the file could not be reached belongs in the list.
    default: return true;
    }
}

std::string Quote(const std::string& path) { return "'/" + path + "'"; }

// Sets `error` only on failure and leaves it alone on success. SQLite allocates the message, so it
// has to go back through sqlite3_free, which accepts null; when there is no message the text for
// the result code stands in.
bool Exec(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) error = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

// One write transaction: rolled back when it leaves scope uncommitted, whether the work in
// it failed or threw, so the next BEGIN never finds it still open.
class Transaction {
public:
    // Constructing starts nothing; until Begin succeeds open_ is false and the destructor has
    // nothing to undo.
    explicit Transaction(sqlite3* db) : db_(db) {}
    // A copy would roll back the same transaction a second time on the shared connection.
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        // A failed COMMIT may have ended the transaction itself already.
        if (open_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    // IMMEDIATE takes the write lock at once, so a competing writer shows up here, before work is
    // done, and not at the first INSERT or DELETE halfway through.
    bool Begin(std::string& error) { return open_ = Exec(db_, "BEGIN IMMEDIATE", error); }
    bool Commit(std::string& error) {
        // open_ stays true when COMMIT fails: after SQLITE_BUSY, for instance, SQLite keeps the
        // transaction open and the destructor still has to end it.
        if (!Exec(db_, "COMMIT", error)) return false;
        open_ = false;
        return true;
    }

private:
    sqlite3* db_;
    bool open_ = false;
};

}  // namespace

// [SECTION] Store: the tree behind every reference
class EmbeddedDatabase::Store final : public DatabaseBackend {
public:
    Store(fs::path file, LogSink log, std::vector<DatabaseIndex> indexes, PushIdGenerator pushIds)
        : file_(std::move(file)), log_(std::move(log)), pushIds_(std::move(pushIds)) {
        // The rules have to be in place before the file is opened, because TryOpen compares them
        // with the list stored in the file and may lay the tree out anew. An open that fails does
        // not throw; it leaves db_ null and the reason in failure_.
        TakeRules(indexes);
        Open();
    }
    ~Store() override { Close(); }

    void Write(const std::string& pathText, const std::string& text) override;
    bool Put(const std::string& pathText, const json& raw, std::string& error);
    bool Update(const std::string& pathText, const json& updates, std::string& error);
    bool Read(const QueryParams& params, json& out, std::string& error);
    bool Indexed(const std::string& parent, const std::string& child) const;
    std::uint64_t Subscribe(const QueryParams& query, std::function<void(const DatabaseEvent&)> onEvent) override;
    // May be called from inside a callback: Pump looks the id up again before it evaluates a
    // subscription and before it delivers an event. An unknown id has no effect.
    void Unsubscribe(std::uint64_t id) override { subscriptions_.erase(id); }
    std::string NewPushKey() override { return pushIds_.Next(); }

    void Pump();
    const fs::path& file() const { return file_; }
    bool available() const { return db_ != nullptr; }
    std::vector<std::string> Plan(const std::string& parent) const;

private:
    // One accepted index: the children of `parent` are stored as records, sorted by the value
    // found at `child` below each of them. The text forms are built once, for SQL bindings and
    // messages. No rule's parent equals, holds or lies inside another's, so a path falls under at
    // most one rule.
    struct Rule {
        Path parent;
        std::string parentText;
        Path child;
        std::string childText;
    };
    struct Subscription {
        QueryParams params;
        Path path;
        std::shared_ptr<std::function<void(const DatabaseEvent&)>> onEvent;
        // Starts true so that the first Pump after Subscribe delivers the current state without
        // waiting for a write.
        bool dirty = true;
        // While true, the next event goes out without comparing digests, preceded by the damage
        // notice if there is one.
        bool first = true;
        std::string digest;  // what the last event held, to tell whether a new one changed
    };
    struct Result {
        DatabaseEvent event;
        std::string digest;
    };
    // A query's answer: the first children in query order, or (children false) the node.
    struct QueryResult {
        bool children = false;
        std::vector<std::pair<std::string, json>> ordered;
        json node;
    };
    // Decides what Open does with the file: Damaged moves it aside and starts an empty one,
    // Unavailable leaves it in its place.
    enum class Opened { Ok, Damaged, Unavailable };

    void TakeRules(const std::vector<DatabaseIndex>& indexes);
    void Open();
    Opened TryOpen(std::string& problem);
    bool Reindex(const std::string& stored, std::string& problem);
    fs::path MoveAside();
    void Close();

    bool WriteAll(std::vector<std::pair<Path, json>> writes, std::string& error);
    bool RunQuery(const Path& path, const QueryParams& params, QueryResult& out, std::string& error);
    bool Apply(const Path& at, json value, json& rest, bool& restChanged, std::string& error);
    bool ApplyToRecord(const Rule& rule, const Path& at, json value, json& rest, bool& restChanged, std::string& error);
    bool StoreRest(const json& rest, std::string& error);
    bool InsertRecord(const Rule& rule, const std::string& key, const json& value, std::string& error);
    bool LoadRecord(const Rule& rule, const std::string& key, json& out, std::string& error);
    bool LoadChildren(const Rule& rule, json& out, std::string& error);
    bool ReadNode(const Path& at, json& out, std::string& error);
    Result Evaluate(const Subscription& sub);

    sqlite3_stmt* Prepare(const char* sql, std::string& error);
    bool Exec(const char* sql, std::string& error);
    std::string SqlError(const std::string& what) const {
        return what + ": " + (db_ ? sqlite3_errmsg(db_) : "no database");
    }
    void Say(const std::string& line) const {
        if (log_) log_(line);
    }

    fs::path file_;
    LogSink log_;
    PushIdGenerator pushIds_;
    std::vector<Rule> rules_;

    // Null when the database could not be opened; WriteAll, RunQuery and Plan test it before they
    // touch SQLite.
    sqlite3* db_ = nullptr;
    // Keyed by the address of the SQL, not by its text. The keys therefore have to be string
    // literals or constants: a buffer whose address is used again for other SQL would bring back
    // the wrong statement.
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
    // Writers change a copy and move it in here after the commit, so a write that is rolled back
    // leaves memory and file in agreement.
    json rest_;            // the tree outside indexed parents, as in the file
    std::string failure_;  // why the database is unavailable
    std::string notice_;   // the damage found at open, told to each subscription once

    // Ordered by id, and ids grow, so Pump serves the oldest subscription first.
    std::map<std::uint64_t, Subscription> subscriptions_;
    std::uint64_t nextId_ = 1;
};

// [SECTION] Opening: the file, its schema and indexes, damage

void EmbeddedDatabase::Store::TakeRules(const std::vector<DatabaseIndex>& indexes) {
    // A later index gives way to an earlier one it conflicts with, so the order of the list
    // matters.
    for (const auto& index : indexes) {
        Rule rule{db::SplitPath(index.parent), {}, db::SplitPath(index.child), {}};
        rule.parentText = db::JoinPath(rule.parent);
        rule.childText = db::JoinPath(rule.child);
        std::string problem;
        // The && stops at the first bad path, so `problem` describes the parent if that is at
        // fault, otherwise the child.
        bool usable = db::ValidPath(rule.parent, problem) && db::ValidPath(rule.child, problem);
        if (usable && rule.child.empty()) {
            problem = "no child to order by";
            usable = false;
        }
        // Rules for "games" and "games/7/players" would both claim the node games/7/players/x,
        // once as part of the record 7 and once as a record of its own. Equal parents are refused
        // as well, since a record row has room for one order value.
        for (const auto& other : rules_)
            if (usable && (IsPrefix(other.parent, rule.parent) || IsPrefix(rule.parent, other.parent))) {
                problem = "it lies inside the index of " + Quote(other.parentText) + " or holds it";
                usable = false;
            }
        // An index that is left out costs speed, not answers: RunQuery then reads the node and
        // sorts its children in memory.
        if (!usable) {
            Say(file_.string() + ": index of " + Quote(rule.parentText) + " by '" + index.child +
                "' left out: " + problem);
            continue;
        }
        rules_.push_back(std::move(rule));
    }
}

// Makes at most two attempts, the second on an empty file after a damaged one was moved aside.
// Each failing way out passes through Close, which leaves db_ null, and sets failure_ for later
// calls to report.
void EmbeddedDatabase::Store::Open() {
    std::string problem;
    const Opened opened = TryOpen(problem);
    if (opened == Opened::Ok) return;
    // Needed after a failed attempt too: the handle and the cached statements may exist already,
    // and the file should not be open while it is renamed.
    Close();
    if (opened == Opened::Unavailable) {
        failure_ = file_.string() + ": the database is unavailable: " + problem;
        Say(failure_);
        return;
    }
    const fs::path aside = MoveAside();
    if (aside.empty()) {
        failure_ = file_.string() + ": the database is damaged (" + problem + ") and could not be moved aside";
        Say(failure_);
        return;
    }
    // Unlike failure_, this does not stop the database from working. Pump puts it in front of the
    // first event of each subscription, so the game learns that the data was lost.
    notice_ = file_.string() + ": the database was damaged (" + problem + "); it is kept as " + aside.string() +
              " and the data starts empty";
    Say(notice_);
    std::string again;
    if (TryOpen(again) != Opened::Ok) {
        Close();
        failure_ = file_.string() + ": the database is unavailable: " + again;
        Say(failure_);
    }
}

// Goes from whose file it is, through its integrity, to its contents and indexes, so nothing is
// read as data before the file has passed the checks. On a result other than Ok the connection and
// the prepared statements are left for the caller to Close.
EmbeddedDatabase::Store::Opened EmbeddedDatabase::Store::TryOpen(std::string& problem) {
    // A file without a stored document means an empty tree, and a second attempt must not inherit
    // what the first one loaded.
    rest_ = nullptr;
    int rc = sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 normally hands out a handle even when it fails, and that handle holds
        // the detailed message. It is null when SQLite could not allocate one.
        problem = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        return IsDamage(rc) ? Opened::Damaged : Opened::Unavailable;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);

    auto fail = [&](const std::string& what) {
        const int code = sqlite3_extended_errcode(db_);
        problem = SqlError(what);
        return IsDamage(code) ? Opened::Damaged : Opened::Unavailable;
    };
    // Reads one integer; false means that the statement could not be prepared or gave no row. The
    // reset matters as much as the value: a statement left on its row keeps a read transaction
    // open, and the journal mode cannot change inside one.
    auto pragmaInt = [&](const char* sql, std::int64_t& out) {
        std::string error;
        sqlite3_stmt* s = Prepare(sql, error);
        if (!s) return false;
        const bool ok = sqlite3_step(s) == SQLITE_ROW;
        if (ok) out = sqlite3_column_int64(s, 0);
        sqlite3_reset(s);
        return ok;
    };

    // Whose file it is comes first: another program's file is not touched, not even set to WAL.
    std::string error;
    std::int64_t appId = 0, format = 0, objects = 0;
    if (!pragmaInt("PRAGMA application_id", appId) || !pragmaInt("PRAGMA user_version", format) ||
        !pragmaInt("SELECT count(*) FROM sqlite_master", objects))
        return fail("cannot be read");
    // All three have to be zero. A file just created by the open has no ids and no tables, while
    // one with tables but no application id is some other program's database.
    const bool fresh = appId == 0 && format == 0 && objects == 0;
    if (fresh || appId == kApplicationId) {
        // The WAL mode is recorded in the file, but `synchronous` belongs to the connection and
        // has to be set at each open. With WAL, NORMAL syncs at checkpoints and not at each
        // commit: a power loss can cost the latest commits but does not corrupt the file.
        if (!Exec("PRAGMA journal_mode = WAL", error)) return fail("cannot be read");
        if (!Exec("PRAGMA synchronous = NORMAL", error)) return fail("cannot be read");
    }
    if (fresh) {
        bool made;
        {
            // The tables and both ids appear together or not at all. Tables left behind without
            // the application id would make the next open take the file for another program's.
            Transaction create(db_);
            made = create.Begin(error) && Exec(kCreateSchema, error) && create.Commit(error);
        }
        if (!made) return fail("cannot be made");
    } else if (appId != kApplicationId) {
        // Someone else's file: leave it as it is.
        problem = "the file belongs to another program";
        return Opened::Unavailable;
    } else if (format != kFormat) {
        problem = "the file has format " + std::to_string(format) + ", this build reads " + std::to_string(kFormat);
        return Opened::Unavailable;
    }

    // Every page of the file once, so damage shows now and not in the middle of a game.
    {
        // quick_check returns the single row "ok" or a list of problems, of which the first is
        // enough here. It leaves out the comparison of indexes with their tables that the slower
        // integrity_check makes.
        sqlite3_stmt* s = Prepare("PRAGMA quick_check", error);
        if (!s) return fail("cannot be checked");
        rc = sqlite3_step(s);
        if (rc != SQLITE_ROW) return fail("cannot be checked");
        const std::string verdict = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        if (verdict != "ok") {
            problem = "check failed: " + verdict.substr(0, 200);
            sqlite3_reset(s);
            return Opened::Damaged;
        }
        sqlite3_reset(s);
    }

    // Preparing compiles the SQL against the file's real schema, so a missing table or column is
    // found here and not at the first query. The statements stay in the cache for later use.
    for (const char* sql : {kOrderedQuery, "SELECT json FROM rest WHERE id = 1"}) {
        if (!Prepare(sql, error)) return fail("its tables cannot be read");
    }
    {
        sqlite3_stmt* s = Prepare("SELECT json FROM rest WHERE id = 1", error);
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            std::string parseError;
            // Everything outside the indexed parents is in this one document, so if it cannot be
            // parsed the whole file counts as damaged. A single bad record is treated more mildly
            // in Reindex.
            if (!text || !db::ParseValue(text, rest_, parseError)) {
                problem = "the tree's document cannot be read: " + parseError;
                sqlite3_reset(s);
                return Opened::Damaged;
            }
        } else if (rc != SQLITE_DONE) {
            return fail("the tree cannot be read");
        }
        sqlite3_reset(s);
    }

    // For one index of "scores" by "points" this becomes [["scores","points"]]. The rules' order
    // is part of the text, so listing the same indexes in another order also counts as a change.
    json wanted = json::array();
    for (const auto& rule : rules_) wanted.push_back({rule.parentText, rule.childText});
    std::string stored;
    {
        sqlite3_stmt* s = Prepare("SELECT value FROM meta WHERE name = 'indexes'", error);
        if (!s) return fail("its tables cannot be read");
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) stored = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        else if (rc != SQLITE_DONE) return fail("its tables cannot be read");
        sqlite3_reset(s);
    }
    // A new file has no stored list, and the empty text differs even from "[]", so the first open
    // goes through Reindex as well and records the list.
    if (stored != wanted.dump()) {
        if (!Reindex(wanted.dump(), problem))
            return IsDamage(sqlite3_extended_errcode(db_)) ? Opened::Damaged : Opened::Unavailable;
    }
    return Opened::Ok;
}

// The indexes changed since the file was written: the whole tree is read and stored again.
bool EmbeddedDatabase::Store::Reindex(const std::string& wanted, std::string& problem) {
    // Folds the records back into one tree, empties the table and lets Apply split the tree by the
    // current rules. It runs in one transaction, so an interrupted run leaves the old layout
    // together with the old list.
    std::string error;
    Transaction transaction(db_);
    if (!transaction.Begin(error)) {
        problem = error;
        return false;
    }
    // Starts from the document, and the records are set into it below. The children of a parent
    // that has lost its index return to the document this way.
    json tree = rest_;
    sqlite3_stmt* s = Prepare("SELECT parent, key, json FROM records", error);
    if (!s) {
        problem = error;
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        Path at = db::SplitPath(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        at.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
        json value;
        std::string parseError;
        // One unreadable record is logged and skipped; failing here would cost the rest of the
        // tree as well.
        if (!db::ParseValue(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)), value, parseError)) {
            Say(file_.string() + ": " + Quote(db::JoinPath(at)) + " cannot be read and is dropped: " + parseError);
            continue;
        }
        db::Set(tree, at, 0, std::move(value));
    }
    sqlite3_reset(s);
    // The loop also ends on an error. Without this test a partly read tree would be stored and the
    // unread records deleted below.
    if (rc != SQLITE_DONE) {
        problem = SqlError("its records cannot be read");
        return false;
    }
    json rest;
    bool restChanged = false;
    // Apply clears only the parents of the current rules, so the rows of a dropped rule have to go
    // first. The empty path is a prefix of each rule's parent, which makes Apply split the whole
    // tree at once.
    if (!Exec("DELETE FROM records", error) || !Apply({}, std::move(tree), rest, restChanged, error) ||
        !StoreRest(rest, error)) {
        problem = error;
        return false;
    }
    // Stored in the same transaction as the records, so the list in the file describes the layout
    // beside it.
    sqlite3_stmt* meta = Prepare("INSERT OR REPLACE INTO meta(name, value) VALUES('indexes', ?1)", error);
    if (!meta) {
        problem = error;
        return false;
    }
    sqlite3_bind_text(meta, 1, wanted.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(meta) != SQLITE_DONE) {
        problem = SqlError("the indexes cannot be stored");
        sqlite3_reset(meta);
        return false;
    }
    sqlite3_reset(meta);
    if (!transaction.Commit(error)) {
        problem = error;
        return false;
    }
    rest_ = std::move(rest);
    return true;
}

// Takes the first free number: "game.db" becomes "game.db.corrupt-1", and "game.db.corrupt-2" if
// that exists, so earlier damaged copies are kept. An empty path means that the file could not be
// renamed or no number was free. The connection has to be closed before the call.
fs::path EmbeddedDatabase::Store::MoveAside() {
    std::error_code ec;
    for (int n = 1; n <= 9999; ++n) {
        fs::path aside = file_;
        aside += ".corrupt-" + std::to_string(n);
        if (fs::exists(aside, ec)) continue;
        fs::rename(file_, aside, ec);
        if (ec) return {};
        // The WAL may hold commits that are not in the main file yet. SQLite finds it by name, so
        // it takes the new name too and stays with the damaged copy, away from the new database.
        fs::path wal = file_, walAside = aside;
        wal += "-wal";
        walAside += "-wal";
        if (fs::exists(wal, ec)) fs::rename(wal, walAside, ec);
        // The -shm file is an index of the WAL that SQLite can rebuild, so it is removed and not
        // kept.
        fs::path shm = file_;
        shm += "-shm";
        fs::remove(shm, ec);
        return aside;
    }
    return {};
}

// Statements are finalized before their connection is closed. Clearing the cache matters for the
// second attempt in Open, where Prepare would otherwise return statements of the closed
// connection. Calling it twice does no harm.
void EmbeddedDatabase::Store::Close() {
    for (auto& [sql, s] : statements_) sqlite3_finalize(s);
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Hands out one shared statement per SQL address, reset and with its bindings cleared. The store
// owns it: callers reset it when done but do not finalize it, and must not ask for the same SQL
// again while they still step through its rows, as that would restart them.
sqlite3_stmt* EmbeddedDatabase::Store::Prepare(const char* sql, std::string& error) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* s = nullptr;
    // The PERSISTENT flag tells SQLite that the statement will be kept for long, so it avoids its
    // small pool of lookaside memory.
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        error = SqlError("cannot prepare a statement");
        sqlite3_finalize(s);
        return nullptr;
    }
    statements_.emplace(sql, s);
    return s;
}

bool EmbeddedDatabase::Store::Exec(const char* sql, std::string& error) { return tw::Exec(db_, sql, error); }

// [SECTION] Writing: asynchronous writes and the synchronous side (Put, Update, Read)

void EmbeddedDatabase::Store::Write(const std::string& pathText, const std::string& text) {
    // There is no result to return to the caller, so a refused write shows up only in the log.
    const Path at = db::SplitPath(pathText);
    const std::string where = file_.string() + ": " + Quote(db::JoinPath(at)) + ": write refused: ";
    std::string error;
    // Without a database the checks here and below are passed over, and WriteAll refuses the write
    // with failure_, the reason that matters more.
    if (!db::ValidPath(at, error) && db_) {
        Say(where + "the path has " + error);
        return;
    }
    json value;
    if (db_ && !db::ParseValue(text, value, error)) {
        Say(where + error);
        return;
    }
    if (!WriteAll({{at, std::move(value)}}, error)) Say(where + error);
}

// Every write in one transaction; subscriptions they touch are marked for the next Pump.
bool EmbeddedDatabase::Store::WriteAll(std::vector<std::pair<Path, json>> writes, std::string& error) {
    if (!db_) {
        error = failure_;
        return false;
    }
    Transaction transaction(db_);
    if (!transaction.Begin(error)) return false;
    // Changes go to a copy because a later write of the list, or the commit, may still fail. Apply
    // sets restChanged when the copy differs in a way that has to be stored; a write that touches
    // just a record leaves the document alone.
    json rest = rest_;
    bool restChanged = false;
    bool ok = true;
    for (auto& [at, value] : writes) {
        ok = Apply(at, std::move(value), rest, restChanged, error);
        if (!ok) break;
    }
    if (ok && restChanged) ok = StoreRest(rest, error);
    if (!ok || !transaction.Commit(error)) return false;
    if (restChanged) rest_ = std::move(rest);
    // Both directions count. A write at a/b changes what a subscription on a sees and what one on
    // a/b/c sees, but not one on a/d. Marking comes after the commit, so a failed write wakes
    // nobody.
    for (const auto& write : writes)
        for (auto& [id, sub] : subscriptions_)
            if (IsPrefix(sub.path, write.first) || IsPrefix(write.first, sub.path)) sub.dirty = true;
    return true;
}

// Unlike Write it takes parsed JSON and hands the refusal back in `error` without logging it. A
// null value removes the node.
bool EmbeddedDatabase::Store::Put(const std::string& pathText, const json& raw, std::string& error) {
    const Path at = db::SplitPath(pathText);
    if (!db::ValidPath(at, error)) {
        error = "the path has " + error;
        return false;
    }
    json value;
    if (!db::Normalize(raw, value, error)) return false;
    return WriteAll({{at, std::move(value)}}, error);
}

bool EmbeddedDatabase::Store::Update(const std::string& pathText, const json& updates, std::string& error) {
    // Each key is a path below the base whose node is replaced on its own, so siblings that are
    // not named keep their values. All keys are checked before WriteAll starts, and one bad key
    // refuses the whole update.
    const Path base = db::SplitPath(pathText);
    if (!db::ValidPath(base, error)) {
        error = "the path has " + error;
        return false;
    }
    if (!updates.is_object()) {
        error = "an update must be an object of paths and values";
        return false;
    }
    std::vector<std::pair<Path, json>> writes;
    for (auto it = updates.begin(); it != updates.end(); ++it) {
        Path at = base;
        // A key may go several levels down: with the base "games", the key "7/name" gives
        // games/7/name.
        for (auto& segment : db::SplitPath(it.key())) at.push_back(std::move(segment));
        // A key that adds no segment would replace the base itself, which is a Put and not an
        // update.
        if (at.size() == base.size()) {
            error = "an update's key names no path ('" + it.key().substr(0, 40) + "')";
            return false;
        }
        // The joined path is checked, not just the key, since the limits apply to the base and the
        // key together.
        if (!db::ValidPath(at, error)) {
            error = "the path '" + it.key().substr(0, 80) + "' has " + error;
            return false;
        }
        json value;
        if (!db::Normalize(*it, value, error)) return false;
        writes.emplace_back(std::move(at), std::move(value));
    }
    // Overlapping paths, found in sorted order: a path and one inside it sort next to each
    // other (all that lies between them lies inside the first too), so neighbours suffice and
    // an update of many keys costs n log n, not n squared.
    std::vector<const Path*> sorted;
    // Overlap is refused because the result would depend on which write came last. Two keys that
    // split into the same path are caught too, as equal paths are prefixes of each other.
    sorted.reserve(writes.size());
    for (const auto& w : writes) sorted.push_back(&w.first);
    std::sort(sorted.begin(), sorted.end(), [](const Path* a, const Path* b) { return *a < *b; });
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (IsPrefix(*sorted[i - 1], *sorted[i])) {
            error = "the paths '" + db::JoinPath(*sorted[i - 1], base.size()) + "' and '" +
                    db::JoinPath(*sorted[i], base.size()) + "' of one update overlap";
            return false;
        }
    return WriteAll(std::move(writes), error);
}

// The object built here is sorted by nlohmann::json's own key order, so the query's order is lost.
// The order and the limit still decide which children are in it.
bool EmbeddedDatabase::Store::Read(const QueryParams& params, json& out, std::string& error) {
    QueryResult result;
    if (!RunQuery(db::SplitPath(params.path), params, result, error)) return false;
    if (!result.children) {
        out = std::move(result.node);
        return true;
    }
    out = nullptr;
    for (auto& [k, value] : result.ordered) {
        if (!out.is_object()) out = json::object();
        out[k] = std::move(value);
    }
    return true;
}

// True only for an index that TakeRules accepted; one that was left out of the rules gives false.
// Both paths have to match exactly.
bool EmbeddedDatabase::Store::Indexed(const std::string& parent, const std::string& child) const {
    const Path p = db::SplitPath(parent), c = db::SplitPath(child);
    for (const auto& rule : rules_)
        if (rule.parent == p && rule.child == c) return true;
    return false;
}

// [SECTION] Storing values: records under indexed parents, the rest as one document
bool EmbeddedDatabase::Store::StoreRest(const json& rest, std::string& error) {
    // Writes the whole document again, so the cost grows with everything held outside the indexed
    // parents. An empty tree is stored as the text null. The caller holds the transaction.
    sqlite3_stmt* s = Prepare("INSERT OR REPLACE INTO rest(id, json) VALUES(1, ?1)", error);
    if (!s) return false;
    const std::string dumped = rest.dump();
    sqlite3_bind_text(s, 1, dumped.c_str(), static_cast<int>(dumped.size()), SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    if (!ok) error = SqlError("cannot store the tree");
    sqlite3_reset(s);
    return ok;
}

// Stores `value` at `at` inside the open transaction: the parts under indexed parents as
// records, the rest into `rest`.
bool EmbeddedDatabase::Store::Apply(const Path& at, json value, json& rest, bool& restChanged, std::string& error) {
    // A path strictly below an indexed parent belongs to one record, and the rules do not overlap,
    // so the first match is the right one.
    for (const auto& rule : rules_)
        if (at.size() > rule.parent.size() && IsPrefix(rule.parent, at))
            return ApplyToRecord(rule, at, std::move(value), rest, restChanged, error);

    // Here the path is at or above the indexed parents, or beside them. The write replaces all it
    // covers, so the records of each covered parent go first, even when the new value holds
    // nothing there.
    for (const auto& rule : rules_) {
        if (!IsPrefix(at, rule.parent)) continue;
        sqlite3_stmt* s = Prepare("DELETE FROM records WHERE parent = ?1", error);
        if (!s) return false;
        sqlite3_bind_text(s, 1, rule.parentText.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_DONE) {
            error = SqlError("cannot remove " + Quote(rule.parentText));
            sqlite3_reset(s);
            return false;
        }
        sqlite3_reset(s);
        // What is left of the parent's path inside `value`: a write at a with the parent a/b
        // leaves {b}. A write at the parent itself leaves an empty path, and `part` is then the
        // whole value.
        const Path below(rule.parent.begin() + static_cast<std::ptrdiff_t>(at.size()), rule.parent.end());
        const json* part = db::Get(value, below);
        // A plain value at the parent has no children to store as records, so it stays in the
        // document.
        if (part && part->is_object()) {
            for (auto it = part->begin(); it != part->end(); ++it)
                if (!InsertRecord(rule, it.key(), *it, error)) return false;
            db::Set(value, below, 0, nullptr);  // held as records now, not in the rest
        }
    }
    // Comes after the loop because `value` has lost its indexed parts by then; earlier, those
    // children would be stored twice.
    db::Set(rest, at, 0, std::move(value));
    restChanged = true;
    return true;
}

bool EmbeddedDatabase::Store::ApplyToRecord(const Rule& rule, const Path& at, json value, json& rest, bool& restChanged,
                                            std::string& error) {
    // For the parent "games" depth is 1. A write at games/7/name has its record key in at[1], "7",
    // and the path inside the record starts at at[2].
    const std::size_t depth = rule.parent.size();
    const std::string& key = at[depth];
    json record;
    // A write inside a record needs the record's other fields, so the stored one is loaded and
    // changed in memory. If the write removes its last field, `record` becomes null and the row is
    // just deleted below.
    if (at.size() > depth + 1) {
        if (!LoadRecord(rule, key, record, error)) return false;
        db::Set(record, at, depth + 1, std::move(value));
    } else {
        record = std::move(value);
    }
    // The old row has to go before the insert: its order columns may differ from the new ones, and
    // the unique index on parent and key would refuse a second row for the same child.
    sqlite3_stmt* s = Prepare("DELETE FROM records WHERE parent = ?1 AND key = ?2", error);
    if (!s) return false;
    sqlite3_bind_text(s, 1, rule.parentText.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, key.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        error = SqlError("cannot replace the record");
        return false;
    }
    // Removing a record leaves the document as it is. A plain value at the parent survives, since
    // a removal creates no child that would have to replace it.
    if (record.is_null()) return true;
    if (!InsertRecord(rule, key, record, error)) return false;
    // A value on the way to the record (the parent, or one above it, was a plain value) goes.
    for (std::size_t d = 0; d <= depth; ++d) {
        const Path prefix(rule.parent.begin(), rule.parent.begin() + static_cast<std::ptrdiff_t>(d));
        const json* node = db::Get(rest, prefix);
        if (node && !node->is_object()) {
            db::Set(rest, prefix, 0, nullptr);
            restChanged = true;
            // The first plain value on the way down is the last one possible, since it has no
            // children to look into.
            break;
        }
    }
    return true;
}

// Expects that no row with this parent and key is left; ApplyToRecord and Apply delete before they
// call it.
bool EmbeddedDatabase::Store::InsertRecord(const Rule& rule, const std::string& key, const json& value,
                                           std::string& error) {
    sqlite3_stmt* s = Prepare(
        "INSERT INTO records(parent, otype, onum, otext, kkind, knum, key, json) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8)",
        error);
    if (!s) return false;
    // With the order child "points", the record 12 holding {"points":7} gets otype 3, onum 7 and
    // an empty otext, then kkind 0 and knum 12 for its key. A record without that child, or one
    // that is a plain value, gets otype 0 and sorts first.
    const db::OrderValue order = db::OrderOf(db::Get(value, rule.child));
    const db::KeyOrder keyOrder = db::KeyOrderOf(key);
    const std::string text = value.dump();
    sqlite3_bind_text(s, 1, rule.parentText.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, order.type);
    sqlite3_bind_double(s, 3, order.number);
    sqlite3_bind_text(s, 4, order.text.c_str(), static_cast<int>(order.text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 5, keyOrder.kind);
    sqlite3_bind_int64(s, 6, keyOrder.number);
    sqlite3_bind_text(s, 7, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 8, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        error = SqlError("cannot store " + Quote(db::JoinPath(rule.parent) + "/" + key));
        return false;
    }
    return true;
}

// [SECTION] Reading: records, nodes, queries, what a subscription sees

bool EmbeddedDatabase::Store::LoadRecord(const Rule& rule, const std::string& key, json& out, std::string& error) {
    // A record that does not exist is not an error: `out` stays null and the result is true. False
    // is kept for SQLite errors and text that cannot be parsed.
    out = nullptr;
    sqlite3_stmt* s = Prepare("SELECT json FROM records WHERE parent = ?1 AND key = ?2", error);
    if (!s) return false;
    sqlite3_bind_text(s, 1, rule.parentText.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, key.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    bool ok = true;
    if (rc == SQLITE_ROW) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        std::string parseError;
        if (!text || !db::ParseValue(text, out, parseError)) {
            error = Quote(rule.parentText + "/" + key) + " cannot be read: " + parseError;
            ok = false;
        }
    } else if (rc != SQLITE_DONE) {
        error = SqlError(Quote(rule.parentText + "/" + key) + " cannot be read");
        ok = false;
    }
    sqlite3_reset(s);
    return ok;
}

// Collects the children without regard to query order, since the result is an object. In contrast
// to Reindex, one unreadable child fails the whole read.
bool EmbeddedDatabase::Store::LoadChildren(const Rule& rule, json& out, std::string& error) {
    out = nullptr;
    sqlite3_stmt* s = Prepare("SELECT key, json FROM records WHERE parent = ?1", error);
    if (!s) return false;
    sqlite3_bind_text(s, 1, rule.parentText.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const std::string key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        json value;
        std::string parseError;
        if (!text || !db::ParseValue(text, value, parseError)) {
            error = Quote(rule.parentText + "/" + key) + " cannot be read: " + parseError;
            sqlite3_reset(s);
            return false;
        }
        // Becomes an object at the first child and stays null without one, which is how ReadNode
        // tells that there is nothing to merge.
        if (!out.is_object()) out = json::object();
        out[key] = std::move(value);
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        error = SqlError(Quote(rule.parentText) + " cannot be read");
        return false;
    }
    return true;
}

// Puts a node together from both places it may be stored in: a path below an indexed parent comes
// from its record alone, another path from the document with the records of the indexed parents at
// or below it set in.
bool EmbeddedDatabase::Store::ReadNode(const Path& at, json& out, std::string& error) {
    for (const auto& rule : rules_) {
        if (at.size() > rule.parent.size() && IsPrefix(rule.parent, at)) {
            json record;
            if (!LoadRecord(rule, at[rule.parent.size()], record, error)) return false;
            // Skips the parent's segments and the record's key. For games/7/name with the parent
            // "games" the search inside the record starts at index 2.
            const json* node = db::Get(record, at, rule.parent.size() + 1);
            out = node ? *node : json();
            return true;
        }
    }
    const json* base = db::Get(rest_, at);
    out = base ? *base : json();
    for (const auto& rule : rules_) {
        if (!IsPrefix(at, rule.parent)) continue;
        json children;
        if (!LoadChildren(rule, children, error)) return false;
        // The parent's path is followed from at.size(), because `out` is the node at `at` and not
        // the root. Without children the call is left out, as setting null would remove a plain
        // value at the parent.
        if (!children.is_null()) db::Set(out, rule.parent, at.size(), std::move(children));
    }
    return true;
}

// Answers a query; `error` starts with the file and the path.
bool EmbeddedDatabase::Store::RunQuery(const Path& path, const QueryParams& params, QueryResult& out, std::string& error) {
    // Tries the index first and otherwise reads the node and sorts it in memory. Both ways give
    // the same order, since the order columns are filled from the same OrderOf and KeyOrderOf.
    out = QueryResult();
    const std::string where = file_.string() + ": " + Quote(db::JoinPath(path)) + ": ";
    if (!db_) {
        error = failure_;
        return false;
    }
    if (!db::ValidPath(path, error)) {
        error = where + "the path has " + error;
        return false;
    }
    const Path orderBy = db::SplitPath(params.orderByChild);
    if (params.ordered && orderBy.empty()) {
        error = where + "OrderByChild needs a child's name";
        return false;
    }
    if (!db::ValidPath(orderBy, error)) {
        error = where + "the ordering child has " + error;
        return false;
    }
    // Zero stands for no limit further down, so an explicit limit of zero has to be refused here
    // or it would return all the children.
    if (params.limited && params.limitToFirst == 0) {
        error = where + "LimitToFirst needs at least 1";
        return false;
    }
    const std::size_t limit = params.limited ? params.limitToFirst : 0;

    if (params.ordered) {
        for (const auto& rule : rules_) {
            // A rule helps only when both the parent and the ordering child match; the rows of a
            // parent are sorted by one child.
            if (rule.parent != path || rule.child != orderBy) continue;
            sqlite3_stmt* s = Prepare(kOrderedQuery, error);
            if (!s) {
                error = where + error;
                return false;
            }
            sqlite3_bind_text(s, 1, rule.parentText.c_str(), -1, SQLITE_TRANSIENT);
            // SQLite takes a negative LIMIT as no limit.
            sqlite3_bind_int64(s, 2, limit > 0 ? static_cast<sqlite3_int64>(limit) : -1);
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                const char* k = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
                // Asked for after sqlite3_column_text, because the conversion to text can change
                // the length.
                const int bytes = sqlite3_column_bytes(s, 1);
                json value;
                std::string parseError;
                if (!k || !text ||
                    !db::ParseValue(std::string(text, static_cast<std::size_t>(bytes)), value, parseError)) {
                    const std::string bad = k ? k : "";  // the row's text goes with the reset
                    sqlite3_reset(s);
                    error = where + "the child '" + bad + "' cannot be read: " + parseError;
                    return false;
                }
                // Copies the key at once, as SQLite's text is valid only until the next step or
                // reset.
                out.ordered.emplace_back(k, std::move(value));
            }
            sqlite3_reset(s);
            if (rc != SQLITE_DONE) {
                error = where + SqlError("cannot be read");
                return false;
            }
            if (out.ordered.empty()) break;  // perhaps a plain value at the parent: read below
            out.children = true;
            return true;
        }
    }

    // Reached by unordered queries, by orders without an index, and by an indexed parent that has
    // no records.
    json node;
    if (!ReadNode(path, node, error)) {
        error = where + error;
        return false;
    }
    // A plain value or a missing node has no children to order, so it is returned as it is and the
    // limit plays no part.
    if (node.is_object()) {
        out.children = true;
        for (const auto& [k, value] : db::OrderChildren(node, orderBy, params.ordered, limit))
            out.ordered.emplace_back(k, *value);
    } else {
        out.node = std::move(node);
    }
    return true;
}

// Turns the answer into an event and a digest. Pump compares digests, so two answers that a
// listener should see as different must not produce the same one.
EmbeddedDatabase::Store::Result EmbeddedDatabase::Store::Evaluate(const Subscription& sub) {
    Result result;
    QueryResult answer;
    std::string error;
    if (!RunQuery(sub.path, sub.params, answer, error)) {
        result.event.error = error;
        // The leading \x01 keeps an error apart from data, because dumped JSON does not start with
        // that byte and valid keys contain no control characters. The same error twice in a row is
        // reported once.
        result.digest = "\x01" + error;
        return result;
    }
    const std::string key = sub.path.empty() ? std::string() : sub.path.back();
    if (answer.children) {
        std::vector<DataSnapshot> children;
        children.reserve(answer.ordered.size());
        for (const auto& [k, value] : answer.ordered) {
            // The separators cannot occur in the parts: valid keys have no control characters and
            // dump escapes them in strings. The children go in by query order, so a changed order
            // alone also makes a new event.
            result.digest.append(k).push_back('\x1f');
            result.digest.append(value.dump()).push_back('\x1e');
            children.push_back(db::ToSnapshot(k, value));
        }
        result.event.snapshot = DataSnapshot(key, std::move(children));
    } else {
        result.digest = answer.node.dump();
        result.event.snapshot = db::ToSnapshot(key, answer.node);
    }
    return result;
}

// [SECTION] Subscriptions and Pump

std::uint64_t EmbeddedDatabase::Store::Subscribe(const QueryParams& query,
                                                 std::function<void(const DatabaseEvent&)> onEvent) {
    // Does not call back from here; the first event comes with the next Pump. Ids are not used
    // again, so an old id cannot cancel a newer subscription.
    const std::uint64_t id = nextId_++;
    Subscription sub;
    sub.params = query;
    sub.path = db::SplitPath(query.path);
    sub.onEvent = std::make_shared<std::function<void(const DatabaseEvent&)>>(std::move(onEvent));
    subscriptions_.emplace(id, std::move(sub));
    return id;
}

void EmbeddedDatabase::Store::Pump() {
    // The ids are gathered first because callbacks may add or cancel subscriptions, which would
    // disturb a loop over the map. One added during this Pump waits for the next.
    std::vector<std::uint64_t> due;
    for (const auto& [id, sub] : subscriptions_)
        if (sub.dirty) due.push_back(id);
    for (const std::uint64_t id : due) {
        auto it = subscriptions_.find(id);
        if (it == subscriptions_.end()) continue;  // cancelled by an earlier callback
        Subscription& sub = it->second;
        // Cleared before the callback runs, so a write made from inside it can mark the
        // subscription again for the next Pump.
        sub.dirty = false;
        Result result = Evaluate(sub);
        const bool first = sub.first;
        if (!first && result.digest == sub.digest) continue;  // the write did not change this query
        // The state is saved before the first callback, since `sub` is gone if the callback
        // cancels its own subscription. From here on the loop works with copies.
        sub.first = false;
        sub.digest = result.digest;
        if (result.event.failed()) Say(result.event.error);
        auto onEvent = sub.onEvent;  // stays alive if the callback cancels its own subscription
        std::vector<DatabaseEvent> events;
        // The notice goes out as an event of its own, ahead of the data, so a listener gets two
        // events from its first Pump after damage.
        if (first && !notice_.empty()) events.push_back(DatabaseEvent{notice_, {}});
        events.push_back(std::move(result.event));
        for (const auto& event : events) {
            // Checked before each event: a listener that cancels on the notice must not receive
            // the data event after it.
            if (!subscriptions_.count(id)) break;
            // An exception is logged and stays here, so one failing callback does not keep the
            // remaining subscriptions from their events.
            try {
                if (*onEvent) (*onEvent)(event);
            } catch (const std::exception& e) {
                Say(file_.string() + ": a subscription's callback threw: " + e.what());
            } catch (...) {
                Say(file_.string() + ": a subscription's callback threw");
            }
        }
    }
}

std::vector<std::string> EmbeddedDatabase::Store::Plan(const std::string& parent) const {
    std::vector<std::string> lines;
    if (!db_) return lines;
    const std::string sql = std::string("EXPLAIN QUERY PLAN ") + kOrderedQuery;
    // Prepared outside the cache, as `sql` is a local string whose address may be used again after
    // the return. For the same reason it is finalized here. A failure gives an empty list.
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return lines;
    }
    sqlite3_bind_text(s, 1, parent.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, 500);
    while (sqlite3_step(s) == SQLITE_ROW) lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
    sqlite3_finalize(s);
    return lines;
}

// [SECTION] EmbeddedDatabase: the public face over the store

EmbeddedDatabase::EmbeddedDatabase(fs::path file, LogSink log, std::vector<DatabaseIndex> indexes, PushIdGenerator pushIds)
    : store_(std::make_shared<Store>(std::move(file), std::move(log), std::move(indexes), std::move(pushIds))) {}

// Gives up this object's share of the store. The file is closed when the last shared_ptr to the
// store goes, which may be later.
EmbeddedDatabase::~EmbeddedDatabase() = default;

// The empty path names the root of the tree. The reference gets the store itself and not this
// object.
DatabaseReference EmbeddedDatabase::RootReference() { return DatabaseReference(store_, ""); }
void EmbeddedDatabase::Pump() {
    const auto keep = store_;  // a callback may destroy this database; the store lives until Pump returns
    keep->Pump();
}
const fs::path& EmbeddedDatabase::path() const { return store_->file(); }
bool EmbeddedDatabase::available() const { return store_->available(); }
std::vector<std::string> EmbeddedDatabase::OrderedQueryPlan(const std::string& parent) const {
    return store_->Plan(parent);
}
bool EmbeddedDatabase::Put(const std::string& path, const nlohmann::json& value, std::string& error) {
    return store_->Put(path, value, error);
}
bool EmbeddedDatabase::Update(const std::string& path, const nlohmann::json& updates, std::string& error) {
    return store_->Update(path, updates, error);
}
bool EmbeddedDatabase::Read(const QueryParams& query, nlohmann::json& out, std::string& error) {
    return store_->Read(query, out, error);
}
std::string EmbeddedDatabase::NewPushKey() { return store_->NewPushKey(); }
bool EmbeddedDatabase::Indexed(const std::string& parent, const std::string& child) const {
    return store_->Indexed(parent, child);
}

}  // namespace tw
