// SqlitePreferences: the preference store in one SQLite file, its checks and its recovery.
//
// Contents (each part begins at a "// [SECTION] name" line):
//   The schema; SQLite's errors and the report's texts
//   Reading stored rows
//   Opening and checking a file
//   Writing a store: settings, rows, rebuilds, moving aside
//   SqlitePreferences: opening, recovery, falling back to memory
//   Reads and writes

#include "engine/prefs/SqlitePreferences.h"
#include "platform/Charconv.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;
using prefs_detail::Describe;
using prefs_detail::Field;
using prefs_detail::FloatBits;
using prefs_detail::Found;
using prefs_detail::QuotedKey;
using prefs_detail::Sums;
using prefs_detail::Value;

// [SECTION] The schema; SQLite's errors and the report's texts
static_assert(sizeof(int) == 4 && sizeof(float) == 4, "preferences hold 32-bit ints and floats");

// The whole file is one table of (key, type, value, sum); PrefsRecovery.h says what the
// columns hold. user_version 1 is the table without `sum`, 2 the one with it.
constexpr std::int64_t kApplicationId = 0x54775072;  // "TwPr" in the file header
constexpr const char* kCreateSchema =
    "CREATE TABLE prefs(key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value NOT NULL, sum INTEGER);"
    "PRAGMA application_id = 1417105522;"  // kApplicationId
    "PRAGMA user_version = 2;";
// A store from before checksums gets the column and every row its checksum in one go; the
// rows were just read and checked, and are checksummed as they stand in the file.
constexpr const char* kAddChecksums =
    "BEGIN IMMEDIATE;"
    "ALTER TABLE prefs ADD COLUMN sum INTEGER;"
    "UPDATE prefs SET sum = tw_row_sum(key, type, value);"
    "PRAGMA user_version = 2;"
    "COMMIT;";
constexpr const char* kUpsert =
    "INSERT INTO prefs(key, type, value, sum) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value, sum = excluded.sum";

// Where a recovery writes the new file before it takes the damaged one's place.
constexpr const char* kRebuildSuffix = ".rebuild";

// Another copy of the game may hold the write lock for a moment; wait this long, no more,
// since Set runs on the main thread.
constexpr int kBusyTimeoutMs = 200;

bool IsCorruption(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// While checking a file, an error that is not about reaching it (permissions, locks, I/O,
// memory) comes from its contents: a damaged header ("unsupported file format") or schema.
bool IsDamageWhileChecking(int rc) {
    switch (rc & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
    case SQLITE_TOOBIG: return true;
    default: return IsCorruption(rc);
    }
}

std::string ErrorText(sqlite3* db, int rc) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int primary = rc & 0xff;
    if (db && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN)) {
        if (const int sys = sqlite3_system_errno(db); sys != 0) text += std::string(": ") + std::strerror(sys);
    }
    return text;
}

// SQLite's integrity messages span lines and start with a banner; a report wants one short line.
std::string OneLine(std::string text) {
    const std::string banner = "*** in database main ***\n";
    if (text.starts_with(banner)) text.erase(0, banner.size());
    for (char& c : text)
        if (c == '\n') c = ';';
    if (text.size() > 160) text = text.substr(0, 157) + "...";
    return text;
}

std::string KeyCount(std::size_t n) { return std::to_string(n) + (n == 1 ? " key" : " keys"); }

// Names the rows that were dropped, for the end of a report.
std::string UnusableText(const Found& found) {
    const std::size_t total = found.problems();
    if (total == 0) return "";
    std::string out = " Could not use " + std::to_string(total) + (total == 1 ? " entry: " : " entries: ");
    std::size_t listed = 0;
    std::size_t shown = 0;  // entries named so far
    auto add = [&](const std::string& text, std::size_t entries = 1) {
        if (listed < 5) out += (listed ? ", " : "") + text;
        else if (listed == 5) out += ", and " + std::to_string(total - shown) + " more";
        ++listed;
        if (listed <= 5) shown += entries;
    };
    for (const auto& [key, why] : found.unusable) add(QuotedKey(key) + " (" + why + ")");
    // The same note for many rows (a run of zeroed cells) is said once, with its count.
    std::vector<std::pair<std::string, std::size_t>> notes;
    for (const auto& note : found.notes) {
        auto same = std::find_if(notes.begin(), notes.end(), [&](const auto& n) { return n.first == note; });
        if (same == notes.end()) notes.emplace_back(note, 1);
        else ++same->second;
    }
    for (const auto& [note, times] : notes)
        add(times == 1 ? note : note + " (" + std::to_string(times) + " times)", times);
    return out + ".";
}

