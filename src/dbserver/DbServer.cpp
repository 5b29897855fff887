// DbServer: the LAN database server (twirlaxy-db) over cpp-httplib and the embedded store.
//
// Contents (each part begins at a "// [SECTION] name" line):
//   Limits, default rules, replies, forms and event texts
//   The tree as the rules see it
//   The server: start, stop, routes
//   Database requests: targets, reads, event streams, writes
//   Identity: sign-up and token refresh
//   DbServer: the public face

#include "dbserver/DbServer.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "dbserver/Cors.h"
#include "dbserver/Identity.h"
#include "dbserver/Rules.h"
#include "engine/db/DbTree.h"
#include "engine/db/EmbeddedDatabase.h"

namespace tw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// [SECTION] Limits, default rules, replies, forms and event texts
constexpr std::size_t kMaxBody = 16u << 20;
// Threads in the HTTP pool. With at most kMaxStreams (48) of them held by event streams, 16 remain
// for ordinary requests, so raising one number calls for a look at the other.
constexpr std::size_t kWorkers = 64;
constexpr int kMaxStreams = 48;  // each open stream holds a worker; the rest answer requests
constexpr const char* kProject = "twirlaxy-db";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kBadData = "Invalid data; couldn't parse JSON object, array, or value.";

// Used when the options carry no rules. Anyone may read "users", but a signed-in caller writes
// only the entry named by their own uid. An entry needs all four children n, f, s and i, and
// "$other" rejects further ones. The ".indexOn" entry is what lets a read of "users" order by "s",
// since ParseTarget refuses an order without an index.
constexpr const char* kDefaultRules = R"rules({
  "rules": {
    "users": {
      ".read": true,
      ".indexOn": "s",
      "$uid": {
        ".write": "auth != null && auth.uid === $uid",
        ".validate": "newData.hasChildren(['n', 'f', 's', 'i'])",
        "n": { ".validate": "newData.isString() && newData.val().length >= 1 && newData.val().length <= 40" },
        "f": { ".validate": "newData.isNumber() && newData.val() % 1 === 0 && newData.val() >= 1 && newData.val() <= 12" },
        "s": { ".validate": "newData.isNumber() && newData.val() % 1 === 0 && newData.val() <= 0 && newData.val() >= -2147483648" },
        "i": { ".validate": "newData.isString() && newData.val() === $uid" },
        "$other": { ".validate": false }
      }
    }
  }
}
)rules";

// Equal paths count as prefixes of each other, and the empty path (the root) is a prefix of every
// path. TreeView and the overlap check in Write both rely on this.
bool IsPrefix(const db::Path& prefix, const db::Path& path) {
    if (prefix.size() > path.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (prefix[i] != path[i]) return false;
    return true;
}

void ReplyJson(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, kJson);
}

// The database's errors: {"error" : "..."}. A message may quote what the client sent: its
// raw bytes are escaped, so the reply is always valid JSON.
void ReplyError(httplib::Response& res, int status, const std::string& message) {
    ReplyJson(res, status, "{\"error\" : " + json(db::EscapeRawBytes(message)).dump() + "}");
}

// The identity service's errors.
void ReplyIdentityError(httplib::Response& res, const std::string& message, const char* status = nullptr) {
    json error = {{"code", 400},
                  {"message", message},
                  {"errors", json::array({{{"message", message}, {"domain", "global"}, {"reason", "invalid"}}})}};
    // The status field is left out entirely when the caller gives none, rather than sent empty.
    if (status) error["status"] = status;
    ReplyJson(res, 400, json{{"error", error}}.dump());
}

// Returns -1 for a character that is not a hex digit, which FormDecode uses to tell a real escape
// from a stray '%'.
int FromHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form encoding: "a%2Bb+c" becomes "a+b c". A '%' without two hex digits after it is kept
// as it stands instead of failing the whole form.
std::string FormDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && FromHex(text[i + 1]) >= 0 && FromHex(text[i + 2]) >= 0) {
            out += static_cast<char>(FromHex(text[i + 1]) * 16 + FromHex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits at '&' and '=' before decoding, so an encoded "%26" or "%3D" stays inside its value. A
// name without '=' gets an empty value, and for a repeated name the first one wins because emplace
// does not overwrite.
std::map<std::string, std::string> ParseForm(const std::string& body) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        const auto eq = pair.find('=');
        if (!pair.empty())
            out.emplace(FormDecode(pair.substr(0, eq)), eq == std::string::npos ? "" : FormDecode(pair.substr(eq + 1)));
        start = end + 1;
    }
    return out;
}

// The blank line at the end is what completes an event for the client. `data` has to be a single
// line; dumped JSON meets this, as line breaks inside its strings are escaped.
std::string Event(const char* name, const std::string& data) {
    return std::string("event: ") + name + "\ndata: " + data + "\n\n";
}

std::string PutEvent(const std::string& path, const json& data) {
    // Written by hand so "path" comes before "data", as the hosted database sends them.
    return Event("put", "{\"path\":" + json(path).dump() + ",\"data\":" + data.dump() + "}");
}

}  // namespace

// [SECTION] The tree as the rules see it

