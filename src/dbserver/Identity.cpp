/*
 * Turns random bytes into account credentials and signed tokens, and checks both when they come
 * back. A token is built by encoding header and payload, running HMAC over that text with the key
 * and appending the encoded result; the check walks the same path backwards and parses JSON only
 * after the HMAC matches. LoadOrCreateKey has to succeed before Check accepts a token, and Open
 * before accounts can be made or found. Accounts shares one SQLite connection between threads
 * under its mutex, and looks a refresh token up by the hash of its text.
 */
#include "dbserver/Identity.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tw::dbserver {
namespace {

constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kUidChars = 28;

// Inverse of kAlphabet: gives the position of a character, or -1 for one outside it. Padding '='
// is outside, so padded text is refused.
int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::string Base64Url(const std::string& bytes) {
    std::string out;
    // This is 4n/3 rounded up, the exact unpadded length: 32 bytes give 130 / 3 = 43 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap to a huge number for inputs shorter
    // than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left: its 8 bits fill two characters, the last four bits being zero. The byte 0xff
    // becomes 63 and 48, which is "_w".
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

bool FromBase64Url(const std::string& text, std::string& bytes) {
    bytes.clear();
    // A remainder of one character carries 6 bits, too few for a byte, so no encoder output has
    // this length.
    if (text.size() % 4 == 1) return false;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = Sextet(c);
        // The bytes decoded so far stay in the output, so callers must ignore it after a false
        // result.
        if (v < 0) return false;
        // Old bits shift out at the top of the unsigned buffer harmlessly, because at most the low
        // 12 are still needed. For "_x" four bits 0001 are left at the end, so it is refused,
        // while "_w" leaves 0000 and passes.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    // Left-over bits must be zero, so each text has one decoding.
    return (buffer & ((1u << bits) - 1)) == 0;
}

std::string RandomBytes(std::size_t n) {
    std::string out(n, '\0');
    // Throws instead of returning, so that the zero-filled string can't be taken for random
    // output. The length is passed as an int and must fit in one.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("the system's random generator failed");
    return out;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : digest) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string HmacSha256(const std::string& key, const std::string& message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac, &length);
    return std::string(reinterpret_cast<const char*>(mac), length);
}

// --- the signing key -------------------------------------------------------------

bool TokenSigner::LoadOrCreateKey(const std::filesystem::path& dir, std::string& error) {
    const std::filesystem::path file = dir / "server.key";
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes creation fail if another process made the file in the meantime, so an
        // existing key is never overwritten. Mode 0600 applies from the moment the file exists.
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = file.string() + ": cannot be made: " + std::strerror(errno);
            return false;
        }
        const std::string key = RandomBytes(kKeyBytes);
        // A short write counts as a failure, and fsync comes before the key is used, so that
        // tokens aren't signed with a key that a crash could still lose.
        const bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) {
            error = file.string() + ": cannot be written";
            ::unlink(file.c_str());
            return false;
        }
        key_ = key;
        return true;
    }
    if (fd < 0) {
        error = file.string() + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    // One byte more than a key, so that a longer file shows: a file of 33 bytes or more reads as
    // 33 and fails the length test below.
    char buffer[kKeyBytes + 1];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n != static_cast<ssize_t>(kKeyBytes)) {
        error = file.string() + ": is not a key of " + std::to_string(kKeyBytes) +
                " bytes (remove it to make a new one; every token given out so far then stops working)";
        return false;
    }
    key_.assign(buffer, kKeyBytes);
    return true;
}

std::string TokenSigner::Make(const std::string& uid, std::int64_t iat, std::int64_t exp) const {
    const std::string header = Base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const std::string payload = Base64Url(nlohmann::json{{"uid", uid}, {"iat", iat}, {"exp", exp}}.dump());
    // The MAC covers the encoded text and not the JSON, so Check can verify the received
    // characters without rebuilding them. Base64url has no '.', which leaves the dots free as
    // separators.
    const std::string signedPart = header + "." + payload;
    return signedPart + "." + Base64Url(HmacSha256(key_, signedPart));
}

