#pragma once
// How a preference row is laid out and checked, and how rows are got back from a file
// that SQLite can no longer read.
//
// A row is (key TEXT, type INTEGER, value, sum INTEGER). `sum` is the CRC-32 of the key,
// the type and the value bytes (see RowChecksum); it lets every read of a row, from SQLite
// or straight from the file's pages, tell a value that was written from one that was
// damaged later. Stores made before the checksum existed have no `sum` column; their rows
// are read as they are and get their checksums when the store is next opened for writing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::prefs_detail {

// Floats are held as their bit pattern so NaN payloads and -0 come back untouched.
struct FloatBits {
    std::uint32_t bits = 0;
    bool operator==(const FloatBits&) const = default;
};
using Value = std::variant<std::int32_t, FloatBits, std::string>;
using Rows = std::map<std::string, Value>;

// `type` says how to read `value`:
//   0 int    value is the integer
//   1 float  value is the float's 32-bit pattern as an unsigned integer; a REAL column would
//            turn NaN into NULL and may fold -0.0 into 0
//   2 string value is a blob holding the bytes exactly (embedded NULs, any encoding)
constexpr std::int64_t kTypeInt = 0;
constexpr std::int64_t kTypeFloat = 1;
constexpr std::int64_t kTypeString = 2;

// CRC-32 (the zlib/PNG polynomial, libdeflate's hardware-assisted one) over: the key's
// length as 4 little-endian bytes, the key, the type code as one byte, and the value's
// bytes (ints and float patterns as 4 little-endian bytes, strings as they are). It catches
// every error of 1 to 3 bits in a row of up to about 11 KB, any single or double bit error
// in longer ones, and every burst of up to 32 bits; the length prefix keeps a key's tail
// from passing for the start of its value.
std::uint32_t RowChecksum(std::string_view key, std::int64_t type, std::string_view valueBytes);
std::uint32_t RowChecksum(std::string_view key, const Value& value);

// One stored column, from SQLite or straight from the file's bytes.
struct Field {
    enum Kind { Null, Integer, Real, Bytes } kind = Null;
    bool text = false;  // Bytes stored as TEXT rather than BLOB
    std::int64_t integer = 0;
    std::string bytes;
};

std::string Describe(const Field& f);

// A key for a message: quoted, control bytes escaped, long ones cut.
std::string QuotedKey(const std::string& key);

// What was read from a file: the rows that can be used, and the ones that could not.
struct Found {
    Rows rows;
    std::map<std::string, std::string> unusable;  // key without a usable row -> why its row was dropped
    std::vector<std::string> notes;               // rows dropped without losing a key (a key that
                                                  // is not text, a damaged second copy), described

    bool clean() const { return unusable.empty() && notes.empty(); }
    std::size_t problems() const { return unusable.size() + notes.size(); }
};

enum class Sums {
    Required,  // the table has a `sum` column: a row without a good checksum is dropped
    Optional,  // a store from before checksums: rows have none
};

// Checks one row (sum is null when the store has no such column) and files it under rows,
// unusable or notes. The first good row seen for a key wins; any other row for the same key
// is a problem, since keys are unique in a healthy store.
void TakeRow(const Field& key, const Field& type, const Field& value, const Field& sum, Sums sums, Found& found);

// Whether `file` may be a preference store by its shape alone (also when it is empty or
// cannot be read). False, with `problem` saying what is wrong, when it cannot: shorter than
// a header, no SQLite header, a page size SQLite never writes, or cut off partway through
// a page.
bool ShapeFits(const std::filesystem::path& file, std::string& problem);

// Adds every good row found on the file's table pages whose key is not in `found.rows`
// yet. Reads the main file only, and never past its end.
void ScanPages(const std::filesystem::path& file, Found& found);

}  // namespace tw::prefs_detail