namespace {

// Reads the store (its lock held by the caller); `after` overlays the request's writes.
class TreeView final : public dbserver::RuleTree {
public:
    // Keeps references to the store and to the writes, so both must outlive the view. It is made
    // for one rule check under dbMutex_, because its cache would go stale if the store changed.
    TreeView(EmbeddedDatabase& db, const std::vector<std::pair<db::Path, json>>& writes) : db_(db), writes_(writes) {}

    // With `after` false this is the stored node. With `after` true there are two cases: a write
    // at or above `path` supplies the node on its own, and writes below `path` are laid over the
    // stored node. For a PATCH of users/a that sets "n", asking for users/a/n gives the new value,
    // while users/a gives the old entry with "n" replaced.
    json Node(const db::Path& path, bool after) override {
        if (after) {
            for (const auto& [at, value] : writes_) {
                // The first match settles it, because Write refuses updates whose paths overlap,
                // so no second write can cover the same path.
                if (IsPrefix(at, path)) {
                    // The lookup starts at.size() parts into `path`, since `value` is itself the
                    // node at `at`. A part the written value lacks means the node will not exist,
                    // hence null.
                    const json* node = db::Get(value, path, at.size());
                    return node ? *node : json();
                }
            }
        }
        json node = Old(path);
        if (after)
            for (const auto& [at, value] : writes_)
                if (IsPrefix(path, at)) db::Set(node, at, path.size(), value);
        return node;
    }

private:
    // Reads each path from the store at most once per view, as a rule check may ask for the same
    // node repeatedly. It returns a copy, so Node can overlay writes without altering the cached
    // original.
    json Old(const db::Path& path) {
        const std::string key = db::JoinPath(path);
        auto it = cache_.find(key);
        if (it != cache_.end()) return it->second;
        QueryParams query;
        query.path = key;
        json node;
        std::string error;
        if (!db_.Read(query, node, error)) node = nullptr;
        cache_.emplace(key, node);
        return node;
    }

    EmbeddedDatabase& db_;
    const std::vector<std::pair<db::Path, json>>& writes_;
    std::map<std::string, json> cache_;
};

}  // namespace

// [SECTION] The server: start, stop, routes

class DbServer::Impl {
public:
    // Only stores the options; the files, the port and the thread are all opened by Start, which
    // can report an error.
    explicit Impl(DbServerOptions options) : options_(std::move(options)) {}

    bool Start(std::string& error);
    void Stop();

    DbServerOptions options_;
    // Stays 0 until a bind succeeds; DbServer::port() and url() read it directly.
    int port_ = 0;

private:
    struct Caller {
        dbserver::RuleAuth auth;
        std::int64_t exp = 0;  // seconds; 0 without a token
    };
    // What a request to the database asks: a path and perhaps a query.
    struct Target {
        // The same location as query.path, kept split into parts for the rules, while the store
        // takes the joined text.
        db::Path path;
        QueryParams query;
        Caller caller;
    };
    // What one event stream remembers between wake-ups: `last` is the value the client has been
    // told about, against which the next read is compared, and `seen` is the version_ that value
    // is at least as new as.
    struct Stream {
        Target target;
        json last;
        std::uint64_t seen = 0;
    };

