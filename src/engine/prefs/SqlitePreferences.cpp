#include "engine/prefs/SqlitePreferences.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;
using prefs_detail::FloatBits;
using prefs_detail::Value;
using Rows = std::map<std::string, Value>;
using Unusable = std::map<std::string, std::string>;

static_assert(sizeof(int) == 4 && sizeof(float) == 4, "preferences hold 32-bit ints and floats");

// The whole file is one table. `type` says how to read `value`:
//   0 int    value is the integer
//   1 float  value is the float's 32-bit pattern as an unsigned integer; a REAL column would
//            turn NaN into NULL and may fold -0.0 into 0
//   2 string value is a blob holding the bytes exactly (embedded NULs, any encoding)
constexpr std::int64_t kTypeInt = 0;
constexpr std::int64_t kTypeFloat = 1;
constexpr std::int64_t kTypeString = 2;

constexpr std::int64_t kApplicationId = 0x54775072;  // "TwPr" in the file header
constexpr const char* kCreateSchema =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE prefs(key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value NOT NULL);"
    "PRAGMA application_id = 1417105522;"  // kApplicationId
    "PRAGMA user_version = 1;"
    "COMMIT;";
constexpr const char* kUpsert =
    "INSERT INTO prefs(key, type, value) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value";

// Another copy of the game may hold the write lock for a moment; wait this long, no more,
// since Set runs on the main thread.
constexpr int kBusyTimeoutMs = 200;

// Only files up to this size are searched page by page when SQLite cannot read them.
constexpr std::uintmax_t kMaxScanBytes = 256u << 20;

bool IsCorruption(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string ErrorText(sqlite3* db, int rc) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int primary = rc & 0xff;
    if (db && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN)) {
        if (const int sys = sqlite3_system_errno(db); sys != 0) text += std::string(": ") + std::strerror(sys);
    }
    return text;
}

