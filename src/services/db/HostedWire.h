#pragma once
// The hosted database's protocol as text: its URLs, the JSON of its events and replies,
// and how its failures read in the log and in error events.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/db/DbTree.h"
#include "services/http/HttpTransport.h"

namespace tw::hosted {

constexpr std::size_t kMaxReplyBytes = 16u << 20;  // a reply's body, and one event of a stream
constexpr std::size_t kMaxErrorBody = 64u << 10;   // what is kept of a refused request's body

std::string TrimSlashes(std::string url);
std::string Trim(std::string s);
// Percent-encodes all but the unreserved characters of a URL.
std::string Encode(const std::string& text);
// "<base>/<a>/<b>.json", each segment encoded.
std::string NodeUrl(const std::string& base, const db::Path& path);
// A path as the log shows it: "users/a", or "/" for the root.
std::string Shown(const db::Path& path);

// Parses one event's or reply's JSON without building anything deeper than a value may be.
bool ParseJson(const std::string& text, nlohmann::json& out);
// What a refused request says about itself: the "error" member of a JSON body (a string,
// or an object's "message"), else a short plain-text body, else nothing.
std::string ServerError(const std::string& body);
// "HTTP 400", with the server's error when it gave one: "HTTP 400: Index not defined…".
std::string StatusText(long status, const std::string& body);
// Whether a refusal is about the token (expired, revoked), so a fresh one may pass.
bool MentionsToken(const std::string& error);
// A transfer's failure, the same whatever the attempt took (WithoutElapsedTime).
std::string FailureText(const HttpResponse& reply);

}  // namespace tw::hosted