    // A clock in the options replaces the system clock for token checks, rules and expiry alike.
    // The result is in milliseconds; token times are in seconds, so callers divide by 1000.
    std::int64_t NowMs() const {
        if (options_.clock) return options_.clock();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    // Lines can quote request paths, so raw bytes are escaped before they reach the log callback.
    void Say(const std::string& line) const {
        if (options_.log) options_.log(db::EscapeRawBytes(line));
    }

    void Routes();
    void CorsHandlers();
    bool ParseTarget(const httplib::Request& req, httplib::Response& res, bool reading, Target& target);
    void Get(const httplib::Request& req, httplib::Response& res);
    void Write(const httplib::Request& req, httplib::Response& res, const std::string& method);
    void SignUp(const httplib::Request& req, httplib::Response& res);
    void Refresh(const httplib::Request& req, httplib::Response& res);
    bool KeyAccepted(const httplib::Request& req) const;
    bool RunStream(Stream& stream, httplib::DataSink& sink);
    bool ReadAllowed(const Target& target);
    void Changed();

    httplib::Server server_;
    std::thread thread_;
    // Set at the end of a successful Start and not cleared by Stop, so one object serves at most
    // once, while a Start that failed can be tried again.
    bool started_ = false;

    // The rules, the origin policy and the signer are set up in Start before the listening thread
    // exists, which is why handlers can consult them without a mutex guarding them.
    dbserver::Rules rules_;
    dbserver::CorsPolicy cors_;
    dbserver::TokenSigner signer_;
    std::unique_ptr<dbserver::Accounts> accounts_;
    // Guards db_ and the store behind it. Stop resets db_ under this mutex, so a handler has to
    // test db_ after locking and not rely on an earlier look.
    std::mutex dbMutex_;
    std::unique_ptr<EmbeddedDatabase> db_;
    std::string lastStoreLine_;

    // Guards version_, stopping_ and streams_, and is the mutex changed_ waits on. No method here
    // holds it together with dbMutex_; keeping it so avoids any question of lock order.
    std::mutex streamMutex_;
    std::condition_variable changed_;
    // Goes up by one for each successful write anywhere in the tree. Streams compare it with their
    // own `seen`; it says that something changed, not where.
    std::uint64_t version_ = 0;
    bool stopping_ = false;
    int streams_ = 0;
};

// Goes from what needs no disk to what does: origins and rules are checked first, so a mistake
// there is reported before any folder or file is made. Next come the signing key, the accounts,
// the store, the routes and the port, with the thread last. Each failure returns false with
// `error` set, and started_ is still false.
bool DbServer::Impl::Start(std::string& error) {
    if (started_) {
        error = "the server is already started";
        return false;
    }
    if (!cors_.Configure(options_.allowedOrigins, error)) return false;
    if (!rules_.Parse(options_.rulesJson.empty() ? kDefaultRules : options_.rulesJson, error)) return false;
    if (options_.dataDir.empty()) {
        error = "no data folder given";
        return false;
    }
    std::error_code ec;
    fs::create_directories(options_.dataDir, ec);
    // An existing folder is no error for create_directories; the second test catches a path that
    // exists but is something else, such as a file.
    if (ec || !fs::is_directory(options_.dataDir, ec)) {
        error = options_.dataDir.string() + ": the data folder cannot be made: " + (ec ? ec.message() : "not a folder");
        return false;
    }
    if (!signer_.LoadOrCreateKey(options_.dataDir, error)) return false;
    accounts_ = std::make_unique<dbserver::Accounts>();
    if (!accounts_->Open(options_.dataDir / "accounts.sqlite", error)) return false;
    // Has to follow rules_.Parse, because the indexes the store is given come from the parsed
    // rules.
    db_ = std::make_unique<EmbeddedDatabase>(
        options_.dataDir / "realtime.sqlite",
        [this](const std::string& line) {
            lastStoreLine_ = line;  // the store speaks only under dbMutex_ (or here, before serving)
            Say(line);
        },
        rules_.StoreIndexes());
    if (!db_->available()) {
        // The constructor has no error result, so the last line the store logged while opening
        // serves as the reason, if it logged one.
        error = lastStoreLine_.empty() ? "the database cannot be opened" : lastStoreLine_;
        db_.reset();
        return false;
    }

    Routes();
    // The library takes ownership of the pool and deletes it when listening ends.
    server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // SO_REUSEADDR only: without SO_REUSEPORT a port another server listens on is refused.
    server_.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_.set_payload_max_length(kMaxBody);
    // A kept-alive connection occupies a worker while it waits for its next request, so idle ones
    // are let go after a second.
    server_.set_keep_alive_timeout(1);
    server_.set_read_timeout(5, 0);
    server_.set_write_timeout(5, 0);
    // Port 0 lets the system pick a free port, and the call returns the one it chose. A failure in
    // either branch ends up as a value of 0 or less, tested once below.
    if (options_.port == 0) {
        port_ = server_.bind_to_any_port(options_.host);
    } else {
        port_ = server_.bind_to_port(options_.host, options_.port) ? options_.port : -1;
    }
    if (port_ <= 0) {
        // Read before anything else, since building the message could itself change errno.
        const int why = errno;
        error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
                (why ? std::string(": ") + std::strerror(why) : std::string());
        port_ = 0;
        db_.reset();
        return false;
    }
    // The port is already bound at this point, so bind errors went to the caller and port_ is
    // known; only the accept loop runs on the thread.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits until the accept loop reports itself running, up to 5000 sleeps of a millisecond, so
    // about five seconds at the least before giving up.
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started_ = true;
    Say("listening on " + options_.host + ":" + std::to_string(port_));
    if (cors_.enabled()) Say("allowing cross-origin requests from " + cors_.Describe());
    return true;
}

// The order matters. Open streams occupy workers, so they are told to end first; then the listener
// is stopped and joined, and only then are the store and the accounts closed. A second call, as
// the destructor makes after an explicit Stop, finds no joinable thread and empty pointers and
// does nothing more.
void DbServer::Impl::Stop() {
    {
        std::lock_guard lock(streamMutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        // The library's stop() acts only on a running server. Calling it while the thread is still
        // starting would have no effect, and the join below would then wait without end.
        for (int i = 0; i < 5000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server_.stop();
        // Listening returns only after its workers have finished, so no handler is using
        // accounts_, which has no mutex here, when it is reset below.
        thread_.join();
    }
    std::lock_guard lock(dbMutex_);
    db_.reset();
    accounts_.reset();
}

// Wakes every stream after a write. The version is raised under the mutex, so a stream cannot
// check it, miss the change and then go to sleep.
void DbServer::Impl::Changed() {
    {
        std::lock_guard lock(streamMutex_);
        ++version_;
    }
    changed_.notify_all();
}

// The library tries handlers of one method in the order they were added, so the two identity
// routes must come before the catch-all POST, which would otherwise take them as database paths.
void DbServer::Impl::Routes() {
    server_.Post("/v1/accounts:signUp",
                 [this](const httplib::Request& req, httplib::Response& res) { SignUp(req, res); });
    server_.Post("/v1/token", [this](const httplib::Request& req, httplib::Response& res) { Refresh(req, res); });
    // The library also sends HEAD requests to GET handlers, which is why Get looks at the method.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { this->Get(req, res); });
    server_.Put(".*", [this](const httplib::Request& req, httplib::Response& res) { Write(req, res, "PUT"); });
    server_.Patch(".*", [this](const httplib::Request& req, httplib::Response& res) { Write(req, res, "PATCH"); });
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { Write(req, res, "POST"); });
    server_.Delete(".*", [this](const httplib::Request& req, httplib::Response& res) { Write(req, res, "DELETE"); });
    server_.Options(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Allow", "GET, PUT, PATCH, POST, DELETE");
        ReplyError(res, 405, "Method not allowed");
    });
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Replies written by the handlers already have a body and are kept. The texts below are
        // for errors the library raises itself, such as a body over kMaxBody, which gives 413.
        if (!res.body.empty()) return;
        const char* why = res.status == 413   ? "Request body too large"
                          : res.status == 404 ? "Not found"
                          : res.status == 405 ? "Method not allowed"
                                              : "Bad request";
        ReplyError(res, res.status, why);
    });
    // With no allowed origins neither handler is installed, so replies carry no cross-origin
    // headers and a preflight gets the plain 405.
    if (cors_.enabled()) CorsHandlers();
}

