/*
 * Decides which web origins may talk to the server by reducing origins to one comparable text form
 * and matching on that. Configure turns the configured origins into normalized entries or a
 * wildcard flag, and Allows puts a request's Origin through the same NormalizeOrigin, so
 * differences in case or a spelled-out default port do not matter. The preflight helpers are
 * separate from that state: they check a method and filter header names against fixed lists.
 * Configure has to run before Allows can grant anything, as a fresh policy holds no origins.
 */
#include "dbserver/Cors.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tw::dbserver {
namespace {

// The same five methods are spelled out in the text Methods() returns, so a change here has to be
// made there too.
constexpr std::array<const char*, 5> kMethods = {"GET", "PUT", "PATCH", "POST", "DELETE"};
// Kept in lower case because AllowedHeaders lowers a requested name before looking it up here.
constexpr std::array<const char*, 5> kHeaders = {"content-type", "authorization", "accept", "cache-control",
                                                 "last-event-id"};

// Changes only ASCII letters and ignores the locale, so other bytes pass through as they are.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsIpv6Char(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// Strips spaces and tabs at both ends. Blank text gives an empty string; the early return also
// keeps npos out of the arithmetic below.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool NormalizeOrigin(const std::string& text, std::string& normalized, std::string& problem) {
    const auto sep = text.find("://");
    if (sep == std::string::npos) {
        problem = "has no scheme (http:// or https://)";
        return false;
    }
    const std::string scheme = Lower(text.substr(0, sep));
    if (scheme != "http" && scheme != "https") {
        problem = "has a scheme other than http or https";
        return false;
    }
    const std::string rest = text.substr(sep + 3);
    if (rest.find_first_of("/?#") != std::string::npos) {
        problem = "has a path, a query or a fragment";
        return false;
    }
    if (rest.find('@') != std::string::npos) {
        problem = "has a user name";
        return false;
    }
    std::string host, port;
    bool hasPort = false;
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        // The closing bracket at index 3 or later means at least two characters inside, as in
        // "[::]", the shortest form accepted. Only the characters are checked, not the grouping of
        // the address.
        if (close == std::string::npos || close < 3 ||
            !std::all_of(rest.begin() + 1, rest.begin() + static_cast<std::ptrdiff_t>(close), IsIpv6Char)) {
            problem = "has a bad IPv6 address";
            return false;
        }
        host = rest.substr(0, close + 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                problem = "has text after its host";
                return false;
            }
            hasPort = true;
            port = rest.substr(close + 2);
        }
    } else {
        const auto colon = rest.find(':');
        // Without a colon `colon` is npos, and substr then takes the whole rest as the host.
        host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            port = rest.substr(colon + 1);
        }
        if (host.empty()) {
            problem = "has no host";
            return false;
        }
        if (!std::all_of(host.begin(), host.end(), IsHostChar)) {
            problem = "has a host that is not a name or an address";
            return false;
        }
    }
    if (hasPort) {
        long value = 0;
        bool ok = !port.empty() && port.size() <= 5;
        for (char c : port) {
            if (c < '0' || c > '9') ok = false;
            value = value * 10 + (c - '0');
        }
        if (!ok || value < 1 || value > 65535) {
            problem = "has a port that is not a number from 1 to 65535";
            return false;
        }
        // Going through the number removes leading zeros, so "080" and "80" give the same origin
        // and both match the default for http.
        port = std::to_string(value);
        if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
    }
    normalized = scheme + "://" + Lower(host) + (port.empty() ? "" : ":" + port);
    return true;
}

// Starts from an empty policy each time. A "*" does not end the loop, so the entries after it are
// still checked, and one bad entry clears everything gathered so far, leaving enabled() false.
bool CorsPolicy::Configure(const std::vector<std::string>& origins, std::string& error) {
    any_ = false;
    origins_.clear();
    for (const auto& origin : origins) {
        if (origin == "*") {
            any_ = true;
            continue;
        }
        std::string normalized, problem;
        if (!NormalizeOrigin(origin, normalized, problem)) {
            error = "allowed origin '" + origin + "' " + problem + " (an allowed origin is * or scheme://host[:port])";
            any_ = false;
            origins_.clear();
            return false;
        }
        if (std::find(origins_.begin(), origins_.end(), normalized) == origins_.end()) origins_.push_back(normalized);
    }
    return true;
}

// A request without an Origin header arrives as an empty string and is not granted, even under
// "*". The wildcard is tested before parsing, so it also grants an Origin such as "null", which
// NormalizeOrigin would reject for having no scheme.
bool CorsPolicy::Allows(const std::string& origin) const {
    if (origin.empty()) return false;
    if (any_) return true;
    std::string normalized, problem;
    if (!NormalizeOrigin(origin, normalized, problem)) return false;
    return std::find(origins_.begin(), origins_.end(), normalized) != origins_.end();
}

std::string CorsPolicy::Describe() const {
    if (any_) return "any origin";
    std::string out;
    for (const auto& origin : origins_) out += (out.empty() ? "" : ", ") + origin;
    return out;
}

const char* CorsPolicy::Methods() { return "GET, PUT, PATCH, POST, DELETE"; }

bool CorsPolicy::AllowedMethod(const std::string& method) {
    // Methods are case-sensitive: a browser sends "patch" as it was written, and the server has no "patch".
    return std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end();
}

// Splits at commas and keeps the known names in the order and case they came in: "X-Foo,
// Content-Type" gives "Content-Type". Empty pieces match nothing and drop out, so an empty request
// gives an empty result.
std::string CorsPolicy::AllowedHeaders(const std::string& requested) {
    std::string out;
    std::size_t start = 0;
    // With `<=` the piece after the last comma is handled too; its `end` is the size, so the next
    // `start` is one past it and the loop stops.
    while (start <= requested.size()) {
        auto end = requested.find(',', start);
        if (end == std::string::npos) end = requested.size();
        const std::string name = Trim(requested.substr(start, end - start));
        if (std::find(kHeaders.begin(), kHeaders.end(), Lower(name)) != kHeaders.end())
            out += (out.empty() ? "" : ", ") + name;
        start = end + 1;
    }
    return out;
}

}  // namespace tw::dbserver