TokenCheck TokenSigner::Check(const std::string& token, std::int64_t now, std::string& uid, std::int64_t& exp) const {
    // An empty key means none was loaded; without this test tokens would be checked against a key
    // anyone can reproduce. The length limit bounds the work spent on unverified input.
    if (key_.empty() || token.size() > 4096) return TokenCheck::Malformed;
    const auto first = token.find('.');
    const auto second = first == std::string::npos ? first : token.find('.', first + 1);
    // Exactly two dots are required, giving three parts.
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return TokenCheck::Malformed;
    std::string mac, header, payload;
    // The size test must precede the comparison below, which reads mac.size() bytes from both
    // strings; the expected MAC holds 32.
    if (!FromBase64Url(token.substr(second + 1), mac) || mac.size() != SHA256_DIGEST_LENGTH)
        return TokenCheck::Malformed;
    const std::string expected = HmacSha256(key_, token.substr(0, second));
    if (CRYPTO_memcmp(expected.data(), mac.data(), mac.size()) != 0) return TokenCheck::Malformed;
    if (!FromBase64Url(token.substr(0, first), header) ||
        !FromBase64Url(token.substr(first + 1, second - first - 1), payload))
        return TokenCheck::Malformed;
    try {
        const auto h = nlohmann::json::parse(header);
        // An "alg" that is not a string makes value() throw, which the handler below also turns
        // into Malformed.
        if (!h.is_object() || h.value("alg", "") != "HS256") return TokenCheck::Malformed;
        const auto p = nlohmann::json::parse(payload);
        if (!p.is_object() || !p["uid"].is_string() || !p["exp"].is_number_integer()) return TokenCheck::Malformed;
        // Both outputs are filled before the expiry is tested, so the caller gets them for Expired
        // as well as for Valid.
        uid = p["uid"].get<std::string>();
        exp = p["exp"].get<std::int64_t>();
    } catch (const std::exception&) {
        return TokenCheck::Malformed;
    }
    // The expiry second itself is already too late: with exp 1000, a token is Valid at 999 and
    // Expired at 1000.
    return now < exp ? TokenCheck::Valid : TokenCheck::Expired;
}

// --- accounts --------------------------------------------------------------------

Accounts::~Accounts() {
    // SQLite can hand out a handle even when opening fails, and this closes that one too.
    if (db_) sqlite3_close_v2(db_);
}

bool Accounts::Open(const std::filesystem::path& file, std::string& error) {
    std::lock_guard lock(mutex_);
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        error = file.string() + ": cannot be opened: " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
        return false;
    }
    // Set before the statements below, so that they also wait up to 200 ms for a lock held by
    // another connection.
    sqlite3_busy_timeout(db_, 200);
    char* message = nullptr;
    // The statements run in order and stop at the first failure. UNIQUE on the hash also gives
    // Find an index to search by.
    const int rc = sqlite3_exec(db_,
                                "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                                "CREATE TABLE IF NOT EXISTS accounts(uid TEXT PRIMARY KEY NOT NULL,"
                                " refresh_sha256 TEXT NOT NULL UNIQUE, created INTEGER NOT NULL);",
                                nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        error = file.string() + ": cannot be used: " + (message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool Accounts::Create(std::int64_t now, std::string& uid, std::string& refreshToken, std::string& error) {
    std::lock_guard lock(mutex_);
    if (!db_) {
        error = "the accounts are not open";
        return false;
    }
    uid.clear();
    // 256 is a multiple of 64, so masking a random byte keeps every character equally likely. 28
    // characters of 6 bits give 168 random bits.
    for (unsigned char c : RandomBytes(kUidChars)) uid += kAlphabet[c & 63];
    refreshToken = Base64Url(RandomBytes(32));
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO accounts(uid, refresh_sha256, created) VALUES(?1, ?2, ?3)", -1, &s, nullptr);
    // The hash is taken over the encoded text, as Find does, and not over the 32 raw bytes.
    const std::string hash = Sha256Hex(refreshToken);
    sqlite3_bind_text(s, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, now);
    // An id or hash that already exists breaks a uniqueness constraint, so the step doesn't finish
    // and Create returns false without another try.
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    // The message belongs to the shared connection, so it is copied before finalize and while the
    // lock is still held.
    if (!ok) error = std::string("the account cannot be stored: ") + sqlite3_errmsg(db_);
    sqlite3_finalize(s);
    return ok;
}

bool Accounts::Find(const std::string& refreshToken, std::string& uid) {
    std::lock_guard lock(mutex_);
    // Limits what gets hashed; tokens from Create have 43 characters, well inside it.
    if (!db_ || refreshToken.empty() || refreshToken.size() > 256) return false;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT uid FROM accounts WHERE refresh_sha256 = ?1", -1, &s, nullptr);
    const std::string hash = Sha256Hex(refreshToken);
    sqlite3_bind_text(s, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    // The column's text is owned by the statement and ends with finalize, so it must be copied
    // first. Without a row, uid is left as it was.
    if (found) uid = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return found;
}

}  // namespace tw::dbserver