// A preflight from a granted origin asking for one of the server's methods is answered here,
// before routing; one from another origin is refused. Any other OPTIONS gets the usual 405.
// Every reply to a granted origin, errors and event streams too, names it.
void DbServer::Impl::CorsHandlers() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        using Handled = httplib::Server::HandlerResponse;
        // Both headers together mark a preflight. Unhandled passes the request on to the normal
        // routes, where OPTIONS ends in the 405.
        if (req.method != "OPTIONS" || !req.has_header("Origin") || !req.has_header("Access-Control-Request-Method"))
            return Handled::Unhandled;
        if (!cors_.Allows(req.get_header_value("Origin"))) {
            ReplyError(res, 403, "Cross-origin requests from this origin are not allowed");
            return Handled::Handled;
        }
        if (!dbserver::CorsPolicy::AllowedMethod(req.get_header_value("Access-Control-Request-Method")))
            return Handled::Unhandled;
        // Access-Control-Allow-Origin is not set here: the post-routing handler below adds it to
        // this reply as to the others.
        res.status = 204;
        res.set_header("Access-Control-Allow-Methods", dbserver::CorsPolicy::Methods());
        const std::string headers = dbserver::CorsPolicy::AllowedHeaders(
            req.get_header_value("Access-Control-Request-Headers"));
        if (!headers.empty()) res.set_header("Access-Control-Allow-Headers", headers);
        // In seconds: a browser may reuse this answer for ten minutes before it asks again.
        res.set_header("Access-Control-Max-Age", "600");
        // Sent by browsers that ask separately before a page reaches into a private network; the
        // permission is given only when asked for.
        if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
            res.set_header("Access-Control-Allow-Private-Network", "true");
        return Handled::Handled;
    });
    server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string origin = req.get_header_value("Origin");
        // Also covers requests without an Origin header, since Allows is false for an empty
        // string.
        if (!cors_.Allows(origin)) return;
        // The origin as the page sent it, never "*": a browser compares the two as text.
        res.set_header("Access-Control-Allow-Origin", origin);
        // The reply differs by origin, so a cache must not hand one origin's copy to another.
        res.set_header("Vary", "Origin");
    });
}