std::string Quoted(const std::string& key) {
    std::string out = "'";
    for (std::size_t i = 0; i < key.size() && i < 80; ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (key.size() > 80) out += "...";
    return out + "'";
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
std::string UnusableText(const Unusable& unusable) {
    if (unusable.empty()) return "";
    std::string out = " Could not use " + std::to_string(unusable.size()) +
                      (unusable.size() == 1 ? " entry: " : " entries: ");
    int listed = 0;
    for (const auto& [key, why] : unusable) {
        if (listed == 5) {
            out += ", and " + std::to_string(unusable.size() - 5) + " more";
            break;
        }
        out += (listed++ ? ", " : "") + Quoted(key) + " (" + why + ")";
    }
    return out + ".";
}

// --- Reading stored rows ------------------------------------------------------

// One stored column, from SQLite or straight from the file's bytes.
struct Field {
    enum Kind { Null, Integer, Real, Bytes } kind = Null;
    bool text = false;
    std::int64_t integer = 0;
    std::string bytes;
};

std::string Describe(const Field& f) {
    switch (f.kind) {
        case Field::Null: return "no value";
        case Field::Integer: return "the number " + std::to_string(f.integer);
        case Field::Real: return "a real number";
        case Field::Bytes: return f.text ? "text" : "binary data";
    }
    return "something else";
}

std::optional<Value> Decode(const Field& type, const Field& value, std::string& why) {
    if (type.kind != Field::Integer) {
        why = "its type is " + Describe(type);
        return std::nullopt;
    }
    switch (type.integer) {
        case kTypeInt:
            if (value.kind == Field::Integer && value.integer >= std::numeric_limits<std::int32_t>::min() &&
                value.integer <= std::numeric_limits<std::int32_t>::max())
                return Value(std::in_place_type<std::int32_t>, static_cast<std::int32_t>(value.integer));
            why = "an int holding " + Describe(value);
            return std::nullopt;
        case kTypeFloat:
            if (value.kind == Field::Integer && value.integer >= 0 &&
                value.integer <= std::numeric_limits<std::uint32_t>::max())
                return Value(FloatBits{static_cast<std::uint32_t>(value.integer)});
            why = "a float holding " + Describe(value);
            return std::nullopt;
        case kTypeString:
            if (value.kind == Field::Bytes) return Value(std::in_place_type<std::string>, value.bytes);
            why = "a string holding " + Describe(value);
            return std::nullopt;
        default:
            why = "unknown type " + std::to_string(type.integer);
            return std::nullopt;
    }
}

Field ColumnField(sqlite3_stmt* st, int column) {
    Field f;
    switch (sqlite3_column_type(st, column)) {
        case SQLITE_INTEGER:
            f.kind = Field::Integer;
            f.integer = sqlite3_column_int64(st, column);
            break;
        case SQLITE_FLOAT:
            f.kind = Field::Real;
            break;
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
        default:
            break;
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

// Reads the table in storage order. Returns false if reading stopped early; the rows read so
// far stay in `rows`, and `rc`/`error` say why it stopped.
bool ReadRowsSql(sqlite3* db, Rows& rows, Unusable& unusable, int& rc, std::string& error) {
    Statement s;
    rc = sqlite3_prepare_v2(db, "SELECT key, type, value FROM prefs NOT INDEXED", -1, &s.st, nullptr);
    if (rc != SQLITE_OK) {
        error = ErrorText(db, rc);
        return false;
    }
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        const Field key = ColumnField(s.st, 0);
        if (key.kind != Field::Bytes) {
            unusable.try_emplace("(a row without a key)", "its key is " + Describe(key));
            continue;
        }
        std::string why;
        if (auto value = Decode(ColumnField(s.st, 1), ColumnField(s.st, 2), why))
            rows.try_emplace(key.bytes, std::move(*value));
        else
            unusable.try_emplace(key.bytes, why);
    }
    if (rc == SQLITE_DONE) return true;
    error = ErrorText(db, rc);
    return false;
}

// --- Reading rows straight from the file's pages --------------------------------
// When SQLite gives up on a file, its table pages may still be intact. Each table leaf page
// holds complete rows, so a row can be read without the pages above it in the tree. Stale
// copies do not linger in freed pages because the store runs with secure_delete on.

std::uint32_t Be16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool ReadVarint(const unsigned char* p, const unsigned char* end, std::uint64_t& out, std::size_t& length) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        if (p + i >= end) return false;
        const unsigned char b = p[i];
        if (i == 8) {
            v = (v << 8) | b;
        } else {
            v = (v << 7) | (b & 0x7f);
            if (b & 0x80) continue;
        }
        out = v;
        length = i + 1;
        return true;
    }
    return false;
}

bool DecodeRecord(const std::string& record, std::vector<Field>& fields) {
    const auto* p = reinterpret_cast<const unsigned char*>(record.data());
    const auto* end = p + record.size();
    std::uint64_t headerSize = 0;
    std::size_t n = 0;
    if (!ReadVarint(p, end, headerSize, n) || headerSize < n || headerSize > record.size()) return false;
    const unsigned char* h = p + n;
    const unsigned char* headerEnd = p + headerSize;
    const unsigned char* body = headerEnd;
    while (h < headerEnd) {
        std::uint64_t serial = 0;
        if (!ReadVarint(h, headerEnd, serial, n)) return false;
        h += n;
        if (fields.size() == 3) return false;  // more columns than a preference row has
        Field f;
        std::uint64_t size = 0;
        if (serial == 0) {
            size = 0;
        } else if (serial <= 6) {
            static constexpr std::uint64_t kIntSizes[] = {1, 2, 3, 4, 6, 8};
            size = kIntSizes[serial - 1];
            f.kind = Field::Integer;
        } else if (serial == 7) {
            size = 8;
            f.kind = Field::Real;
        } else if (serial == 8 || serial == 9) {
            f.kind = Field::Integer;
            f.integer = static_cast<std::int64_t>(serial - 8);
        } else if (serial >= 12) {
            size = (serial - 12) / 2;
            f.kind = Field::Bytes;
            f.text = serial % 2 == 1;
        } else {
            return false;  // 10 and 11 are never written
        }
        if (static_cast<std::uint64_t>(end - body) < size) return false;
        if (f.kind == Field::Integer && size > 0) {
            std::uint64_t v = (body[0] & 0x80) ? ~std::uint64_t{0} : 0;  // sign-extend
            for (std::uint64_t i = 0; i < size; ++i) v = (v << 8) | body[i];
            f.integer = static_cast<std::int64_t>(v);
        } else if (f.kind == Field::Bytes) {
            f.bytes.assign(reinterpret_cast<const char*>(body), static_cast<std::size_t>(size));
        }
        body += size;
        fields.push_back(std::move(f));
    }
    return body == end;
}

// The file image, padded with zeros to whole pages of any size, so a cut-off last page
// simply reads as empty.
struct Image {
    std::string bytes;
    std::size_t fileSize = 0;
};

// Gathers a cell's payload, following its overflow chain. False if anything is out of place.
bool ReadCell(const Image& image, std::size_t pageSize, std::size_t usable, std::size_t pageCount,
              const unsigned char* page, std::size_t offset, std::string& payload) {
    const auto* base = reinterpret_cast<const unsigned char*>(image.bytes.data());
    const unsigned char* p = page + offset;
    const unsigned char* end = page + usable;
    std::uint64_t size = 0, rowid = 0;
    std::size_t n = 0;
    if (!ReadVarint(p, end, size, n)) return false;
    p += n;
    if (!ReadVarint(p, end, rowid, n)) return false;
    p += n;
    if (size > pageCount * usable) return false;

    // How much of the payload sits on the leaf page itself; see "Cell Payload Overflow Pages"
    // in SQLite's file format notes.
    const std::size_t maxLocal = usable - 35;
    std::size_t local = static_cast<std::size_t>(size);
    if (size > maxLocal) {
        const std::size_t minLocal = (usable - 12) * 32 / 255 - 23;
        local = minLocal + static_cast<std::size_t>((size - minLocal) % (usable - 4));
        if (local > maxLocal) local = minLocal;
    }
    const bool overflows = size > local;
    if (static_cast<std::size_t>(end - p) < local + (overflows ? 4 : 0)) return false;
    payload.assign(reinterpret_cast<const char*>(p), local);

    std::uint32_t next = overflows ? Be32(p + local) : 0;
    for (std::size_t hops = 0; payload.size() < size; ++hops) {
        if (next < 2 || next > pageCount || hops >= pageCount) return false;
        const unsigned char* overflow = base + (next - 1) * pageSize;
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(size) - payload.size(), usable - 4);
        payload.append(reinterpret_cast<const char*>(overflow + 4), take);
        next = Be32(overflow);
    }
    return true;
}

