#pragma once
// Accounts and tokens of the LAN database server.
//
// An account is a 28-character id (a valid database key) and a refresh token (43 URL-safe
// characters, 256 random bits) of which only the SHA-256 is kept, in `accounts.sqlite`.
// An id token is HS256-signed JWT text, base64url(header).base64url(payload).base64url(MAC),
// whose payload holds {"uid", "iat", "exp"} (seconds since 1970), signed with the server's
// 32-byte key in `server.key` (made with mode 0600 on the first start, reused after), so
// tokens stay valid across restarts. A refresh keeps the account's refresh token.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

struct sqlite3;

namespace tw::dbserver {

std::string Base64Url(const std::string& bytes);
// False for text that is not unpadded base64url.
bool FromBase64Url(const std::string& text, std::string& bytes);
std::string RandomBytes(std::size_t n);  // from the system's secure generator
std::string Sha256Hex(const std::string& bytes);
std::string HmacSha256(const std::string& key, const std::string& message);

enum class TokenCheck { Valid, Malformed, Expired };

class TokenSigner {
public:
    // Reads `<dir>/server.key`, or makes it. False with `error` when neither works.
    bool LoadOrCreateKey(const std::filesystem::path& dir, std::string& error);
    std::string Make(const std::string& uid, std::int64_t iat, std::int64_t exp) const;
    // Checks the signature in constant time, then the expiry against `now` (seconds).
    TokenCheck Check(const std::string& token, std::int64_t now, std::string& uid, std::int64_t& exp) const;

private:
    std::string key_;
};

class Accounts {
public:
    Accounts() = default;
    ~Accounts();
    Accounts(const Accounts&) = delete;
    Accounts& operator=(const Accounts&) = delete;

    bool Open(const std::filesystem::path& file, std::string& error);
    // A new account: its id and refresh token. False when it cannot be stored.
    bool Create(std::int64_t now, std::string& uid, std::string& refreshToken, std::string& error);
    // The account a refresh token belongs to; false when none does.
    bool Find(const std::string& refreshToken, std::string& uid);

private:
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace tw::dbserver