// [SECTION] Database requests: targets, reads, event streams, writes
// The path (URL-decoded by the HTTP layer), the token and the query of a database request.
bool DbServer::Impl::ParseTarget(const httplib::Request& req, httplib::Response& res, bool reading, Target& target) {
    // Checks the path, then the token, then the query. At the first problem it writes the error
    // reply itself and returns false, so the caller just returns. For /users.json with orderBy="s"
    // and limitToFirst=10, the path is users, orderByChild is s and the limit is 10.
    std::string path = req.path;
    constexpr std::string_view suffix = ".json";
    if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
        ReplyError(res, 404, "Not found: database paths end in .json");
        return false;
    }
    path.resize(path.size() - suffix.size());
    target.path = db::SplitPath(path);
    if (std::string problem; !db::ValidPath(target.path, problem)) {
        ReplyError(res, 400, "Invalid path: " + problem);
        return false;
    }
    target.query.path = db::JoinPath(target.path);

    // No token, or an empty one, means an anonymous caller, and the rules decide what that may do.
    // A token that is present but bad is refused outright instead of being treated as anonymous.
    if (req.has_param("auth") && !req.get_param_value("auth").empty()) {
        std::string uid;
        std::int64_t exp = 0;
        switch (signer_.Check(req.get_param_value("auth"), NowMs() / 1000, uid, exp)) {
        case dbserver::TokenCheck::Malformed: ReplyError(res, 401, "Could not parse auth token."); return false;
        case dbserver::TokenCheck::Expired: ReplyError(res, 401, "Auth token is expired"); return false;
        case dbserver::TokenCheck::Valid: break;
        }
        target.caller.auth.signedIn = true;
        target.caller.auth.uid = uid;
        target.caller.exp = exp;
    }

    // These are refused and not ignored, because ignoring one would return a different set of
    // children than the client asked for.
    for (const char* unsupported : {"limitToLast", "startAt", "endAt", "equalTo", "startAfter", "endBefore", "shallow"})
        if (req.has_param(unsupported)) {
            ReplyError(res, 400, std::string(unsupported) + " is not supported by this server");
            return false;
        }
    const bool hasOrder = req.has_param("orderBy");
    const bool hasLimit = req.has_param("limitToFirst");
    if (!reading && (hasOrder || hasLimit)) {
        ReplyError(res, 400, "orderBy and limitToFirst are only for reads");
        return false;
    }
    // A limit means the first n in some order, so the order has to be stated, even if it is only
    // "$key".
    if (hasLimit && !hasOrder) {
        ReplyError(res, 400, "orderBy must be defined when other query parameters are defined");
        return false;
    }
    if (hasOrder) {
        json order;
        // The value is JSON, so the quotes belong to it: orderBy="s" is accepted, while a bare s
        // does not parse. A parse failure becomes null and shares the reply for values that are
        // not strings.
        try {
            order = json::parse(req.get_param_value("orderBy"));
        } catch (const std::exception&) {
            order = nullptr;
        }
        if (!order.is_string()) {
            ReplyError(res, 400, "orderBy must be a valid JSON encoded path");
            return false;
        }
        const std::string name = order.get<std::string>();
        // A limit still works with "$key": it is set further down whether or not `ordered` is.
        if (name == "$key") {
            target.query.ordered = false;  // key order is the plain order of children
        } else if (name == "$value" || name == "$priority") {
            ReplyError(res, 400, "orderBy=\"" + name + "\" is not supported by this server");
            return false;
        } else {
            const db::Path child = db::SplitPath(name);
            if (std::string problem; child.empty() || !db::ValidPath(child, problem)) {
                ReplyError(res, 400, "orderBy must be a valid JSON encoded path");
                return false;
            }
            // Ordering by a child is only offered where the rules declare an index for this path.
            // The message names the exact line to add, since the client cannot fix this by
            // changing its request.
            if (!rules_.IndexedOn(target.path, name)) {
                ReplyError(res, 400,
                           "Index not defined, add \".indexOn\": \"" + db::JoinPath(child) + "\", for path \"/" +
                               target.query.path + "\", to the rules");
                return false;
            }
            target.query.ordered = true;
            target.query.orderByChild = db::JoinPath(child);
        }
    }
    if (hasLimit) {
        const std::string text = req.get_param_value("limitToFirst");
        std::size_t n = 0;
        // Nine digits at most, so an accepted limit is at most 999999999; "0" is refused below.
        bool ok = !text.empty() && text.size() <= 9;
        for (char c : text) {
            if (c < '0' || c > '9') ok = false;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (!ok || n == 0) {
            ReplyError(res, 400, "limitToFirst must be a positive integer");
            return false;
        }
        target.query.limited = true;
        target.query.limitToFirst = n;
    }
    return true;
}

// Needs dbMutex_ held and db_ set, because the view reads the store. A read has no pending writes,
// but the view keeps a reference to the list, so the empty one must be a named object that
// outlives it.
bool DbServer::Impl::ReadAllowed(const Target& target) {
    const std::vector<std::pair<db::Path, json>> none;
    TreeView view(*db_, none);
    return rules_.CanRead(target.path, target.caller.auth, view, NowMs());
}

// Serves both plain reads and event streams, and both start alike: parse, check the rules, read
// the value. A plain read then replies at once, while a stream keeps that value as its first event
// and leaves the rest to RunStream.
void DbServer::Impl::Get(const httplib::Request& req, httplib::Response& res) {
    Target target;
    if (!ParseTarget(req, res, true, target)) return;
    const bool stream = req.get_header_value("Accept").find("text/event-stream") != std::string::npos;
    json result;
    std::uint64_t version;
    {
        std::lock_guard lock(streamMutex_);
        version = version_;  // taken before the read: a write after it is seen by the stream
    }
    {
        std::lock_guard lock(dbMutex_);
        if (!db_) return ReplyError(res, 503, "The server is stopping");
        if (!ReadAllowed(target)) return ReplyError(res, 401, "Permission denied");
        std::string error;
        if (!db_->Read(target.query, result, error)) {
            Say("read of '/" + target.query.path + "' failed: " + error);
            return ReplyError(res, 500, "The database cannot be read");
        }
    }
    // HEAD is answered like a plain read even if it accepts event streams, as it has no body to
    // stream into.
    if (!stream || req.method == "HEAD") {
        if (req.get_param_value("print") == "silent") {
            res.status = 204;
            return;
        }
        return ReplyJson(res, 200, result.dump());
    }

    {
        // The limit is tested and the place taken under one lock, so two requests cannot both take
        // the last place. The matching decrement is in the release callback below.
        std::lock_guard lock(streamMutex_);
        if (stopping_) return ReplyError(res, 503, "The server is stopping");
        if (streams_ >= kMaxStreams) return ReplyError(res, 503, "Too many open event streams");
        ++streams_;
    }
    // The callback runs after this method has returned, and std::function needs copyable captures,
    // so the state lives in a shared pointer.
    auto state = std::make_shared<Stream>();
    state->target = std::move(target);
    state->last = std::move(result);
    // If a write came between taking the version and reading the value, the stream wakes once at
    // once. When the value already included that write, the comparison finds no difference and
    // nothing is sent.
    state->seen = version;
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream", [this, state](std::size_t, httplib::DataSink& sink) { return RunStream(*state, sink); },
        [this](bool) {
            std::lock_guard lock(streamMutex_);
            --streams_;
        });
}