void ScanWithPageSize(const Image& image, std::size_t pageSize, std::size_t usable, Rows& rows,
                      Unusable& unusable) {
    const auto* base = reinterpret_cast<const unsigned char*>(image.bytes.data());
    const std::size_t pageCount = (image.fileSize + pageSize - 1) / pageSize;
    // Page 1 holds the schema; the preference table never starts there.
    for (std::size_t number = 2; number <= pageCount; ++number) {
        const unsigned char* page = base + (number - 1) * pageSize;
        if (page[0] != 0x0d) continue;  // not a table leaf
        const std::size_t cells = Be16(page + 3);
        const std::size_t cellsEnd = 8 + 2 * cells;
        if (cellsEnd > usable) continue;
        for (std::size_t i = 0; i < cells; ++i) {
            const std::size_t offset = Be16(page + 8 + 2 * i);
            if (offset < cellsEnd || offset >= usable) continue;
            std::string payload;
            std::vector<Field> fields;
            if (!ReadCell(image, pageSize, usable, pageCount, page, offset, payload)) continue;
            if (!DecodeRecord(payload, fields) || fields.size() != 3) continue;
            if (fields[0].kind != Field::Bytes || fields[1].kind != Field::Integer) continue;  // not our row
            std::string why;
            if (auto value = Decode(fields[1], fields[2], why))
                rows.try_emplace(fields[0].bytes, std::move(*value));
            else
                unusable.try_emplace(fields[0].bytes, why);
        }
    }
}

