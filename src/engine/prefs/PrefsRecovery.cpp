#include "engine/prefs/PrefsRecovery.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

namespace tw::prefs_detail {
namespace {

namespace fs = std::filesystem;

// Only files up to this size are searched page by page when SQLite cannot read them.
constexpr std::uintmax_t kMaxScanBytes = 256u << 20;
constexpr std::size_t kHeaderBytes = 100;

void Le32(std::uint32_t v, unsigned char out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::optional<Value> DecodeValue(const Field& type, const Field& value, std::string& why) {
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
    default: why = "unknown type " + std::to_string(type.integer); return std::nullopt;
    }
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

// Splits a record into its columns; false unless it is well formed with 3 or 4 of them.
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
        if (fields.size() == 4) return false;  // more columns than a preference row has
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
    return body == end && fields.size() >= 3;
}

// The file's bytes. Nothing past `size` is ever read: a page cut off by the end of the file
// is only used as far as it goes, so a short file cannot lend zeros to a value.
struct Image {
    std::string bytes;
    std::size_t pageSize = 0;
    std::size_t usable = 0;  // bytes of a page that hold content (the rest is reserved)

    std::size_t size() const { return bytes.size(); }
    std::size_t pageCount() const { return (bytes.size() + pageSize - 1) / pageSize; }
    // The bytes of page `number` (1-based) that are in the file, up to the usable size.
    std::size_t present(std::size_t number) const {
        const std::size_t start = (number - 1) * pageSize;
        return start >= bytes.size() ? 0 : std::min(usable, bytes.size() - start);
    }
    const unsigned char* page(std::size_t number) const {
        return reinterpret_cast<const unsigned char*>(bytes.data()) + (number - 1) * pageSize;
    }
};

// Gathers a cell's payload, following its overflow chain. False if anything is out of place
// or missing from the file.
bool ReadCell(const Image& image, std::size_t number, std::size_t offset, std::string& payload) {
    const std::size_t usable = image.usable;
    const unsigned char* page = image.page(number);
    const unsigned char* p = page + offset;
    const unsigned char* end = page + image.present(number);
    std::uint64_t size = 0, rowid = 0;
    std::size_t n = 0;
    if (p >= end || !ReadVarint(p, end, size, n)) return false;
    p += n;
    if (!ReadVarint(p, end, rowid, n)) return false;
    p += n;
    if (size > image.pageCount() * usable) return false;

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
        if (next < 2 || next > image.pageCount() || hops >= image.pageCount()) return false;
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(size) - payload.size(), usable - 4);
        if (image.present(next) < 4 + take) return false;  // the chain runs past the end of the file
        const unsigned char* overflow = image.page(next);
        payload.append(reinterpret_cast<const char*>(overflow + 4), take);
        next = Be32(overflow);
    }
    return true;
}

// The rows on the table leaf pages, in page order. Records with 4 columns carry a checksum.
struct Scan {
    Found found;               // rows of 4 columns, checked against their checksums
    Found unchecked;           // rows of 3 columns, as stores before checksums wrote them
    bool sawChecksum = false;  // some row's checksum matched: the file is of the checksummed kind

    std::size_t usable() const { return found.rows.size() + unchecked.rows.size(); }
};

void ScanWithPageSize(const Image& image, Scan& scan) {
    const std::size_t pageCount = image.pageCount();
    static const Field kNoSum;
    // Page 1 holds the schema; the preference table never starts there.
    for (std::size_t number = 2; number <= pageCount; ++number) {
        const std::size_t present = image.present(number);
        if (present < 8) continue;
        const unsigned char* page = image.page(number);
        if (page[0] != 0x0d) continue;  // not a table leaf
        const std::size_t cells = Be16(page + 3);
        const std::size_t cellsEnd = 8 + 2 * cells;
        if (cellsEnd > present) continue;
        for (std::size_t i = 0; i < cells; ++i) {
            const std::size_t offset = Be16(page + 8 + 2 * i);
            if (offset < cellsEnd || offset >= present) continue;
            std::string payload;
            std::vector<Field> fields;
            if (!ReadCell(image, number, offset, payload)) continue;
            if (!DecodeRecord(payload, fields)) continue;
            if (fields[0].kind != Field::Bytes || fields[1].kind != Field::Integer) continue;  // not our row
            if (fields.size() == 4) {
                const std::size_t before = scan.found.rows.size();
                TakeRow(fields[0], fields[1], fields[2], fields[3], Sums::Required, scan.found);
                if (scan.found.rows.size() > before) scan.sawChecksum = true;
            } else {
                TakeRow(fields[0], fields[1], fields[2], kNoSum, Sums::Optional, scan.unchecked);
            }
        }
    }
}

}  // namespace