// Runs one event stream to its end, on the worker that answered its request.
bool DbServer::Impl::RunStream(Stream& stream, httplib::DataSink& sink) {
    // The first value was read with the request; a write since then is seen below.
    auto send = [&](const std::string& text) { return sink.write(text.data(), text.size()); };
    // The client starts from the whole value at "/", and later events are changes to it. Paths in
    // events are relative to the node being watched, not to the root of the database.
    if (!send(PutEvent("/", stream.last))) return false;
    // At least a millisecond, so a setting of zero or less does not turn the loop below into a
    // busy one.
    const auto keepAlive = std::max(options_.keepAlive, std::chrono::milliseconds(1));
    auto nextKeepAlive = std::chrono::steady_clock::now() + keepAlive;
    for (;;) {
        // Sleeps until the next keep-alive or the token's expiry, whichever is first. With exp at
        // 1000 seconds and the clock at 998500 ms, 1500 ms are left; a token already past its time
        // gives a negative number, raised to 0 so that the wait ends at once.
        auto deadline = nextKeepAlive;
        if (stream.target.caller.exp > 0) {
            const auto left = std::chrono::milliseconds(stream.target.caller.exp * 1000 - NowMs());
            deadline = std::min(deadline,
                                std::chrono::steady_clock::now() + std::max(left, std::chrono::milliseconds(0)));
        }
        bool changed;
        {
            std::unique_lock lock(streamMutex_);
            // The condition compares versions, so a write that arrived while the stream was busy
            // sending is noticed without sleeping. Reaching the deadline simply falls through to
            // the checks below.
            changed_.wait_until(lock, deadline, [&] { return stopping_ || version_ != stream.seen; });
            if (stopping_) break;
            changed = version_ != stream.seen;
            // Recorded before the value is read again. Several writes may be covered by one read,
            // and a write that lands during the read raises version_ once more and causes another
            // round.
            stream.seen = version_;
        }
        // Comes before the change is handled, so no value is sent once the token has run out. A
        // stream opened without a token has exp 0 and does not expire.
        if (stream.target.caller.exp > 0 && NowMs() / 1000 >= stream.target.caller.exp) {
            send(Event("auth_revoked", "\"credential is no longer valid\""));
            break;
        }
        if (changed) {
            json now;
            std::string error;
            bool allowed;
            {
                std::lock_guard lock(dbMutex_);
                if (!db_) break;
                // Asked again at each change, because rules can depend on data and the write may
                // have taken the permission away.
                allowed = ReadAllowed(stream.target);
                if (allowed && !db_->Read(stream.target.query, now, error)) {
                    Say("read of '/" + stream.target.query.path + "' failed: " + error);
                    send(Event("cancel", "\"The database cannot be read\""));
                    break;
                }
            }
            if (!allowed) {
                send(Event("cancel", "\"Permission denied\""));
                break;
            }
            bool ok = true;
            // An absent node is no children: its first children arrive one by one.
            if (now.is_object() && stream.last.is_null()) stream.last = json::object();
            // Compares the direct children only: a change deeper down resends the whole child.
            // From {"a":1,"b":2} to {"b":3,"c":4} the client gets /a as null, then /b as 3 and /c
            // as 4.
            if (now.is_object() && stream.last.is_object()) {
                for (auto it = stream.last.begin(); it != stream.last.end() && ok; ++it)
                    if (!now.contains(it.key())) ok = send(PutEvent("/" + it.key(), nullptr));
                for (auto it = now.begin(); it != now.end() && ok; ++it) {
                    auto old = stream.last.find(it.key());
                    if (old == stream.last.end() || *old != *it) ok = send(PutEvent("/" + it.key(), *it));
                }
            } else if (now != stream.last) {
                // One side is not an object, so there are no children to compare and the whole
                // value is sent. A node that is deleted goes this way, as null at "/".
                ok = send(PutEvent("/", now));
            }
            stream.last = std::move(now);
            if (!ok) return false;
        }
        if (std::chrono::steady_clock::now() >= nextKeepAlive) {
            // Lets a quiet stream find out that its client has gone, since only a failed send
            // shows it.
            if (!send(Event("keep-alive", "null"))) return false;
            nextKeepAlive = std::chrono::steady_clock::now() + keepAlive;
        }
    }
    // Reached by every break: stopping, expiry, lost permission or a failed read. It closes the
    // response in an orderly way, while the `return false` paths above are for a connection that
    // can no longer be written.
    sink.done();
    return true;
}