// Adds every row found on the file's pages whose key is not in `rows` yet.
void ScanPages(const fs::path& file, Rows& rows, Unusable& unusable) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size < 512 || size > kMaxScanBytes) return;
    Image image;
    image.fileSize = static_cast<std::size_t>(size);
    image.bytes.resize((image.fileSize + 65535) / 65536 * 65536, '\0');
    std::ifstream in(file, std::ios::binary);
    if (!in.read(image.bytes.data(), static_cast<std::streamsize>(image.fileSize))) return;

    // Trust the header's page size if the header survived; otherwise try every size SQLite
    // allows and keep the one that reads the most rows.
    std::vector<std::pair<std::size_t, std::size_t>> layouts;  // page size, usable bytes
    const auto* header = reinterpret_cast<const unsigned char*>(image.bytes.data());
    if (std::memcmp(header, "SQLite format 3", 16) == 0) {
        std::size_t pageSize = Be16(header + 16);
        if (pageSize == 1) pageSize = 65536;
        const std::size_t reserved = header[20];
        if (pageSize >= 512 && pageSize <= 65536 && std::has_single_bit(pageSize) && pageSize - reserved >= 480)
            layouts.emplace_back(pageSize, pageSize - reserved);
    }
    if (layouts.empty())
        for (std::size_t pageSize = 512; pageSize <= 65536; pageSize *= 2) layouts.emplace_back(pageSize, pageSize);

    Rows best;
    Unusable bestUnusable;
    for (const auto& [pageSize, usable] : layouts) {
        Rows found;
        Unusable foundUnusable;
        ScanWithPageSize(image, pageSize, usable, found, foundUnusable);
        if (found.size() > best.size()) {
            best = std::move(found);
            bestUnusable = std::move(foundUnusable);
        }
    }
    for (auto& [key, value] : best)
        if (!unusable.contains(key)) rows.try_emplace(key, std::move(value));
    for (auto& [key, why] : bestUnusable)
        if (!rows.contains(key)) unusable.try_emplace(key, std::move(why));
}

// --- Opening and checking a file ------------------------------------------------

sqlite3* OpenDb(const fs::path& file, std::string& error) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        error = ErrorText(db, rc);
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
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
    bool fileCorrupt = false;  // SQLite found the file itself broken (not a foreign layout or bad rows)
    bool rowsTried = false;    // ReadRowsSql already ran
    bool badRows = false;      // the file is fine but some rows hold values that cannot be used
    int rc = SQLITE_OK;        // for Unreadable
};

Verdict Plain(Verdict::Kind kind) {
    Verdict v;
    v.kind = kind;
    return v;
}

Verdict FromError(int rc, std::string what, bool rowsTried = false) {
    Verdict v;
    v.kind = IsCorruption(rc) ? Verdict::Damaged : Verdict::Unreadable;
    v.fileCorrupt = IsCorruption(rc);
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
Verdict Inspect(sqlite3* db, Rows& rows, Unusable& unusable) {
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
    if (!anyObject) return Plain(Verdict::Empty);
    if (prefsKind != "table") return Damage("it is an SQLite file without a 'prefs' table");

    Field appId;
    if (!QueryOne(db, "PRAGMA application_id", appId, rc, error)) return FromError(rc, error);
    if (appId.kind == Field::Integer && appId.integer != 0 && appId.integer != kApplicationId)
        return Damage("it belongs to another program (application id " + std::to_string(appId.integer) + ")");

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
        if (columns != "key, type, value" || !keyed)
            return Damage("its 'prefs' table has the columns (" + columns +
                                 ") instead of (key, type, value) keyed by key");
    }

    Field check;
    if (!QueryOne(db, "PRAGMA quick_check(1)", check, rc, error)) return FromError(rc, error);
    if (check.kind != Field::Bytes || check.bytes != "ok") {
        return Damage("integrity check: " + (check.kind == Field::Bytes ? OneLine(check.bytes) : "no answer"), true);
    }

    if (!ReadRowsSql(db, rows, unusable, rc, error)) return FromError(rc, error, true);
    if (!unusable.empty()) {
        Verdict v = Damage(unusable.size() == 1 ? "an entry that cannot be read"
                                                : std::to_string(unusable.size()) + " entries that cannot be read");
        v.rowsTried = true;
        v.badRows = true;
        return v;
    }
    return Plain(Verdict::Healthy);
}

// Reads a healthy store that this process cannot write, e.g. in a read-only folder where
// SQLite cannot create the WAL index next to it. immutable=1 reads the main file alone.
bool ReadWithoutWriting(const fs::path& file, Rows& rows) {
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
        return false;
    }
    Rows found;
    Unusable unusable;
    const bool healthy = Inspect(db, found, unusable).kind == Verdict::Healthy;
    sqlite3_close_v2(db);
    if (healthy) rows = std::move(found);
    return healthy;
}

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