// [SECTION] Reading stored rows

Field ColumnField(sqlite3_stmt* st, int column) {
    Field f;
    switch (sqlite3_column_type(st, column)) {
    case SQLITE_INTEGER:
        f.kind = Field::Integer;
        f.integer = sqlite3_column_int64(st, column);
        break;
    case SQLITE_FLOAT: f.kind = Field::Real; break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        f.kind = Field::Bytes;
        f.text = sqlite3_column_type(st, column) == SQLITE_TEXT;
        // column_blob hands back the stored bytes of text too, without any conversion.
        const void* data = sqlite3_column_blob(st, column);
        const int size = sqlite3_column_bytes(st, column);
        if (data && size > 0) f.bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
        break;
    }
    default: break;
    }
    return f;
}

// Small owner for the one-off statements used while opening.
struct Statement {
    sqlite3_stmt* st = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(st); }
};

// Reads the table in storage order, checking each row (and its checksum when the table has
// the column). Returns false if reading stopped early; the rows read so far stay in `found`,
// and `rc`/`error` say why it stopped.
bool ReadRowsSql(sqlite3* db, Sums sums, Found& found, int& rc, std::string& error, std::size_t* count = nullptr) {
    Statement s;
    rc = sqlite3_prepare_v2(db,
                            sums == Sums::Required ? "SELECT key, type, value, sum FROM prefs NOT INDEXED"
                                                   : "SELECT key, type, value, NULL FROM prefs NOT INDEXED",
                            -1, &s.st, nullptr);
    if (rc != SQLITE_OK) {
        error = ErrorText(db, rc);
        return false;
    }
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        prefs_detail::TakeRow(ColumnField(s.st, 0), ColumnField(s.st, 1), ColumnField(s.st, 2), ColumnField(s.st, 3),
                              sums, found);
        if (count) ++*count;
    }
    if (rc == SQLITE_DONE) return true;
    error = ErrorText(db, rc);
    return false;
}

// Whether the table has the checksum column (a store from before checksums has not).
bool HasSumColumn(sqlite3* db) {
    Statement s;
    return sqlite3_prepare_v2(db, "SELECT sum FROM prefs LIMIT 0", -1, &s.st, nullptr) == SQLITE_OK;
}

// tw_row_sum(key, type, value): a stored row's checksum, for giving the rows of a store from
// before checksums theirs. NULL for a row that does not hold a usable value.
void RowSumFunction(sqlite3_context* context, int, sqlite3_value** args) {
    Field key, type, value;
    for (auto [field, arg] : {std::pair{&key, args[0]}, {&type, args[1]}, {&value, args[2]}}) {
        switch (sqlite3_value_type(arg)) {
        case SQLITE_INTEGER:
            field->kind = Field::Integer;
            field->integer = sqlite3_value_int64(arg);
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB:
            field->kind = Field::Bytes;
            field->text = sqlite3_value_type(arg) == SQLITE_TEXT;
            if (const void* data = sqlite3_value_blob(arg))
                field->bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_value_bytes(arg)));
            break;
        default: field->kind = Field::Real;  // or NULL: neither makes a usable row
        }
    }
    Found found;
    prefs_detail::TakeRow(key, type, value, Field{}, Sums::Optional, found);
    if (found.rows.size() != 1) return sqlite3_result_null(context);
    const auto& [storedKey, stored] = *found.rows.begin();
    sqlite3_result_int64(context, prefs_detail::RowChecksum(storedKey, stored));
}

// [SECTION] Opening and checking a file

sqlite3* OpenDb(const fs::path& file, std::string& error) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        error = ErrorText(db, rc);
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_create_function_v2(db, "tw_row_sum", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, RowSumFunction,
                               nullptr, nullptr, nullptr);
    return db;
}

// Closes a connection to a damaged file without folding its WAL into it, so the file is
// kept aside exactly as it was found.
void CloseUntouched(sqlite3* db) {
    if (!db) return;
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db);
}

bool Exec(sqlite3* db, const char* sql, std::string& error) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    error = ErrorText(db, rc);
    return false;
}