std::uint32_t RowChecksum(std::string_view key, std::int64_t type, std::string_view valueBytes) {
    unsigned char prefix[4];
    Le32(static_cast<std::uint32_t>(key.size()), prefix);
    const unsigned char typeByte = static_cast<unsigned char>(type);
    std::uint32_t crc = libdeflate_crc32(0, prefix, sizeof prefix);
    crc = libdeflate_crc32(crc, key.data(), key.size());
    crc = libdeflate_crc32(crc, &typeByte, 1);
    return libdeflate_crc32(crc, valueBytes.data(), valueBytes.size());
}

std::uint32_t RowChecksum(std::string_view key, const Value& value) {
    unsigned char word[4];
    if (const auto* i = std::get_if<std::int32_t>(&value)) {
        Le32(static_cast<std::uint32_t>(*i), word);
        return RowChecksum(key, kTypeInt, {reinterpret_cast<const char*>(word), 4});
    }
    if (const auto* f = std::get_if<FloatBits>(&value)) {
        Le32(f->bits, word);
        return RowChecksum(key, kTypeFloat, {reinterpret_cast<const char*>(word), 4});
    }
    return RowChecksum(key, kTypeString, std::get<std::string>(value));
}

std::string Describe(const Field& f) {
    switch (f.kind) {
    case Field::Null: return "no value";
    case Field::Integer: return "the number " + std::to_string(f.integer);
    case Field::Real: return "a real number";
    case Field::Bytes: return f.text ? "text" : "binary data";
    }
    return "something else";
}

std::string QuotedKey(const std::string& key) {
    std::string out = "'";
    for (std::size_t i = 0; i < key.size() && i < 80; ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (key.size() > 80) out += "...";
    return out + "'";
}

void TakeRow(const Field& key, const Field& type, const Field& value, const Field& sum, Sums sums, Found& found) {
    if (key.kind != Field::Bytes || !key.text) {
        // A key of another kind never matches a lookup by name, and one spelt like a real
        // key could hide the real row from a read in storage order.
        if (key.kind == Field::Null) found.notes.push_back("a row without a key");
        else if (key.kind == Field::Bytes)
            found.notes.push_back("a row whose key is " + Describe(key) + " " + QuotedKey(key.bytes));
        else found.notes.push_back("a row whose key is " + Describe(key));
        return;
    }
    std::string why;
    std::optional<Value> decoded = DecodeValue(type, value, why);
    if (decoded && sums == Sums::Required) {
        if (sum.kind != Field::Integer)
            why = sum.kind == Field::Null ? "it has no checksum" : "its checksum is " + Describe(sum);
        else if (sum.integer != RowChecksum(key.bytes, *decoded))
            why = "its checksum does not match: the value was damaged";
        if (!why.empty()) decoded.reset();
    }
    const auto existing = found.rows.find(key.bytes);
    if (existing != found.rows.end()) {
        if (!decoded) found.notes.push_back("a damaged second row for " + QuotedKey(key.bytes) + " (" + why + ")");
        else if (*decoded != existing->second)
            found.notes.push_back("a second row for " + QuotedKey(key.bytes) + " with another value");
        return;
    }
    if (!decoded) {
        found.unusable.try_emplace(key.bytes, std::move(why));
        return;
    }
    if (const auto bad = found.unusable.find(key.bytes); bad != found.unusable.end()) {
        found.notes.push_back("a damaged second row for " + QuotedKey(key.bytes) + " (" + bad->second + ")");
        found.unusable.erase(bad);
    }
    found.rows.emplace(key.bytes, std::move(*decoded));
}

bool ShapeFits(const fs::path& file, std::string& problem) {
    const auto refuse = [&](std::string why) {
        problem = std::move(why);
        return false;
    };
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size == 0) return true;
    std::ifstream in(file, std::ios::binary);
    unsigned char header[kHeaderBytes] = {};
    in.read(reinterpret_cast<char*>(header), kHeaderBytes);
    if (!in && !in.eof()) return true;
    if (size < kHeaderBytes)
        return refuse("it is only " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
                      " long, too short to be a preference store");
    if (std::memcmp(header, "SQLite format 3", 16) != 0) return refuse("it does not start with an SQLite header");
    std::size_t pageSize = Be16(header + 16);
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || !std::has_single_bit(pageSize))
        return refuse("its header gives " + std::to_string(pageSize) + " as the page size");
    // 1 is a rollback journal, 2 a WAL; SQLite opens anything higher read-only, which
    // would keep the store in memory for good.
    if (header[18] < 1 || header[18] > 2 || header[19] < 1 || header[19] > 2)
        return refuse("its header gives the file format versions " + std::to_string(header[18]) + " and " +
                      std::to_string(header[19]));
    if (header[21] != 64 || header[22] != 32 || header[23] != 32)
        return refuse("its header gives payload fractions SQLite never writes");
    if (const std::uint32_t schema = Be32(header + 44); schema > 4)
        return refuse("its header gives the schema format " + std::to_string(schema));
    if (size % pageSize != 0)
        return refuse("it ends partway through a page (" + std::to_string(size) + " bytes in pages of " +
                      std::to_string(pageSize) + "): it was cut short");
    return true;
}