bool CreateSchema(sqlite3* db, std::string& error) {
    if (Exec(db, kCreateSchema, error)) return true;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

int WriteRow(sqlite3_stmt* upsert, const std::string& key, const Value& value) {
    sqlite3_bind_text64(upsert, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (const auto* i = std::get_if<std::int32_t>(&value)) {
        sqlite3_bind_int64(upsert, 2, kTypeInt);
        sqlite3_bind_int64(upsert, 3, *i);
    } else if (const auto* f = std::get_if<FloatBits>(&value)) {
        sqlite3_bind_int64(upsert, 2, kTypeFloat);
        sqlite3_bind_int64(upsert, 3, f->bits);
    } else {
        const auto& s = std::get<std::string>(value);
        sqlite3_bind_int64(upsert, 2, kTypeString);
        sqlite3_bind_blob64(upsert, 3, s.data(), s.size(), SQLITE_STATIC);  // data() is never null
    }
    const int rc = sqlite3_step(upsert);
    sqlite3_reset(upsert);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

fs::path WithSuffix(const fs::path& file, const std::string& suffix) {
    fs::path p = file;
    p += suffix;
    return p;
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

// --- SqlitePreferences -------------------------------------------------------------

SqlitePreferences::SqlitePreferences(std::filesystem::path file, Report report, Durability durability)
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
    const bool foundEmpty = fs::is_regular_file(path_, ec) && fs::file_size(path_, ec) == 0 &&
                            !fs::exists(WithSuffix(path_, "-wal"), ec);
    if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);  // a failure shows in the open

    std::string error;
    sqlite3* db = OpenDb(path_, error);
    if (!db) {
        UseMemory("cannot open " + path_.string() + " (" + error + ")");
        return;
    }

    Rows rows;
    Unusable unusable;
    const Verdict verdict = Inspect(db, rows, unusable);
    if (verdict.kind == Verdict::Damaged) {
        if (verdict.fileCorrupt) {
            int rc = SQLITE_OK;
            if (verdict.rowsTried || !ReadRowsSql(db, rows, unusable, rc, error)) ScanPages(path_, rows, unusable);
        }
        const std::string problem = verdict.badRows     ? " holds " + verdict.what
                                    : verdict.fileCorrupt ? " is damaged (" + verdict.what + ")"
                                                          : " is not a preference store (" + verdict.what + ")";
        ReplaceDamagedFile(db, path_.string() + problem, rows, unusable);
        return;
    }
    if (verdict.kind == Verdict::Unreadable) {
        CloseUntouched(db);
        const int primary = verdict.rc & 0xff;
        if ((primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) && ReadWithoutWriting(path_, rows)) {
            values_.insert(rows.begin(), rows.end());
            const fs::path wal = WithSuffix(path_, "-wal");
            UseMemory("cannot write to " + path_.string() + " (" + verdict.what + "); its saved settings were read" +
                      (fs::exists(wal, ec) ? ", except any changes still waiting in " + wal.string() : ""));
            return;
        }
        values_.insert(rows.begin(), rows.end());
        UseMemory("cannot read " + path_.string() + " (" + verdict.what + ")");
        return;
    }
    values_.insert(rows.begin(), rows.end());
    if (!Configure(db, durability_, error) || (verdict.kind == Verdict::Empty && !CreateSchema(db, error))) {
        sqlite3_close_v2(db);
        UseMemory("cannot write to " + path_.string() + " (" + error + ")");
        return;
    }
    if (!Adopt(db, error)) {
        UseMemory("cannot use " + path_.string() + " (" + error + ")");
        return;
    }
    if (foundEmpty) Say("Preferences: " + path_.string() + " was an empty file; starting with no saved settings.");
}

bool SqlitePreferences::Adopt(sqlite3* db, std::string& error) {
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v3(db, kUpsert, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
        error = ErrorText(db, rc);
        sqlite3_close_v2(db);
        return false;
    }
    db_ = db;
    upsert_ = st;
    return true;
}

void SqlitePreferences::ReplaceDamagedFile(sqlite3* damaged, const std::string& problem, const Rows& rows,
                                           const Unusable& unusable) {
    CloseUntouched(damaged);
    values_.clear();
    values_.insert(rows.begin(), rows.end());
    unsaved_.clear();
    saveFailing_ = false;

    const std::string recovered = "Recovered " + KeyCount(rows.size()) + "." + UnusableText(unusable);
    fs::path aside;
    std::string error;
    if (!MoveAside(path_, aside, error)) {
        UseMemory(problem + " and could not be moved aside (" + error + "). " + recovered);
        return;
    }
    if (!StartFreshFile(rows, error)) {
        UseMemory(problem + ". It was kept as " + aside.string() + ", but a new file could not be made (" + error +
                  "). " + recovered);
        return;
    }
    Say("Preferences: " + problem + ". Recovered " + KeyCount(rows.size()) +
        " into a new file; the old file was kept as " + aside.string() + "." + UnusableText(unusable));
}

bool SqlitePreferences::StartFreshFile(const Rows& rows, std::string& error) {
    sqlite3* db = OpenDb(path_, error);
    if (!db) return false;
    if (!Configure(db, durability_, error) || !CreateSchema(db, error)) {
        sqlite3_close_v2(db);
        return false;
    }
    if (!Adopt(db, error)) return false;
    // All recovered rows in one transaction: either the new file holds them all or none.
    bool ok = Exec(db_, "BEGIN IMMEDIATE", error);
    for (auto it = rows.begin(); ok && it != rows.end(); ++it) {
        const int rc = WriteRow(upsert_, it->first, it->second);
        if (rc != SQLITE_OK) {
            error = ErrorText(db_, rc);
            ok = false;
        }
    }
    if (ok && Exec(db_, "COMMIT", error)) return true;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    CloseDb(true);
    return false;
}

void SqlitePreferences::RebuildFromMemory(const std::string& what) {
    // Memory holds every value this session has seen, so nothing needs reading back.
    const Rows rows(values_.begin(), values_.end());
    sqlite3* damaged = db_;
    sqlite3_finalize(upsert_);
    upsert_ = nullptr;
    db_ = nullptr;
    ReplaceDamagedFile(damaged, path_.string() + " is damaged (" + what + ")", rows, {});
}

void SqlitePreferences::UseMemory(const std::string& problem) {
    Say("Preferences: " + problem + (problem.ends_with('.') ? "" : ".") +
        " Settings are kept in memory and will not be saved this session.");
}

void SqlitePreferences::CloseDb(bool checkpoint) {
    sqlite3_finalize(upsert_);
    upsert_ = nullptr;
    if (!db_) return;
    if (checkpoint)
        sqlite3_close_v2(db_);
    else
        CloseUntouched(db_);
    db_ = nullptr;
}

void SqlitePreferences::Say(const std::string& message) const {
    if (report_) report_(message);
}

// --- Reads and writes ------------------------------------------------------------------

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
    return v ? std::bit_cast<float>(v->bits) : defaultValue;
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
    Put(key, Value(FloatBits{std::bit_cast<std::uint32_t>(value)}));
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
    const int rc = WriteRow(upsert_, key, values_.at(key));
    if (rc == SQLITE_OK) {
        unsaved_.erase(key);
        RetryUnsaved();
        return;
    }
    unsaved_.insert(key);
    const std::string error = ErrorText(db_, rc);
    if (IsCorruption(rc)) {
        RebuildFromMemory("found while saving " + Quoted(key) + ": " + error);
        return;
    }
    if (!saveFailing_) {
        saveFailing_ = true;
        Say("Preferences: could not save " + Quoted(key) + " to " + path_.string() + " (" + error +
            "). The value is kept for this session and saving is retried with the next change.");
    }
}

bool SqlitePreferences::RetryUnsaved() {
    while (db_ && !unsaved_.empty()) {
        const std::string key = *unsaved_.begin();
        const int rc = WriteRow(upsert_, key, values_.at(key));
        if (rc != SQLITE_OK) {
            if (IsCorruption(rc)) RebuildFromMemory("found while saving " + Quoted(key) + ": " + ErrorText(db_, rc));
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
