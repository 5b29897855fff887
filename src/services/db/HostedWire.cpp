/*
 * Turns paths into URLs, parses JSON from the server, and words failures for the log and the game.
 * StatusText relies on ServerError to find a readable message in a reply's body, and FailureText
 * on WithoutElapsedTime to make repeated failures read alike. Nothing here keeps state between
 * calls.
 */
#include "services/db/HostedWire.h"

#include <cctype>

#include "services/db/HostedDatabase.h"

namespace tw {

std::string WithoutElapsedTime(std::string text) {
    for (size_t at = text.find(" after "); at != std::string::npos; at = text.find(" after ", at + 1)) {
        // Skips the 7 characters of " after ". As an example, "no connection after 12 ms: refused"
        // becomes "no connection: refused".
        size_t i = at + 7, digits = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == digits) continue;
        for (const char* unit : {" milliseconds", " ms"}) {
            const size_t end = i + std::char_traits<char>::length(unit);
            // Keeps " ms" from matching the start of a longer word, as in "after 3 msgs".
            const bool wordEnds = end >= text.size() || !std::isalpha(static_cast<unsigned char>(text[end]));
            if (text.compare(i, end - i, unit) == 0 && wordEnds) {
                text.erase(at, end - at);
                break;
            }
        }
    }
    return text;
}

namespace hosted {

using nlohmann::json;

std::string TrimSlashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\n' || s[start] == '\r')) ++start;
    return s.substr(start);
}

// Works byte by byte, so a space becomes %20 and a two-byte UTF-8 letter two escapes. A slash is
// escaped too. The unsigned type keeps the shift within the hex table for bytes above 127.
std::string Encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Segments are encoded one at a time, so only the separating slashes stay plain. The root gives
// base/.json.
std::string NodeUrl(const std::string& base, const db::Path& path) {
    std::string url = base + "/";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) url += '/';
        url += Encode(path[i]);
    }
    return url + ".json";
}

std::string Shown(const db::Path& path) { return path.empty() ? std::string("/") : db::JoinPath(path); }

// On failure `out` keeps its former value, which Streams::Handle relies on.
bool ParseJson(const std::string& text, json& out) {
    struct TooDeep {};
    try {
        out = json::parse(text, [](int depth, json::parse_event_t, json&) {
            // Returning false would only discard the value and parse on; throwing stops at once,
            // and the handler below turns it into a plain failure.
            if (depth > db::kMaxDepth + 2) throw TooDeep{};
            return true;
        });
        return true;
    } catch (...) {
        return false;
    }
}

// Tries "error" as a string, then its "message", then "error_description", then a bare JSON
// string. A body that is not JSON is used only when short and plain.
std::string ServerError(const std::string& body) {
    if (body.empty() || body.size() > kMaxErrorBody) return {};
    json reply;
    if (ParseJson(body, reply)) {
        if (reply.is_object()) {
            const auto it = reply.find("error");
            if (it != reply.end()) {
                if (it->is_string()) return it->get<std::string>();
                if (it->is_object()) {
                    const auto message = it->find("message");
                    if (message != it->end() && message->is_string()) return message->get<std::string>();
                }
            }
            const auto description = reply.find("error_description");
            if (description != reply.end() && description->is_string()) return description->get<std::string>();
        }
        if (reply.is_string()) return reply.get<std::string>();
        // JSON without a known message gives nothing, rather than its raw text.
        return {};
    }
    std::string text = Trim(body);
    if (text.size() > 200) return {};
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '<') return {};  // markup or binary: not worth showing
    return text;
}

std::string StatusText(long status, const std::string& body) {
    std::string text = "HTTP " + std::to_string(status);
    const std::string error = ServerError(body);
    if (!error.empty()) text += ": " + error;
    return text;
}

// Tells a 401 worth a new sign-in from a plain refusal: "Token is expired" matches, "Permission
// denied" does not.
bool MentionsToken(const std::string& error) {
    std::string lower;
    for (char c : error) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("token") != std::string::npos || lower.find("expired") != std::string::npos;
}

std::string FailureText(const HttpResponse& reply) {
    // Streams compares failure texts to drop repeats, which a changing duration would defeat.
    return reply.tooLarge ? std::string("the reply is too large") : WithoutElapsedTime(reply.error);
}

}  // namespace hosted
}  // namespace tw