void ScanPages(const fs::path& file, Found& found) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size < 512 || size > kMaxScanBytes) return;
    Image image;
    image.bytes.resize(static_cast<std::size_t>(size));
    std::ifstream in(file, std::ios::binary);
    if (!in.read(image.bytes.data(), static_cast<std::streamsize>(image.bytes.size()))) return;

    // Trust the header's page size if the header survived; otherwise try every size SQLite
    // allows and keep the one that reads the most rows.
    std::vector<std::pair<std::size_t, std::size_t>> layouts;  // page size, usable bytes
    const auto* header = reinterpret_cast<const unsigned char*>(image.bytes.data());
    bool checksummedStore = false;  // the header says the rows carry checksums
    if (std::memcmp(header, "SQLite format 3", 16) == 0) {
        std::size_t pageSize = Be16(header + 16);
        if (pageSize == 1) pageSize = 65536;
        const std::size_t reserved = header[20];
        if (pageSize >= 512 && pageSize <= 65536 && std::has_single_bit(pageSize) && pageSize - reserved >= 480)
            layouts.emplace_back(pageSize, pageSize - reserved);
        checksummedStore = Be32(header + 60) >= 2;  // user_version
    }
    if (layouts.empty())
        for (std::size_t pageSize = 512; pageSize <= 65536; pageSize *= 2) layouts.emplace_back(pageSize, pageSize);

    Scan best;
    for (const auto& [pageSize, usable] : layouts) {
        image.pageSize = pageSize;
        image.usable = usable;
        Scan scan;
        ScanWithPageSize(image, scan);
        if (scan.usable() > best.usable()) best = std::move(scan);
    }

    // Rows without a checksum are taken only from a store of the kind that never had them.
    // In a checksummed store, every row has one; a row without is a damaged one.
    if (checksummedStore || best.sawChecksum) {
        for (auto& [key, value] : best.unchecked.rows)
            if (!best.found.rows.contains(key)) best.found.unusable.try_emplace(key, "it has no checksum");
    } else {
        for (auto& [key, value] : best.unchecked.rows) best.found.rows.try_emplace(key, std::move(value));
    }
    for (auto& [key, why] : best.unchecked.unusable)
        if (!best.found.rows.contains(key)) best.found.unusable.try_emplace(key, std::move(why));
    for (auto& note : best.unchecked.notes) best.found.notes.push_back(std::move(note));

    // What SQLite read comes first; the pages add the keys it could not give.
    for (auto& [key, value] : best.found.rows) {
        if (found.rows.try_emplace(key, std::move(value)).second) found.unusable.erase(key);
    }
    for (auto& [key, why] : best.found.unusable)
        if (!found.rows.contains(key)) found.unusable.try_emplace(key, std::move(why));
    for (auto& note : best.found.notes) found.notes.push_back(std::move(note));
}

}  // namespace tw::prefs_detail