// First turns the request into a list of (path, value) pairs without touching the stored data,
// then checks the rules and stores under a single hold of dbMutex_, so the tree the rules judged
// is the tree that gets changed. `echo` is the reply: the value for PUT, the new name for POST,
// null for DELETE and the stored children for PATCH.
void DbServer::Impl::Write(const httplib::Request& req, httplib::Response& res, const std::string& method) {
    Target target;
    if (!ParseTarget(req, res, false, target)) return;
    std::vector<std::pair<db::Path, json>> writes;
    json echo;
    std::string error;
    if (method == "PUT" || method == "POST") {
        json value;
        // An error that begins with "malformed JSON" is replaced by the fixed text; other errors
        // are passed on, since they say what is wrong with otherwise readable JSON.
        if (!db::ParseValue(req.body, value, error))
            return ReplyError(res, 400, error.rfind("malformed JSON", 0) == 0 ? kBadData : "Invalid data; " + error);
        db::Path at = target.path;
        if (method == "POST") {
            // The key comes from the store, hence the lock. It is released again before the write,
            // so db_ has to be tested a second time below.
            std::lock_guard lock(dbMutex_);
            if (!db_) return ReplyError(res, 503, "The server is stopping");
            at.push_back(db_->NewPushKey());
            echo = {{"name", at.back()}};
        } else {
            echo = value;
        }
        // The target already passed ParseTarget; the key a POST appends is what can push the path
        // over the limit.
        if (!db::ValidPath(at, error)) return ReplyError(res, 400, "Invalid path: too deep");
        writes.emplace_back(std::move(at), std::move(value));
    } else if (method == "DELETE") {
        // Deleting is writing null, so the rules and the store handle it as they do other writes.
        writes.emplace_back(target.path, nullptr);
        echo = nullptr;
    } else {
        // Each key of an update may itself be a path: {"a/n":"x","a/f":3} sent to users writes
        // users/a/n and users/a/f and leaves the rest of users/a alone.
        json raw;
        if (!db::ParseRaw(req.body, raw, error)) return ReplyError(res, 400, kBadData);
        if (!raw.is_object()) return ReplyError(res, 400, kBadData);
        if (raw.empty()) return ReplyError(res, 400, "Invalid data; an update needs at least one path");
        echo = json::object();
        for (auto it = raw.begin(); it != raw.end(); ++it) {
            db::Path at = target.path;
            const db::Path below = db::SplitPath(it.key());
            at.insert(at.end(), below.begin(), below.end());
            if (below.empty()) return ReplyError(res, 400, "Invalid data; an empty path");
            if (!db::ValidPath(at, error)) return ReplyError(res, 400, "Invalid data; " + error);
            // Refuses an update holding both "a" and "a/n", as its result would depend on the
            // order of the writes. TreeView::Node counts on this too.
            for (const auto& other : writes)
                if (IsPrefix(other.first, at) || IsPrefix(at, other.first))
                    return ReplyError(res, 400,
                                      "Invalid data; the paths of one update overlap ('" +
                                          db::JoinPath(other.first, target.path.size()) + "' and '" +
                                          db::JoinPath(below) + "')");
            json value;
            if (!db::Normalize(*it, value, error)) return ReplyError(res, 400, "Invalid data; " + error);
            echo[db::JoinPath(below)] = value;
            writes.emplace_back(std::move(at), std::move(value));
        }
    }

    {
        std::lock_guard lock(dbMutex_);
        if (!db_) return ReplyError(res, 503, "The server is stopping");
        std::vector<db::Path> paths;
        for (const auto& write : writes) paths.push_back(write.first);
        // The rules get all paths together with a view that shows every write applied, so one
        // refused path refuses the whole request before anything is stored.
        TreeView view(*db_, writes);
        if (!rules_.CanWrite(paths, target.caller.auth, view, NowMs())) {
            Say(method + " of '/" + target.query.path + "' refused by the rules");
            return ReplyError(res, 401, "Permission denied");
        }
        bool ok;
        // A lone write goes by its full path, also when it came from a PATCH. Several writes can
        // only come from a PATCH and go as one update, with keys relative to the target: for
        // users/a/n under users the key is a/n.
        if (writes.size() == 1) {
            ok = db_->Put(db::JoinPath(writes[0].first), writes[0].second, error);
        } else {
            json updates = json::object();
            for (const auto& [at, value] : writes) updates[db::JoinPath(at, target.path.size())] = value;
            ok = db_->Update(target.query.path, updates, error);
        }
        if (!ok) {
            Say(method + " of '/" + target.query.path + "' failed: " + error);
            return ReplyError(res, 500, "The database cannot be written");
        }
    }
    // Called after dbMutex_ is released, so the streams it wakes can read straight away, and only
    // after a successful write, so a refused or failed one wakes nobody.
    Changed();
    if (req.get_param_value("print") == "silent") {
        res.status = 204;
        return;
    }
    ReplyJson(res, 200, echo.dump());
}

// [SECTION] Identity: sign-up and token refresh

bool DbServer::Impl::KeyAccepted(const httplib::Request& req) const {
    // Clients must send some key even when none is configured; a configured key has to match
    // exactly.
    const std::string key = req.get_param_value("key");
    if (key.empty()) return false;
    return options_.apiKey.empty() || key == options_.apiKey;
}

