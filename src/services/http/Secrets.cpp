/*
 * Hides secrets in two ways: by value, wherever a known secret occurs, and by place, after a name
 * that introduces one. SecretMemory supplies the known values: its Hide() replaces those in use,
 * then passes the text and the recent ones to HideSecrets(), which also searches by name.
 */
#include "services/http/Secrets.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tw {

namespace {

constexpr std::size_t kShortest = 6;
constexpr std::size_t kRecent = 16;

void HideEvery(std::string& text, const std::string& secret) {
    // The limit also lets the loop below end: an empty secret would be found forever, while one of
    // 6 bytes or more shrinks the text at each pass, since "…" takes 3 bytes in UTF-8.
    if (secret.size() < kShortest) return;
    for (std::size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "…");
}

std::size_t Find(const std::string& text, std::string_view name, std::size_t from) {
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), name.begin(), name.end(),
                                same);
    return it == text.end() ? std::string::npos : static_cast<std::size_t>(it - text.begin());
}

// Replaces the value after each `name` (any case) that `counts` accepts, up to a
// character that `ends` it.
template <class Counts, class Ends>
void HideValues(std::string& text, std::string_view name, Counts counts, Ends ends) {
    // The search resumes right after the name, a position that stays valid when the replacement
    // changes the text's length.
    for (std::size_t at = Find(text, name, 0); at != std::string::npos; at = Find(text, name, at + name.size())) {
        if (!counts(at)) continue;
        std::size_t begin = at + name.size();
        while (begin < text.size() && text[begin] == ' ') ++begin;
        std::size_t end = begin;
        while (end < text.size() && !ends(text[end])) ++end;
        if (end > begin) text.replace(begin, end - begin, "…");
    }
}

}  // namespace

std::string HideSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) HideEvery(text, secret);
    for (std::string_view param : {"auth=", "key=", "access_token="}) {
        // The character before the name must start a parameter: "?key=abc&x=1" becomes
        // "?key=…&x=1", but "monkey=abc" stays as it is.
        const auto inUrl = [&text](std::size_t at) { return at > 0 && (text[at - 1] == '?' || text[at - 1] == '&'); };
        HideValues(text, param, inUrl, [](char c) { return c == '&' || c == '"' || c == ' ' || c == '\'' || c == '#'; });
    }
    // A space does not end this value, because credentials may follow a scheme word, as in "Bearer
    // abc".
    HideValues(
        text, "authorization:", [](std::size_t) { return true; },
        [](char c) { return c == '\r' || c == '\n' || c == '"' || c == '\''; });
    return text;
}

void SecretMemory::InUse(std::vector<std::string> secrets) { inUse_ = std::move(secrets); }

void SecretMemory::Remember(const std::string& secret) {
    if (secret.size() < kShortest) return;
    const auto it = std::find(recent_.begin(), recent_.end(), secret);
    if (it != recent_.end()) {
        // Moves the secret to the back and keeps the order of the rest: a, b, c with b seen again
        // becomes a, c, b.
        std::rotate(it, std::next(it), recent_.end());
        return;
    }
    recent_.push_back(secret);
    if (recent_.size() > kRecent) recent_.erase(recent_.begin());
}

std::string SecretMemory::Hide(std::string text) const {
    for (const auto& secret : inUse_) HideEvery(text, secret);
    return HideSecrets(std::move(text), recent_);
}

}  // namespace tw