// Runs a one-row statement; on failure `rc` and `error` say why.
bool QueryOne(sqlite3* db, const char* sql, Field& result, int& rc, std::string& error) {
    Statement s;
    rc = sqlite3_prepare_v2(db, sql, -1, &s.st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(s.st);
    if (rc == SQLITE_ROW) {
        result = ColumnField(s.st, 0);
        rc = SQLITE_OK;
        return true;
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;  // no row: leave `result` as Null
    if (rc == SQLITE_OK) return true;
    error = ErrorText(db, rc);
    return false;
}

struct Verdict {
    enum Kind { Healthy, Empty, Damaged, Unreadable } kind = Healthy;
    std::string what;
    bool fileCorrupt = false;  // the file itself is broken (not a foreign layout or bad rows)
    bool rowsTried = false;    // ReadRowsSql already ran
    bool badRows = false;      // the file is fine but some rows cannot be used
    int rc = SQLITE_OK;        // for Unreadable
};

Verdict Plain(Verdict::Kind kind) {
    Verdict v;
    v.kind = kind;
    return v;
}

Verdict FromError(int rc, std::string what, bool rowsTried = false) {
    Verdict v;
    v.kind = IsDamageWhileChecking(rc) ? Verdict::Damaged : Verdict::Unreadable;
    v.fileCorrupt = v.kind == Verdict::Damaged;
    v.what = std::move(what);
    v.rowsTried = rowsTried;
    v.rc = rc;
    return v;
}

Verdict Damage(std::string what, bool fileCorrupt = false) {
    Verdict v;
    v.kind = Verdict::Damaged;
    v.what = std::move(what);
    v.fileCorrupt = fileCorrupt;
    return v;
}

// Checks the file is a healthy preference store and reads its rows, without writing to it.
Verdict Inspect(sqlite3* db, Found& found) {
    int rc = SQLITE_OK;
    std::string error;
    bool anyObject = false;
    std::string prefsKind;
    {
        Statement s;
        rc = sqlite3_prepare_v2(db, "SELECT type, name FROM sqlite_master", -1, &s.st, nullptr);
        if (rc != SQLITE_OK) return FromError(rc, ErrorText(db, rc));
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            anyObject = true;
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 1));
            if (name && std::strcmp(name, "prefs") == 0) {
                const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0));
                prefsKind = type ? type : "";
            }
        }
        if (rc != SQLITE_DONE) return FromError(rc, ErrorText(db, rc));
    }
    if (!anyObject) {
        // A new file has no page or just the header page; a schema that lost its entries
        // (a damaged first page) leaves the pages that held the rows.
        Field pages;
        if (!QueryOne(db, "PRAGMA page_count", pages, rc, error)) return FromError(rc, error);
        if (pages.kind == Field::Integer && pages.integer <= 1) return Plain(Verdict::Empty);
        return Damage("it lists no tables but holds " +
                          (pages.kind == Field::Integer ? std::to_string(pages.integer) : std::string("several")) +
                          " pages",
                      true);
    }
    if (prefsKind != "table") return Damage("it is an SQLite file without a 'prefs' table");

    Field appId;
    if (!QueryOne(db, "PRAGMA application_id", appId, rc, error)) return FromError(rc, error);
    if (appId.kind == Field::Integer && appId.integer != 0 && appId.integer != kApplicationId)
        return Damage("it belongs to another program (application id " + std::to_string(appId.integer) + ")");

    bool hasSum = false;
    {
        Statement s;
        rc = sqlite3_prepare_v2(db, "PRAGMA table_info(prefs)", -1, &s.st, nullptr);
        if (rc != SQLITE_OK) return FromError(rc, ErrorText(db, rc));
        std::string columns;
        bool keyed = true;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 1));
            columns += (columns.empty() ? "" : ", ") + std::string(name ? name : "");
            const bool isKey = name && std::strcmp(name, "key") == 0;
            const int primaryKeyPart = sqlite3_column_int(s.st, 5);  // 0 when not part of the key
            if (primaryKeyPart != (isKey ? 1 : 0)) keyed = false;
        }
        if (rc != SQLITE_DONE) return FromError(rc, ErrorText(db, rc));
        hasSum = columns == "key, type, value, sum";
        if ((!hasSum && columns != "key, type, value") || !keyed)
            return Damage("its 'prefs' table has the columns (" + columns +
                          ") instead of (key, type, value) keyed by key");
    }

    Field check;
    if (!QueryOne(db, "PRAGMA quick_check(1)", check, rc, error)) return FromError(rc, error);
    if (check.kind != Field::Bytes || check.bytes != "ok") {
        return Damage("integrity check: " + (check.kind == Field::Bytes ? OneLine(check.bytes) : "no answer"), true);
    }

    std::size_t rows = 0;
    if (!ReadRowsSql(db, hasSum ? Sums::Required : Sums::Optional, found, rc, error, &rows))
        return FromError(rc, error, true);
    // quick_check does not see a table page cut off from the tree while the key index still
    // lists its rows; counting through the index does.
    Field indexed;
    if (!QueryOne(db, "SELECT count(*) FROM prefs INDEXED BY sqlite_autoindex_prefs_1", indexed, rc, error))
        return FromError(rc, error, true);
    if (indexed.kind != Field::Integer || indexed.integer != static_cast<std::int64_t>(rows)) {
        Verdict v = Damage("its table holds " + std::to_string(rows) + " rows but its key index " +
                               (indexed.kind == Field::Integer ? std::to_string(indexed.integer) : Describe(indexed)),
                           true);
        v.rowsTried = true;
        return v;
    }
    if (!found.clean()) {
        const std::size_t n = found.problems();
        Verdict v = Damage(n == 1 ? "an entry that cannot be used" : std::to_string(n) + " entries that cannot be used");
        v.rowsTried = true;
        v.badRows = true;
        return v;
    }
    return Plain(Verdict::Healthy);
}