// Creates an anonymous account and answers with two tokens: a signed one that expires and is sent
// as `auth` with database requests, and a refresh token that Refresh exchanges for new signed
// ones.
void DbServer::Impl::SignUp(const httplib::Request& req, httplib::Response& res) {
    if (!KeyAccepted(req))
        return ReplyIdentityError(res, "API key not valid. Please pass a valid API key.", "INVALID_ARGUMENT");
    json body = json::object();
    if (!req.body.empty()) {
        try {
            body = json::parse(req.body);
        } catch (const std::exception&) {
            // Null is not an object, so unreadable JSON and JSON of the wrong type share the reply
            // below. An empty body skips this and counts as an empty object.
            body = nullptr;
        }
        if (!body.is_object()) return ReplyIdentityError(res, "Invalid JSON payload received.", "INVALID_ARGUMENT");
    }
    if (body.contains("email") || body.contains("password"))
        return ReplyIdentityError(res, "OPERATION_NOT_ALLOWED : Only anonymous sign-up is enabled on this server.");
    const std::int64_t now = NowMs() / 1000;
    std::string uid, refresh, error;
    if (!accounts_ || !accounts_->Create(now, uid, refresh, error)) {
        Say("sign-up failed: " + error);
        res.status = 500;
        return ReplyJson(res, 500, json{{"error", {{"code", 500}, {"message", "INTERNAL_ERROR"}}}}.dump());
    }
    // In seconds. With a clock at 1000 and a lifetime of 3600 the token expires at 4600, and
    // expiresIn is the text "3600".
    const std::int64_t lifetime = options_.tokenLifetime.count();
    Say("signed up " + uid);
    ReplyJson(res, 200,
              json{{"kind", "identitytoolkit#SignupNewUserResponse"},
                   {"idToken", signer_.Make(uid, now, now + lifetime)},
                   {"refreshToken", refresh},
                   {"expiresIn", std::to_string(lifetime)},
                   {"localId", uid}}
                  .dump());
}

// Takes the fields from JSON or from a form, depending on Content-Type, and from there on treats
// both alike. The account is found by the refresh token alone; no earlier signed token is needed,
// so this works after the old one has expired.
void DbServer::Impl::Refresh(const httplib::Request& req, httplib::Response& res) {
    if (!KeyAccepted(req))
        return ReplyIdentityError(res, "API key not valid. Please pass a valid API key.", "INVALID_ARGUMENT");
    std::map<std::string, std::string> fields;
    if (req.get_header_value("Content-Type").find("json") != std::string::npos) {
        try {
            const json body = json::parse(req.body);
            for (auto it = body.begin(); it != body.end(); ++it)
                if (it->is_string()) fields[it.key()] = it->get<std::string>();
        } catch (const std::exception&) {
            return ReplyIdentityError(res, "Invalid JSON payload received.", "INVALID_ARGUMENT");
        }
    } else {
        fields = ParseForm(req.body);
    }
    if (!fields.count("grant_type")) return ReplyIdentityError(res, "MISSING_GRANT_TYPE");
    // operator[] adds an empty entry for a missing name, so from here on a field that is absent
    // and one that is empty get the same answer.
    if (fields["grant_type"] != "refresh_token") return ReplyIdentityError(res, "INVALID_GRANT_TYPE");
    if (fields["refresh_token"].empty()) return ReplyIdentityError(res, "MISSING_REFRESH_TOKEN");
    std::string uid;
    if (!accounts_ || !accounts_->Find(fields["refresh_token"], uid))
        return ReplyIdentityError(res, "INVALID_REFRESH_TOKEN");
    const std::int64_t now = NowMs() / 1000;
    const std::int64_t lifetime = options_.tokenLifetime.count();
    // One token goes out under both id_token and access_token, and the refresh token is returned
    // unchanged, so the client goes on using the one it has.
    const std::string token = signer_.Make(uid, now, now + lifetime);
    ReplyJson(res, 200,
              json{{"expires_in", std::to_string(lifetime)},
                   {"token_type", "Bearer"},
                   {"refresh_token", fields["refresh_token"]},
                   {"id_token", token},
                   {"access_token", token},
                   {"user_id", uid},
                   {"project_id", kProject}}
                  .dump());
}

// [SECTION] DbServer: the public face

DbServer::DbServer(DbServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Needed even when Stop was never called: destroying a std::thread that is still joinable ends the
// program.
DbServer::~DbServer() { Stop(); }
bool DbServer::Start(std::string& error) { return impl_->Start(error); }
void DbServer::Stop() { impl_->Stop(); }
int DbServer::port() const { return impl_->port_; }
// Always the loopback address, whatever host the server listens on, so it is meant for use on the
// same machine. The port is 0 before a successful Start.
std::string DbServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port_); }
const char* DbServer::DefaultRules() { return kDefaultRules; }
// Accepts what CorsPolicy::Configure accepts for one entry, so a setting can be checked before
// Start. "*" is tested apart because NormalizeOrigin would refuse it for having no scheme.
bool DbServer::ValidOrigin(const std::string& origin, std::string& problem) {
    std::string normalized;
    return origin == "*" || dbserver::NormalizeOrigin(origin, normalized, problem);
}

}  // namespace tw