// Gets what can still be read out of a file found damaged: through SQLite, unless that was
// done already, then straight from its pages. Rows of a store from before checksums are
// taken from SQLite only while the file is whole: in a cut file SQLite would fill a
// missing tail with zeros, which the page scan never does.
void Salvage(sqlite3* db, const fs::path& file, const Verdict& verdict, bool cutShort, Found& found) {
    if (!verdict.fileCorrupt) return;
    if (!verdict.rowsTried) {
        Statement probe;
        const bool readable = sqlite3_prepare_v2(db, "SELECT key, type, value FROM prefs LIMIT 0", -1, &probe.st,
                                                 nullptr) == SQLITE_OK;
        const bool hasSum = readable && HasSumColumn(db);
        int rc = SQLITE_OK;
        std::string error;
        if (hasSum) ReadRowsSql(db, Sums::Required, found, rc, error);
        else if (readable && !cutShort) ReadRowsSql(db, Sums::Optional, found, rc, error);
    }
    prefs_detail::ScanPages(file, found);
}

// A connection that reads the main file alone and never writes or locks, for a file this
// process cannot write (e.g. in a read-only folder, where SQLite cannot make the WAL index
// next to it).
sqlite3* OpenImmutable(const fs::path& file) {
    std::string uri = "file:";
    for (const char c : file.string()) {
        if (c == '?' || c == '#' || c == '%') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    uri += "?immutable=1";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    return db;
}

// [SECTION] Writing a store: settings, rows, rebuilds, moving aside
// WAL mode: a commit appends to the -wal file and returns; nothing is rewritten in place,
// so a process killed at any moment leaves every returned commit readable on the next open.
// With synchronous=NORMAL the WAL is fsynced only at checkpoints, which keeps a Set to a
// write() call or two; FULL adds an fsync per Set for power-cut safety.
bool Configure(sqlite3* db, SqlitePreferences::Durability durability, std::string& error) {
    if (sqlite3_db_readonly(db, "main") == 1) {
        error = "the file is read-only";
        return false;
    }
    Field mode;
    int rc = SQLITE_OK;
    if (!QueryOne(db, "PRAGMA journal_mode = WAL", mode, rc, error)) return false;
    if (mode.kind != Field::Bytes || mode.bytes != "wal") {
        error = "cannot use write-ahead logging there (journal mode stays '" + mode.bytes + "')";
        return false;
    }
    const char* sync = durability == SqlitePreferences::Durability::PowerLoss ? "PRAGMA synchronous = FULL"
                                                                              : "PRAGMA synchronous = NORMAL";
    // Checkpoint about every 200 page writes (each Set is about one page), and keep the WAL
    // file small afterwards; secure_delete zeroes freed pages so a page scan never finds stale rows.
    return Exec(db, sync, error) &&
           Exec(db, "PRAGMA secure_delete = ON; PRAGMA wal_autocheckpoint = 200; PRAGMA journal_size_limit = 1048576",
                error);
}

// Runs `sql` (statements without a transaction of their own) as one transaction.
bool InTransaction(sqlite3* db, const char* sql, std::string& error) {
    if (!Exec(db, "BEGIN IMMEDIATE", error)) return false;
    if (Exec(db, sql, error) && Exec(db, "COMMIT", error)) return true;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

int WriteRow(sqlite3_stmt* upsert, const std::string& key, const Value& value) {
    sqlite3_bind_text64(upsert, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (const auto* i = std::get_if<std::int32_t>(&value)) {
        sqlite3_bind_int64(upsert, 2, prefs_detail::kTypeInt);
        sqlite3_bind_int64(upsert, 3, *i);
    } else if (const auto* f = std::get_if<FloatBits>(&value)) {
        sqlite3_bind_int64(upsert, 2, prefs_detail::kTypeFloat);
        sqlite3_bind_int64(upsert, 3, f->bits);
    } else {
        const auto& s = std::get<std::string>(value);
        sqlite3_bind_int64(upsert, 2, prefs_detail::kTypeString);
        sqlite3_bind_blob64(upsert, 3, s.data(), s.size(), SQLITE_STATIC);  // data() is never null
    }
    sqlite3_bind_int64(upsert, 4, prefs_detail::RowChecksum(key, value));
    const int rc = sqlite3_step(upsert);
    sqlite3_reset(upsert);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

fs::path WithSuffix(const fs::path& file, const std::string& suffix) {
    fs::path p = file;
    p += suffix;
    return p;
}

// A store file and whatever SQLite keeps next to it.
void RemoveStore(const fs::path& file) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(WithSuffix(file, suffix), ec);
}

// Writes `rows` into a new store at `file` (replacing any earlier attempt) in one transaction,
// in rollback-journal mode so that the finished file is complete by itself, with no WAL.
bool WriteRebuild(const fs::path& file, const prefs_detail::Rows& rows, std::string& error) {
    RemoveStore(file);
    sqlite3* db = OpenDb(file, error);
    if (!db) return false;
    bool ok = Exec(db, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; BEGIN IMMEDIATE", error) &&
              Exec(db, kCreateSchema, error);
    sqlite3_stmt* upsert = nullptr;
    if (ok) {
        const int rc = sqlite3_prepare_v2(db, kUpsert, -1, &upsert, nullptr);
        if (rc != SQLITE_OK) {
            error = ErrorText(db, rc);
            ok = false;
        }
    }
    for (auto it = rows.begin(); ok && it != rows.end(); ++it) {
        if (const int rc = WriteRow(upsert, it->first, it->second); rc != SQLITE_OK) {
            error = ErrorText(db, rc);
            ok = false;
        }
    }
    sqlite3_finalize(upsert);
    ok = ok && Exec(db, "COMMIT", error);
    if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (const int rc = sqlite3_close(db); ok && rc != SQLITE_OK) {
        error = sqlite3_errstr(rc);
        ok = false;
    }
    return ok;
}

// Renames `file` to the first free "<file>.corrupt-<n>", never replacing an earlier one, and
// takes its WAL along. A WAL left behind would be replayed into the fresh file.
bool MoveAside(const fs::path& file, fs::path& aside, std::string& error) {
    std::error_code ec;
    for (int n = 1; n <= 9999; ++n) {
        const fs::path candidate = WithSuffix(file, ".corrupt-" + std::to_string(n));
        if (fs::exists(candidate, ec) || fs::exists(WithSuffix(candidate, "-wal"), ec)) continue;
        if (fs::exists(file, ec)) {
            // link() refuses to replace an existing name; plain rename is for file systems without links.
            if (::link(file.c_str(), candidate.c_str()) == 0) {
                if (::unlink(file.c_str()) != 0) {
                    error = std::string("cannot remove it: ") + std::strerror(errno);
                    ::unlink(candidate.c_str());
                    return false;
                }
            } else if (errno == EEXIST) {
                continue;
            } else {
                fs::rename(file, candidate, ec);
                if (ec) {
                    error = "cannot rename it: " + ec.message();
                    return false;
                }
            }
        }
        for (const char* suffix : {"-wal", "-journal"}) {
            const fs::path sibling = WithSuffix(file, suffix);
            if (!fs::exists(sibling, ec)) continue;
            fs::rename(sibling, WithSuffix(candidate, suffix), ec);
            if (!ec) continue;
            fs::remove(sibling, ec);
            if (ec) {
                error = "cannot move " + sibling.string() + " away: " + ec.message();
                return false;
            }
        }
        fs::remove(WithSuffix(file, "-shm"), ec);  // only an index of the WAL; rebuilt on open
        aside = candidate;
        return true;
    }
    error = "too many earlier damaged copies next to it";
    return false;
}

}  // namespace

// [SECTION] SqlitePreferences: opening, recovery, falling back to memory

SqlitePreferences::SqlitePreferences(std::filesystem::path file, LogSink report, Durability durability)
    : path_(std::move(file)), report_(std::move(report)), durability_(durability) {
    try {
        Open();
    } catch (const std::exception& e) {
        // A file system call threw (path too long, out of memory); run from memory rather than fail.
        CloseDb(false);
        UseMemory(std::string("cannot open ") + path_.string() + " (" + e.what() + ")");
    }
}

SqlitePreferences::~SqlitePreferences() {
    report_ = nullptr;  // whatever shows reports may already be gone while the engine shuts down
    if (db_ && !unsaved_.empty()) RetryUnsaved();
    CloseDb(true);
}

void SqlitePreferences::Open() {
    std::error_code ec;
    // A recovery cut short after the damaged file was moved aside: its finished rebuild is
    // waiting next to where the file was.
    const fs::path rebuilt = WithSuffix(path_, kRebuildSuffix);
    bool putBack = false;
    if (!fs::exists(path_, ec) && fs::is_regular_file(rebuilt, ec) && !fs::exists(WithSuffix(rebuilt, "-journal"), ec)) {
        fs::rename(rebuilt, path_, ec);
        putBack = !ec;
    }
    const bool foundEmpty = fs::is_regular_file(path_, ec) && fs::file_size(path_, ec) == 0 &&
                            !fs::exists(WithSuffix(path_, "-wal"), ec);
    // SQLite takes a file of a few bytes for an empty database and would write over it.
    std::string shapeProblem;
    const bool shapeFits = prefs_detail::ShapeFits(path_, shapeProblem);
    if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);  // a failure shows in the open

    std::string error;
    sqlite3* db = OpenDb(path_, error);
    if (!db) {
        UseMemory("cannot open " + path_.string() + " (" + error + ")");
        return;
    }

    Found found;
    const Verdict verdict = shapeFits ? Inspect(db, found) : Damage(shapeProblem, true);
    if (verdict.kind == Verdict::Damaged) {
        Salvage(db, path_, verdict, !shapeFits, found);
        const std::string problem = verdict.badRows       ? " holds " + verdict.what
                                    : verdict.fileCorrupt ? " is damaged (" + verdict.what + ")"
                                                          : " is not a preference store (" + verdict.what + ")";
        ReplaceDamagedFile(db, path_.string() + problem, found);
        return;
    }
    if (verdict.kind == Verdict::Unreadable) {
        CloseUntouched(db);
        if (OpenReadOnly(verdict.rc, verdict.what)) return;
        values_.insert(found.rows.begin(), found.rows.end());
        UseMemory("cannot read " + path_.string() + " (" + verdict.what + ")");
        return;
    }
    values_.insert(found.rows.begin(), found.rows.end());
    if (!Configure(db, durability_, error) ||
        (verdict.kind == Verdict::Empty && !InTransaction(db, kCreateSchema, error))) {
        sqlite3_close_v2(db);
        UseMemory("cannot write to " + path_.string() + " (" + error + ")");
        return;
    }
    db_ = db;
    // A store from before checksums gets them now. If another copy of the game holds the
    // file, that waits like any save does and happens with the first Set that gets through.
    if (const int rc = PrepareWriter(&error);
        rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) {
        // It reads, but cannot take its writes: rebuild it from what was read, like a damaged file.
        Found readable;
        readable.rows.insert(values_.begin(), values_.end());
        sqlite3* unusable = db_;
        db_ = nullptr;
        ReplaceDamagedFile(unusable, path_.string() + " cannot be written as it is (" + error + ")", readable);
        return;
    }
    if (foundEmpty) Say("Preferences: " + path_.string() + " was an empty file; starting with no saved settings.");
    if (putBack) {
        fs::path aside;
        for (int n = 1; n <= 9999 && fs::exists(WithSuffix(path_, ".corrupt-" + std::to_string(n)), ec); ++n)
            aside = WithSuffix(path_, ".corrupt-" + std::to_string(n));
        Say("Preferences: put in place the settings recovered from a damaged " + path_.string() +
            " (the game stopped before it had finished); the damaged file was kept as " + aside.string() + ".");
    }
}

// The folder (or the file) cannot be written: read what the main file holds without writing
// anything, recovering from it if it is damaged. False if it cannot even be read.
bool SqlitePreferences::OpenReadOnly(int rc, const std::string& what) {
    const int primary = rc & 0xff;
    if (primary != SQLITE_READONLY && primary != SQLITE_CANTOPEN) return false;
    sqlite3* db = OpenImmutable(path_);
    if (!db) return false;
    Found found;
    const Verdict verdict = Inspect(db, found);
    if (verdict.kind == Verdict::Unreadable) {
        sqlite3_close_v2(db);
        return false;
    }
    std::error_code ec;
    const fs::path wal = WithSuffix(path_, "-wal");
    const std::string walNote = fs::exists(wal, ec) ? ", except any changes still waiting in " + wal.string()
                                                    : std::string();
    if (verdict.kind == Verdict::Damaged) {
        Salvage(db, path_, verdict, false, found);
        sqlite3_close_v2(db);
        values_.insert(found.rows.begin(), found.rows.end());
        const std::string problem = verdict.badRows       ? "holds " + verdict.what
                                    : verdict.fileCorrupt ? "is damaged (" + verdict.what + ")"
                                                          : "is not a preference store (" + verdict.what + ")";
        UseMemory(path_.string() + " " + problem + " and cannot be replaced, since the game cannot write there (" +
                  what + "). It was left as it is. Recovered " + KeyCount(found.rows.size()) + " into memory" +
                  walNote + "." + UnusableText(found));
        return true;
    }
    sqlite3_close_v2(db);
    values_.insert(found.rows.begin(), found.rows.end());
    UseMemory("cannot write to " + path_.string() + " (" + what + ")" +
              (verdict.kind == Verdict::Healthy ? "; its saved settings were read" + walNote : std::string()));
    return true;
}

// The recovered rows are written to "<file>.rebuild" first, which takes the damaged file's
// place only once it holds them all. A game killed on the way leaves either the damaged file
// where it was (and the next start recovers again), or the finished rebuild with the damaged
// file already moved aside (and the next start puts it in place; see Open).
void SqlitePreferences::ReplaceDamagedFile(sqlite3* damaged, const std::string& problem, const Found& found) {
    CloseUntouched(damaged);
    values_.clear();
    values_.insert(found.rows.begin(), found.rows.end());
    unsaved_.clear();
    saveFailing_ = false;

    const std::string intoMemory = "Recovered " + KeyCount(found.rows.size()) + " into memory." + UnusableText(found);
    const fs::path rebuilt = WithSuffix(path_, kRebuildSuffix);
    std::string error;
    if (!WriteRebuild(rebuilt, found.rows, error)) {
        RemoveStore(rebuilt);
        UseMemory(problem + ". No new file could be made next to it (" + error + "), so it was left as it is. " +
                  intoMemory);
        return;
    }
    fs::path aside;
    if (!MoveAside(path_, aside, error)) {
        RemoveStore(rebuilt);
        UseMemory(problem + " and could not be moved aside (" + error + "). It was left as it is. " + intoMemory);
        return;
    }
    std::error_code ec;
    fs::rename(rebuilt, path_, ec);
    if (ec) error = "cannot rename " + rebuilt.string() + ": " + ec.message();
    if (ec || !OpenRebuilt(error)) {
        UseMemory(problem + ". It was kept as " + aside.string() +
                  ", but the new file could not be put in its place (" + error + "). " + intoMemory);
        return;
    }
    Say("Preferences: " + problem + ". Recovered " + KeyCount(found.rows.size()) +
        " into a new file; the old file was kept as " + aside.string() + "." + UnusableText(found));
}

// Opens the file that a rebuild has just put in place, for writing.
bool SqlitePreferences::OpenRebuilt(std::string& error) {
    sqlite3* db = OpenDb(path_, error);
    if (!db) return false;
    if (!Configure(db, durability_, error)) {
        sqlite3_close_v2(db);
        return false;
    }
    db_ = db;
    if (PrepareWriter(&error) == SQLITE_OK) return true;
    CloseDb(true);
    return false;
}

// Makes the upsert, first giving a store from before checksums its checksum column.
int SqlitePreferences::PrepareWriter(std::string* error) {
    if (upsert_) return SQLITE_OK;
    if (!HasSumColumn(db_)) {
        const int rc = sqlite3_exec(db_, kAddChecksums, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            if (error) *error = "adding checksums: " + ErrorText(db_, rc);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return rc;
        }
    }
    const int rc = sqlite3_prepare_v3(db_, kUpsert, -1, SQLITE_PREPARE_PERSISTENT, &upsert_, nullptr);
    if (rc != SQLITE_OK && error) *error = ErrorText(db_, rc);
    return rc;
}

void SqlitePreferences::RebuildFromMemory(const std::string& what) {
    // Memory holds every value this session has seen, so nothing needs reading back.
    Found found;
    found.rows.insert(values_.begin(), values_.end());
    sqlite3* damaged = db_;
    sqlite3_finalize(upsert_);
    upsert_ = nullptr;
    db_ = nullptr;
    ReplaceDamagedFile(damaged, path_.string() + " is damaged (" + what + ")", found);
}

void SqlitePreferences::UseMemory(const std::string& problem) {
    Say("Preferences: " + problem + (problem.ends_with('.') ? "" : ".") +
        " Settings are kept in memory and will not be saved this session.");
}

void SqlitePreferences::CloseDb(bool checkpoint) {
    sqlite3_finalize(upsert_);
    upsert_ = nullptr;
    if (!db_) return;
    if (checkpoint) sqlite3_close_v2(db_);
    else CloseUntouched(db_);
    db_ = nullptr;
}

void SqlitePreferences::Say(const std::string& message) const {
    if (report_) report_(message);
}

// [SECTION] Reads and writes

int SqlitePreferences::GetInt(const std::string& key, int defaultValue) {
    const auto it = values_.find(key);
    if (it == values_.end()) return defaultValue;
    const auto* v = std::get_if<std::int32_t>(&it->second);
    return v ? *v : defaultValue;
}

float SqlitePreferences::GetFloat(const std::string& key, float defaultValue) {
    const auto it = values_.find(key);
    if (it == values_.end()) return defaultValue;
    const auto* v = std::get_if<FloatBits>(&it->second);
    return v ? BitCast<float>(v->bits) : defaultValue;
}

std::string SqlitePreferences::GetString(const std::string& key, const std::string& defaultValue) {
    const auto it = values_.find(key);
    if (it == values_.end()) return defaultValue;
    const auto* v = std::get_if<std::string>(&it->second);
    return v ? *v : defaultValue;
}

void SqlitePreferences::SetInt(const std::string& key, int value) {
    Put(key, Value(std::in_place_type<std::int32_t>, value));
}

void SqlitePreferences::SetFloat(const std::string& key, float value) {
    Put(key, Value(FloatBits{BitCast<std::uint32_t>(value)}));
}

void SqlitePreferences::SetString(const std::string& key, const std::string& value) {
    Put(key, Value(std::in_place_type<std::string>, value));
}

void SqlitePreferences::Put(const std::string& key, Value value) {
    auto it = values_.find(key);
    if (it == values_.end()) {
        values_.emplace(key, std::move(value));
    } else {
        // Setting the value already on disk (a common once-a-frame pattern) costs no write.
        if (it->second == value && !unsaved_.contains(key)) return;
        it->second = std::move(value);
    }
    if (db_) Save(key);
}

// Each Set is its own autocommit statement: the write has reached the WAL when Set returns.
// Batching into a longer transaction would be cheaper but would leave a window where a
// returned Set can be lost, and one write a second is cheap enough as it is.
void SqlitePreferences::Save(const std::string& key) {
    const int rc = Write(key);
    if (rc == SQLITE_OK) {
        unsaved_.erase(key);
        RetryUnsaved();
        return;
    }
    unsaved_.insert(key);
    const std::string error = ErrorText(db_, rc);
    if (IsCorruption(rc)) {
        RebuildFromMemory("found while saving " + QuotedKey(key) + ": " + error);
        return;
    }
    if (!saveFailing_) {
        saveFailing_ = true;
        Say("Preferences: could not save " + QuotedKey(key) + " to " + path_.string() + " (" + error +
            "). The value is kept for this session and saving is retried with the next change.");
    }
}

bool SqlitePreferences::RetryUnsaved() {
    while (db_ && !unsaved_.empty()) {
        const std::string key = *unsaved_.begin();
        const int rc = Write(key);
        if (rc != SQLITE_OK) {
            if (IsCorruption(rc)) RebuildFromMemory("found while saving " + QuotedKey(key) + ": " + ErrorText(db_, rc));
            return unsaved_.empty() && db_;
        }
        unsaved_.erase(unsaved_.begin());
    }
    if (!db_) return false;
    if (saveFailing_) {
        saveFailing_ = false;
        Say("Preferences: saving to " + path_.string() + " works again; every change is on disk.");
    }
    return true;
}

bool SqlitePreferences::Flush() { return RetryUnsaved(); }

int SqlitePreferences::Write(const std::string& key) {
    if (const int rc = PrepareWriter(); rc != SQLITE_OK) return rc;
    return WriteRow(upsert_, key, values_.at(key));
}

std::vector<std::pair<std::string, std::string>> SqlitePreferences::Dump() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, value] : values_) {
        std::string text;
        if (auto* i = std::get_if<std::int32_t>(&value)) {
            text = "int " + std::to_string(*i);
        } else if (auto* f = std::get_if<prefs_detail::FloatBits>(&value)) {
            float v;
            std::memcpy(&v, &f->bits, sizeof v);
            char buf[48];
            std::snprintf(buf, sizeof buf, "float %.9g", static_cast<double>(v));
            text = buf;
        } else {
            text = "string " + std::get<std::string>(value);
        }
        out.emplace_back(key, std::move(text));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tw
