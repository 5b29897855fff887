/*
 * Keeps live queries and writes going against a JSON tree database over HTTP, with the network
 * work on one worker thread. Calls on the main thread become numbered Commands in Shared; the
 * worker's loop applies them, signs in when there is a key, sends writes one at a time and holds
 * an event stream for each query. Values, errors and log lines come back through Shared, under its
 * mutex. Subscription callbacks run only inside Pump, so the game must keep calling it.
 */
#include "services/db/HostedDatabase.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/db/DbTree.h"
#include "services/db/EventStream.h"

namespace tw {

// Makes two reports of the same failure equal whatever time each took: "Connection timed out after
// 5001 milliseconds" becomes "Connection timed out". The checks that keep a repeated failure from
// being reported again compare whole texts and would otherwise see a new one each time.
std::string WithoutElapsedTime(std::string text) {
    for (size_t at = text.find(" after "); at != std::string::npos; at = text.find(" after ", at + 1)) {
        size_t i = at + 7, digits = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        // No number follows, as in "after all": the words stay and the search moves on.
        if (i == digits) continue;
        for (const char* unit : {" milliseconds", " ms"}) {
            const size_t end = i + std::char_traits<char>::length(unit);
            // The unit has to end here. In " after 5 msgs" the " ms" matches, but the 'g' behind
            // it is a letter, so the text is kept.
            const bool wordEnds = end >= text.size() || !std::isalpha(static_cast<unsigned char>(text[end]));
            if (text.compare(i, end - i, unit) == 0 && wordEnds) {
                text.erase(at, end - at);
                break;
            }
        }
    }
    return text;
}

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxReplyBytes = 16u << 20;  // a reply's body, and one event of a stream
constexpr std::size_t kMaxErrorBody = 64u << 10;   // what is kept of a refused request's body
constexpr long kMaxRedirects = 10;

// libcurl wants its global set-up done before its other calls; call_once also keeps two workers
// made at the same time from running it together.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The URL builders add their own "/" after the base, so a configured base that ends in one would
// give a double slash.
std::string TrimSlashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Works byte by byte, so a '/', '&' or quote inside a key or token cannot change the shape of the
// URL: "a b/c" gives "a%20b%2Fc". The bytes are read as unsigned, or those from 0x80 up would give
// a negative index into hex.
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

// The root has no segments, so a log line about it would show no path at all without this.
std::string Shown(const db::Path& path) { return path.empty() ? std::string("/") : db::JoinPath(path); }

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\n' || s[start] == '\r')) ++start;
    return s.substr(start);
}

// Parses one event's JSON without building anything deeper than a value may be.
bool ParseEventJson(const std::string& text, json& out) {
    // Thrown from the parser's callback to stop at the first level too deep. The catch below turns
    // it into false like a syntax error, and out keeps its old value because the assignment is
    // never reached.
    struct TooDeep {};
    try {
        out = json::parse(text, [](int depth, json::parse_event_t, json&) {
            // A value arrives inside the event's own object, which adds depth of its own, so this
            // limit lies a little above kMaxDepth.
            if (depth > db::kMaxDepth + 2) throw TooDeep{};
            return true;
        });
        return true;
    } catch (...) {
        return false;
    }
}

// What a refused request says about itself: the "error" member of a JSON body (a string,
// or an object's "message"), else a short plain-text body, else nothing.
std::string ServerError(const std::string& body) {
    if (body.empty() || body.size() > kMaxErrorBody) return {};
    json reply;
    if (ParseEventJson(body, reply)) {
        if (reply.is_object()) {
            const auto it = reply.find("error");
            if (it != reply.end()) {
                if (it->is_string()) return it->get<std::string>();
                if (it->is_object()) {
                    const auto message = it->find("message");
                    if (message != it->end() && message->is_string()) return message->get<std::string>();
                }
            }
            // Also reached when "error" is there but is neither a string nor an object with a
            // string "message".
            const auto description = reply.find("error_description");
            if (description != reply.end() && description->is_string()) return description->get<std::string>();
        }
        if (reply.is_string()) return reply.get<std::string>();
        return {};
    }
    std::string text = Trim(body);
    // A longer text is left out whole, not cut; StatusText then shows the status code alone.
    if (text.size() > 200) return {};
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '<') return {};  // markup or binary: not worth showing
    return text;
}

// For example, status 401 with the body {"error":"Permission denied"} gives "HTTP 401: Permission
// denied".
std::string StatusText(long status, const std::string& body) {
    std::string text = "HTTP " + std::to_string(status);
    const std::string error = ServerError(body);
    if (!error.empty()) text += ": " + error;
    return text;
}

// Tells a refused token from a refused request, since both can come as a 401. "Auth token is
// expired" matches and leads to a new token and one more try; "Permission denied" does not match,
// and the refusal stands.
bool MentionsToken(const std::string& error) {
    std::string lower;
    for (char c : error) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("token") != std::string::npos || lower.find("expired") != std::string::npos;
}

// One event on its way from the worker to Pump, where id finds the subscription. An error leaves
// the digest empty.
struct Pending {
    std::uint64_t id = 0;
    DatabaseEvent event;
    std::string digest;  // of a value: equal digests are equal results
};

// Writes use path and json, Subscribe uses id and query, Unsubscribe just id. seq is given by Send
// in the order of the calls and is what holds a query back behind earlier writes.
struct Command {
    enum class Kind { Write, Subscribe, Unsubscribe } kind = Kind::Write;
    std::uint64_t seq = 0;
    std::uint64_t id = 0;
    std::string path;
    std::string json;
    QueryParams query;
};

// What the main thread and the worker share, under `mutex`.
struct Shared {
    std::mutex mutex;
    std::deque<Command> commands;
    std::deque<Pending> events;
    std::vector<std::string> logs;
    // Empty until the first sign-in succeeds; accountId and NewOwnKey read it from the main
    // thread.
    std::string uid;
    // Run looks at this before it takes new commands, so commands still queued at that moment are
    // not carried out.
    bool stopping = false;
};

}  // namespace

// --- the worker -------------------------------------------------------------------

class HostedWorker {
public:
    HostedWorker(HostedDatabaseOptions options, std::shared_ptr<Shared> shared)
        : options_(std::move(options)), shared_(std::move(shared)), random_(std::random_device{}()) {
        GlobalInit();
        options_.databaseUrl = TrimSlashes(options_.databaseUrl);
        options_.identityUrl = TrimSlashes(options_.identityUrl);
        options_.tokenUrl = TrimSlashes(options_.tokenUrl);
        // Leaves the minimum at 1 ms or more and the maximum no lower than the minimum: 500 and
        // 100 become 500 and 500. Backoff relies on that order.
        if (options_.reconnectMin.count() < 1) options_.reconnectMin = milliseconds(1);
        if (options_.reconnectMax < options_.reconnectMin) options_.reconnectMax = options_.reconnectMin;
        auth_.enabled = !options_.apiKey.empty();
        multi_ = curl_multi_init();
        // Started last, when the options and multi_ are ready, because Run uses both at once. It
        // belongs in the body and not in the initializer list: the members declared after thread_
        // are not constructed yet there.
        thread_ = std::thread([this] { Run(); });
    }

    ~HostedWorker() {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stopping = true;
        }
        // Comes after stopping is set, so a worker asleep in curl_multi_poll wakes up and finds
        // the flag; otherwise join could wait for the rest of the poll.
        curl_multi_wakeup(multi_);
        thread_.join();
        // The thread has been joined, so its transfers may be touched from here. Each easy handle
        // leaves multi_ before it is cleaned up, and multi_ itself goes last.
        for (auto& [easy, t] : transfers_) {
            curl_multi_remove_handle(multi_, easy);
            curl_easy_cleanup(easy);
            curl_slist_free_all(t->headers);
        }
        curl_multi_cleanup(multi_);
    }

    // Called from the main thread: curl_multi_wakeup is made for use from another thread. A wakeup
    // sent just before the poll starts makes that poll return at once, so a new command does not
    // wait out the sleep.
    void Wake() { curl_multi_wakeup(multi_); }

private:
    struct Stream;
    // One request and the buffers curl holds pointers into. It must stay at one address until its
    // handle is cleaned up, which is why transfers_ keeps it behind a unique_ptr.
    struct Transfer {
        enum class Kind { Write, Stream, SignUp, Refresh } kind = Kind::Write;
        HostedWorker* worker = nullptr;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        std::string request;
        std::string body;
        bool tooLarge = false;
        char error[CURL_ERROR_SIZE] = {};
        std::uint64_t streamId = 0;
    };

    // Why the worker itself ended a stream. All that StreamBytes can do is make curl report a
    // write error, so it leaves the real cause here for StreamDone. None means the end came from
    // curl or the server.
    enum class Abort { None, Cancel, AuthRevoked, Malformed, TooLarge, Idle };

    // One query over however many connections it takes. Open resets what belongs to a single
    // connection, while seq, established, failures and the last error texts carry over to the
    // next.
    struct Stream {
        std::uint64_t id = 0;
        std::uint64_t seq = 0;
        QueryParams query;
        db::Path path, orderBy;
        // StepStreams opens Waiting streams and watches Open ones for silence. A Closed one is not
        // opened again; its entry stays until Unsubscribe.
        enum class State { Waiting, Open, Closed } state = State::Waiting;
        Transfer* transfer = nullptr;
        EventStreamParser parser{kMaxReplyBytes};
        long status = 0;
        std::string errorBody;
        json data;
        bool established = false;  // has given a value since it was made
        int failures = 0;
        Clock::time_point retryAt{};
        Clock::time_point lastByte{};
        std::string lastError;   // the last error event since the last value
        std::string lastLogged;  // the last failure logged since the last value
        // Set by a refused token and cleared by the next value, so a second refusal in a row
        // closes the query instead of signing in for ever.
        bool authRetried = false;
        std::uint64_t tokenGeneration = 0;
        Abort abort = Abort::None;
        std::string abortText;
    };

    // The JSON text is kept until the write has ended, because a refused token makes StepWrites
    // send the same job again.
    struct WriteJob {
        std::uint64_t seq = 0;
        std::string path;
        db::Path segments;
        std::string json;
        bool authRetried = false;
        bool inFlight = false;
    };

    // loaded says the account file has been tried, valid that idToken may be used, and generation
    // counts the tokens received. refreshAt comes before expiresAt, so a new token is fetched
    // while the old one still works.
    struct Auth {
        bool enabled = false;
        bool loaded = false;
        bool inFlight = false;
        bool valid = false;
        std::string idToken, refreshToken, uid;
        Clock::time_point refreshAt{}, expiresAt{};
        std::uint64_t generation = 0;
        int failures = 0;
        Clock::time_point retryAt{};
        std::string lastFailure;
    };

    // --- the loop ---

    void Run() {
        // One pass takes the commands, starts what is due, lets curl move bytes, settles the
        // finished transfers and then sleeps until the nearest deadline.
        for (;;) {
            std::deque<Command> commands;
            {
                std::lock_guard lock(shared_->mutex);
                if (shared_->stopping) return;
                // Taken out in one swap and applied after the lock is released, so the main thread
                // is not held up by the work on them.
                commands.swap(shared_->commands);
            }
            for (auto& c : commands) Apply(std::move(c));
            const auto now = Clock::now();
            // The longest sleep is 250 ms; the steps below bring this time nearer with WakeAt.
            wakeAt_ = now + milliseconds(250);
            // Sign-in goes first because it marks an expired token invalid, and the two steps
            // after it ask AuthReady before they put the token in a URL.
            StepAuth(now);
            StepWrites();
            StepStreams(now);
            int running = 0;
            // OnBody and OnStreamBytes run inside this call, on this thread, so they use the
            // worker's state without a lock. They must not remove or clean up a handle there; they
            // return a short count to end a transfer.
            curl_multi_perform(multi_, &running);
            int left = 0;
            bool finished = false;
            while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                // Copied out now, because the message m points to does not survive
                // curl_multi_remove_handle.
                CURL* easy = m->easy_handle;
                const CURLcode result = m->data.result;
                auto it = transfers_.find(easy);
                if (it == transfers_.end()) continue;
                // Ownership leaves the map before the handle is cleaned up, so the body and error
                // text are still there when Done reads them.
                std::unique_ptr<Transfer> t = std::move(it->second);
                transfers_.erase(it);
                long status = 0;
                // Has to be read before curl_easy_cleanup frees the handle.
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                curl_multi_remove_handle(multi_, easy);
                curl_easy_cleanup(easy);
                curl_slist_free_all(t->headers);
                t->easy = nullptr;
                t->headers = nullptr;
                Done(*t, result, status);
                finished = true;
            }
            const auto after = Clock::now();
            long timeout = 0;
            // After a finished transfer there is no wait, since Done may have made a write, a
            // sign-in or a reconnect due. Otherwise the time left is cut to whole milliseconds and
            // 1 is added: 12.7 ms gives 13, so the loop does not wake just short of the deadline
            // and spin.
            if (!finished && wakeAt_ > after)
                timeout = static_cast<long>(std::chrono::duration_cast<milliseconds>(wakeAt_ - after).count()) + 1;
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min<long>(timeout, 250)), nullptr);
        }
    }

    // Moves the wake-up time earlier but not later, so the nearest of several deadlines wins.
    void WakeAt(Clock::time_point t) { wakeAt_ = std::min(wakeAt_, t); }

    void Apply(Command c) {
        switch (c.kind) {
            case Command::Kind::Write: {
                WriteJob job;
                job.seq = c.seq;
                job.segments = db::SplitPath(c.path);
                job.path = Shown(job.segments);
                job.json = std::move(c.json);
                writes_.push_back(std::move(job));
                break;
            }
            case Command::Kind::Subscribe: {
                // This only records the query. StepStreams opens it once the writes made before it
                // are finished and sign-in is ready.
                Stream& s = streams_[c.id];
                s.id = c.id;
                s.seq = c.seq;
                s.query = std::move(c.query);
                s.path = db::SplitPath(s.query.path);
                s.orderBy = db::SplitPath(s.query.orderByChild);
                break;
            }
            case Command::Kind::Unsubscribe: {
                auto it = streams_.find(c.id);
                if (it == streams_.end()) break;
                // Comes before the erase, which would otherwise leave the transfer running with no
                // stream to belong to.
                Close(it->second);
                streams_.erase(it);
                break;
            }
        }
    }

    // --- what goes to the main thread ---

    // Remembers a secret for Scrub. The list keeps the most recently seen ones: a secret
    // seen again moves to the back, and the oldest goes when it is full. The key and the
    // tokens in use are scrubbed apart from the list, so they can never fall out of it,
    // however long the game runs and however many tokens it is given.
    void Secret(const std::string& secret) {
        if (secret.size() < 6) return;  // too short to tell apart from ordinary text
        const auto it = std::find(secrets_.begin(), secrets_.end(), secret);
        if (it != secrets_.end()) {
            // The other entries keep their order: A B C becomes B C A when A is seen again.
            std::rotate(it, std::next(it), secrets_.end());
            return;
        }
        secrets_.push_back(secret);
        if (secrets_.size() > 16) secrets_.erase(secrets_.begin());
    }

    // The key, the tokens in use, every other secret this worker has seen, and whatever
    // follows "auth=" or "key=" in a URL, as "…".
    std::string Scrub(std::string text) const {
        const auto hide = [&text](const std::string& secret) {
            if (secret.size() < 6) return;
            // Each replacement puts the 3 UTF-8 bytes of "…" in place of at least 6, so the text
            // keeps shrinking and this search from the start comes to an end.
            for (std::size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "…");
        };
        if (auth_.enabled) {
            hide(options_.apiKey);
            hide(auth_.idToken);
            hide(auth_.refreshToken);
        }
        for (const auto& secret : secrets_) hide(secret);
        for (const char* name : {"auth=", "key="}) {
            const std::size_t length = std::strlen(name);
            for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + length)) {
                // Counts only where a URL parameter starts: "?auth=abc&x=1" becomes "?auth=…&x=1",
                // while the "key=" inside "monkey=" is left as it is.
                const bool param = at > 0 && (text[at - 1] == '?' || text[at - 1] == '&');
                if (!param) continue;
                std::size_t end = at + length;
                while (end < text.size() && text[end] != '&' && text[end] != '"' && text[end] != ' ' && text[end] != '\'')
                    ++end;
                text.replace(at + length, end - at - length, "…");
            }
        }
        return text;
    }

    // Scrubs the finished line, so callers may pass URLs or server texts as they are. It takes the
    // mutex, which is not recursive, so it must not be called while that is held.
    void Log(const std::string& line) {
        std::lock_guard lock(shared_->mutex);
        shared_->logs.push_back(Scrub("database: " + line));
    }

    void PushValue(Stream& s) {
        // 0 goes along when the query has no limit; Subscribe refuses a limit of 0, so the two
        // cannot be confused.
        const std::size_t limit = s.query.limited ? s.query.limitToFirst : 0;
        const std::string key = s.path.empty() ? std::string() : s.path.back();
        Pending p;
        p.id = s.id;
        if (s.data.is_object()) {
            std::vector<DataSnapshot> children;
            for (const auto& [k, value] : db::OrderChildren(s.data, s.orderBy, s.query.ordered, limit)) {
                // The digest lists key, 0x1f, value, 0x1e for each child in the query's order, so
                // children that merely swap places change it too. Pump compares digests to hold
                // back a result the game already has.
                p.digest.append(k).push_back('\x1f');
                p.digest.append(value->dump()).push_back('\x1e');
                children.push_back(db::ToSnapshot(k, *value));
            }
            p.event.snapshot = DataSnapshot(key, std::move(children));
        } else {
            p.digest = s.data.dump();
            p.event.snapshot = db::ToSnapshot(key, s.data);
        }
        std::lock_guard lock(shared_->mutex);
        auto& events = shared_->events;
        // One value a query between two Pumps: a newer one replaces one not yet delivered.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->id != s.id) continue;
            // Only this query's latest waiting event is looked at. A value V1 gives way to V2, but
            // an error stays in front of V2, so the game still hears of it. The base() of the next
            // reverse iterator points at the same element as it.
            if (!it->event.failed()) events.erase(std::next(it).base());
            break;
        }
        events.push_back(std::move(p));
    }

    void PushError(Stream& s, const std::string& text) {
        const std::string scrubbed = Scrub(text);
        // The same trouble is told once; a value clears lastError, after which the same text is
        // news again.
        if (scrubbed == s.lastError) return;
        s.lastError = scrubbed;
        Log(scrubbed);
        Pending p;
        p.id = s.id;
        p.event.error = scrubbed;
        // Locked only after Log has returned, because Log takes the same mutex.
        std::lock_guard lock(shared_->mutex);
        shared_->events.push_back(std::move(p));
    }

    // --- transfers ---

    Transfer* Start(std::unique_ptr<Transfer> t, const std::string& url, bool stream) {
        // Hands t over to transfers_ and returns a plain pointer that is good until the transfer
        // is finished or dropped. Null means that curl gave no handle and nothing was started, so
        // callers must check.
        CURL* e = curl_easy_init();
        if (!e) return nullptr;
        t->worker = this;
        t->easy = e;
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
        // Without this curl turns a POST into a GET after a 301, 302 or 303, and the body is lost.
        curl_easy_setopt(e, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
        // A stream is meant to stay open, so it gets no total time limit; StepStreams ends it when
        // it has been silent for streamIdle.
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, stream ? 0L : options_.requestTimeoutMs);
        if (!stream) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        if (stream) curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, stream ? &HostedWorker::OnStreamBytes : &HostedWorker::OnBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        if (!stream) t->headers = curl_slist_append(t->headers, "Expect:");  // no 100-continue round trip
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
        // Changes only the method's name: the body still goes out the way curl sends a POST's.
        if (t->kind == Transfer::Kind::Write) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
        if (t->kind != Transfer::Kind::Stream) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request.size()));
            // curl keeps this pointer and does not copy the body, so request must stay unchanged
            // until the transfer ends.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request.c_str());
        }
        Transfer* raw = t.get();
        curl_multi_add_handle(multi_, e);
        transfers_.emplace(e, std::move(t));
        return raw;
    }

    // Drops a transfer without waiting for it.
    void Drop(Transfer* t) {
        // Done is not called for a dropped transfer, so the caller has to clear its own pointer
        // and settle the state itself. The erase at the end frees t.
        if (!t) return;
        auto it = transfers_.find(t->easy);
        if (it == transfers_.end()) return;
        curl_multi_remove_handle(multi_, t->easy);
        curl_easy_cleanup(t->easy);
        curl_slist_free_all(t->headers);
        transfers_.erase(it);
    }

    // Returning fewer bytes than were given makes curl end the transfer with a write error;
    // tooLarge lets AuthDone and WriteDone name the real reason.
    static size_t OnBody(char* data, size_t size, size_t n, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t bytes = size * n;
        if (t->body.size() + bytes > kMaxReplyBytes) {
            t->tooLarge = true;
            return 0;
        }
        t->body.append(data, bytes);
        return bytes;
    }

    static size_t OnStreamBytes(char* data, size_t size, size_t n, void* user) {
        auto* t = static_cast<Transfer*>(user);
        return t->worker->StreamBytes(*t, std::string_view(data, size * n)) ? size * n : 0;
    }

    std::string AuthQuery(char sep) const {
        if (!auth_.enabled || auth_.idToken.empty()) return {};
        return std::string(1, sep) + "auth=" + Encode(auth_.idToken);
    }

    // Encodes each segment by itself, so the slashes between them stay slashes: the path rooms, "a
    // b" ends in "/rooms/a%20b.json", and the root in "/.json".
    std::string NodeUrl(const db::Path& path) const {
        std::string url = options_.databaseUrl + "/";
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (i) url += '/';
            url += Encode(path[i]);
        }
        return url + ".json";
    }

    // Writes and streams about to open wait for this; a stream that is already open goes on
    // without it.
    bool AuthReady() const { return !auth_.enabled || (auth_.valid && !auth_.idToken.empty()); }

    // Doubles the delay with each failure up to the maximum, then takes a random half to whole of
    // it. With a minimum of 1000 ms and a maximum of 30000, 3 failures give 4000 to 8000 ms, and 5
    // give 15000 to 30000. The exponent stops at 30 to keep the power bounded. Callers pass the
    // count before raising it, so the first retry starts from the minimum.
    milliseconds Backoff(int failures) {
        const double min = static_cast<double>(options_.reconnectMin.count());
        const double max = static_cast<double>(options_.reconnectMax.count());
        const double delay = std::min(max, min * std::pow(2.0, std::min(failures, 30)));
        std::uniform_real_distribution<double> jitter(0.5, 1.0);
        return milliseconds(std::max<long long>(1, static_cast<long long>(delay * jitter(random_))));
    }

    // --- sign-in ---

    void StepAuth(Clock::time_point now) {
        // One sign-in request at a time: the next is considered once AuthDone has cleared
        // inFlight.
        if (!auth_.enabled || auth_.inFlight) return;
        if (!auth_.loaded) {
            auth_.loaded = true;
            LoadAccount();
        }
        if (auth_.valid && now >= auth_.expiresAt) auth_.valid = false;
        // Between refreshAt and expiresAt the token is due but still valid, so writes and streams
        // go on while the refresh runs or is tried again.
        const bool due = !auth_.valid || now >= auth_.refreshAt;
        if (!due) {
            WakeAt(auth_.refreshAt);
            return;
        }
        if (now < auth_.retryAt) {
            WakeAt(auth_.retryAt);
            return;
        }
        auto t = std::make_unique<Transfer>();
        std::string url;
        // A refresh token keeps the player's account; without one a new account is made.
        if (!auth_.refreshToken.empty()) {
            t->kind = Transfer::Kind::Refresh;
            url = options_.tokenUrl + "/v1/token?key=" + Encode(options_.apiKey);
            t->request = "grant_type=refresh_token&refresh_token=" + Encode(auth_.refreshToken);
            t->headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
        } else {
            t->kind = Transfer::Kind::SignUp;
            url = options_.identityUrl + "/v1/accounts:signUp?key=" + Encode(options_.apiKey);
            t->request = R"({"returnSecureToken":true})";
            t->headers = curl_slist_append(nullptr, "Content-Type: application/json");
        }
        // If nothing could be started, inFlight stays false and a later pass tries again.
        if (Start(std::move(t), url, false)) auth_.inFlight = true;
    }

    void LoadAccount() {
        if (options_.accountFile.empty()) return;
        std::error_code ec;
        // No file simply means a new player. A file that is there but yields no refresh token is
        // logged below, and sign-in then goes on the same way.
        if (!std::filesystem::exists(options_.accountFile, ec)) return;
        std::ifstream in(options_.accountFile, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        json account;
        if (!in.bad() && text.size() < 64 * 1024 && ParseEventJson(text, account) && account.is_object()) {
            const auto it = account.find("refreshToken");
            if (it != account.end() && it->is_string() && !it->get<std::string>().empty()) {
                auth_.refreshToken = it->get<std::string>();
                Secret(auth_.refreshToken);
                return;
            }
        }
        Log("the account file " + options_.accountFile.string() + " cannot be read; signing in as a new player");
    }

    void SaveAccount() {
        if (options_.accountFile.empty()) return;
        const json account = {{"refreshToken", auth_.refreshToken}, {"uid", auth_.uid}};
        const std::string text = account.dump();
        const std::filesystem::path target = options_.accountFile;
        std::error_code ec;
        if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
        // The text is written beside the target and renamed over it, so a reader finds either the
        // whole old file or the whole new one.
        const std::string temp = target.string() + ".tmp";
        const auto fail = [&](const char* what) {
            Log("the account could not be kept in " + target.string() + ": " + what + ": " + std::strerror(errno));
        };
        // The file holds a token, so only its owner may read it. The mode given here applies only
        // to a file that open creates, so fchmod sets it for a temporary file left from before.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return fail("cannot create the file");
        ::fchmod(fd, 0600);
        std::size_t done = 0;
        while (done < text.size()) {
            // write may take less than it was offered, so the loop goes on from done; an
            // interrupted call is simply made again.
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd);
                ::unlink(temp.c_str());
                return fail("cannot write");
            }
            done += static_cast<std::size_t>(n);
        }
        // The data goes to the disk before the rename, or a power cut could leave the new name on
        // an unfinished file.
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            ::unlink(temp.c_str());
            return fail("cannot write");
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            ::unlink(temp.c_str());
            return fail("cannot rename");
        }
    }

    // The two names are the sign-up and refresh spellings of one field, such as "idToken" and
    // "id_token"; the first that holds a string is taken.
    static std::string Text(const json& reply, const char* a, const char* b) {
        for (const char* name : {a, b}) {
            const auto it = reply.find(name);
            if (it != reply.end() && it->is_string()) return it->get<std::string>();
        }
        return {};
    }

    // Gathers whatever went wrong into failure, so that transport errors, bad statuses and
    // unusable replies share one retry path. The token state is replaced only when the reply has
    // passed every check.
    void AuthDone(const Transfer& t, CURLcode result, long status) {
        auth_.inFlight = false;
        const bool refresh = t.kind == Transfer::Kind::Refresh;
        std::string failure;
        json reply;
        if (result != CURLE_OK) {
            failure = t.tooLarge ? "the reply is too large" : (t.error[0] ? WithoutElapsedTime(t.error) : std::string(curl_easy_strerror(result)));
        } else if (status != 200) {
            failure = StatusText(status, t.body);
            // A 4xx answer to a refresh drops the refresh token without any delay, so the next
            // StepAuth signs up anew. A 500 or a network failure keeps the token and tries it
            // again later, so a short outage does not cost the player the account.
            if (refresh && status >= 400 && status < 500) {
                // The stored account is gone or refused: start again as a new player.
                Log("the stored account was refused (" + failure + "); signing in as a new player");
                auth_.refreshToken.clear();
                auth_.retryAt = {};
                auth_.valid = false;
                return;
            }
        } else if (!ParseEventJson(t.body, reply) || !reply.is_object()) {
            failure = "the reply is not a JSON object";
        }
        std::string idToken, refreshToken, uid;
        double expires = 0;
        if (failure.empty()) {
            idToken = Text(reply, "idToken", "id_token");
            refreshToken = Text(reply, "refreshToken", "refresh_token");
            uid = Text(reply, "localId", "user_id");
            for (const char* name : {"expiresIn", "expires_in"}) {
                const auto it = reply.find(name);
                if (it == reply.end()) continue;
                if (it->is_number()) expires = it->get<double>();
                // The lifetime may come as text, such as "3600". Text that is no number gives 0,
                // which is replaced further down.
                if (it->is_string()) expires = std::strtod(it->get<std::string>().c_str(), nullptr);
            }
            if (idToken.empty() || uid.empty()) failure = "the reply has no id token or user id";
        }
        const auto now = Clock::now();
        if (!failure.empty()) {
            auth_.retryAt = now + Backoff(auth_.failures++);
            const std::string text = "sign-in failed: " + failure;
            // Compared after scrubbing, as lastFailure is stored that way; an outage with the same
            // text over many retries makes one line.
            if (Scrub(text) != auth_.lastFailure) Log(text);
            auth_.lastFailure = Scrub(text);
            // A failed refresh does not matter to the queries while the old token is still valid.
            // Without one the waiting streams cannot open, so they are told why.
            if (!AuthReady()) {
                for (auto& [id, s] : streams_)
                    if (s.state == Stream::State::Waiting) PushError(s, text);
            }
            return;
        }
        Secret(idToken);
        Secret(refreshToken);
        // A missing, zero, negative or huge lifetime becomes an hour; the negated test also
        // catches NaN, for which every comparison is false.
        if (!(expires > 0) || expires > 1e7) expires = 3600;
        const bool newAccount = auth_.uid != uid;
        auth_.idToken = idToken;
        // A reply without a refresh token leaves the one in use in place.
        if (!refreshToken.empty()) auth_.refreshToken = refreshToken;
        auth_.uid = uid;
        auth_.valid = true;
        auth_.failures = 0;
        auth_.lastFailure.clear();
        auth_.retryAt = {};
        // Tells TokenRefused that a refusal of a request sent with an earlier token is out of
        // date.
        ++auth_.generation;
        auth_.expiresAt = now + milliseconds(static_cast<long long>(expires * 1000));
        // Five sixths of the lifetime: a token good for 3600 s is refreshed after 3000 s, which
        // leaves 10 minutes for retries.
        auth_.refreshAt = now + milliseconds(static_cast<long long>(expires * 1000 * 5 / 6));
        SaveAccount();
        if (newAccount) Log(std::string(refresh ? "signed in again as " : "signed in as a new player, ") + uid);
        // Taken last, because SaveAccount and Log lock the same mutex.
        std::lock_guard lock(shared_->mutex);
        shared_->uid = uid;
    }

    // The server said the token is no good: refresh it, unless a newer one is already here.
    void TokenRefused(std::uint64_t usedGeneration) {
        // A stream opened with token 3 may be refused when token 4 is already here; the
        // generations differ and token 4 stays valid. When they are equal, clearing valid makes
        // StepAuth fetch another and holds back new requests until then.
        if (usedGeneration == auth_.generation) auth_.valid = false;
    }

    // --- writes ---

    void StepWrites() {
        // Only the front job is sent, and the next waits for WriteDone, so the server gets the
        // writes in the order they were made.
        if (writes_.empty() || writes_.front().inFlight || !AuthReady()) return;
        WriteJob& job = writes_.front();
        auto t = std::make_unique<Transfer>();
        t->kind = Transfer::Kind::Write;
        t->request = job.json;
        t->headers = curl_slist_append(nullptr, "Content-Type: application/json");
        // One number is enough, as only one write is under way at a time.
        writeGeneration_ = auth_.generation;
        if (Start(std::move(t), NodeUrl(job.segments) + AuthQuery('?'), false)) {
            job.inFlight = true;
        } else {
            Log("the write to " + job.path + " could not be started");
            writes_.pop_front();
        }
    }

    // Success, refusal and a network failure all take the job off the queue, so one bad write does
    // not block those behind it. The exception is a refused token: the job stays in front and goes
    // out once more.
    void WriteDone(const Transfer& t, CURLcode result, long status) {
        if (writes_.empty()) return;
        WriteJob& job = writes_.front();
        job.inFlight = false;
        if (result != CURLE_OK) {
            Log("the write to " + job.path + " failed: " +
                (t.tooLarge ? std::string("the reply is too large") : t.error[0] ? WithoutElapsedTime(t.error) : std::string(curl_easy_strerror(result))));
        } else if (status == 401 && auth_.enabled && !job.authRetried && MentionsToken(ServerError(t.body))) {
            job.authRetried = true;  // sent again with a fresh token
            TokenRefused(writeGeneration_);
            return;
        } else if (status >= 200 && status < 300) {
            Log("wrote " + job.path + " (HTTP " + std::to_string(status) + ")");
        } else {
            Log("the write to " + job.path + " was refused: " + StatusText(status, t.body));
        }
        writes_.pop_front();
    }

    // --- streams ---

    std::string StreamUrl(const Stream& s) const {
        std::string url = NodeUrl(s.path);
        std::string query;
        const auto add = [&](const std::string& part) { query += (query.empty() ? "?" : "&") + part; };
        // The server takes the child's name as a JSON string, so the quotes are part of what is
        // encoded. Ordering by score with a limit of 10 gives
        // "?orderBy=%22score%22&limitToFirst=10". A limit without an order is sent with "$key" as
        // the order.
        if (s.query.ordered) add("orderBy=" + Encode("\"" + s.query.orderByChild + "\""));
        else if (s.query.limited) add("orderBy=" + Encode("\"$key\""));
        if (s.query.limited) add("limitToFirst=" + std::to_string(s.query.limitToFirst));
        if (auth_.enabled && !auth_.idToken.empty()) add("auth=" + Encode(auth_.idToken));
        return url + query;
    }

    void StepStreams(Clock::time_point now) {
        // The number of the oldest unfinished write. A query made after it waits, so its first
        // value is not older than the game's own write: with write 5 unfinished, subscription 6
        // waits and 4 may open. With no writes, the largest number lets every query through.
        const std::uint64_t firstWrite = writes_.empty() ? std::numeric_limits<std::uint64_t>::max() : writes_.front().seq;
        for (auto& [id, s] : streams_) {
            if (s.state == Stream::State::Open) {
                const auto idleAt = s.lastByte + options_.streamIdle;
                if (now >= idleAt) {
                    s.abort = Abort::Idle;
                    // Drop brings no StreamDone, so the pointer is cleared and Failed is called
                    // right here.
                    Drop(s.transfer);
                    s.transfer = nullptr;
                    Failed(s, "nothing received for " + std::to_string(options_.streamIdle.count()) + " ms");
                } else {
                    WakeAt(idleAt);
                }
                continue;
            }
            // An established query that has lost its connection passes through the same conditions
            // as a new one.
            if (s.state != Stream::State::Waiting || s.seq > firstWrite || !AuthReady()) continue;
            if (now < s.retryAt) {
                WakeAt(s.retryAt);
                continue;
            }
            Open(s, now);
        }
    }

    void Open(Stream& s, Clock::time_point now) {
        auto t = std::make_unique<Transfer>();
        t->kind = Transfer::Kind::Stream;
        t->streamId = s.id;
        t->headers = curl_slist_append(nullptr, "Accept: text/event-stream");
        s.parser.Reset();
        s.status = 0;
        s.errorBody.clear();
        s.abort = Abort::None;
        s.abortText.clear();
        // Each connection builds its tree from nothing; puts and patches apply to what this
        // connection has sent, not to what the last one left.
        s.data = nullptr;
        // The idle clock starts with the request, so a server that accepts the connection and then
        // says nothing is noticed too.
        s.lastByte = now;
        s.tokenGeneration = auth_.generation;
        s.transfer = Start(std::move(t), StreamUrl(s), true);
        if (s.transfer) {
            s.state = Stream::State::Open;
            WakeAt(now + options_.streamIdle);
        } else {
            // The state is still Waiting, so StepStreams tries again after the delay.
            s.retryAt = now + Backoff(s.failures++);
        }
    }

    void Close(Stream& s) {
        Drop(s.transfer);
        s.transfer = nullptr;
        s.state = Stream::State::Closed;
    }

    bool StreamBytes(Transfer& t, std::string_view bytes) {
        auto it = streams_.find(t.streamId);
        if (it == streams_.end()) return false;
        Stream& s = it->second;
        // Any bytes count as a sign of life, comments and keep-alive events included.
        s.lastByte = Clock::now();
        if (s.status == 0) curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &s.status);
        if (s.status != 200) {
            // The body of a refusal is kept as text for StreamDone and is not parsed as events. A
            // chunk that would pass the limit is left out, but true is still returned, so the
            // transfer ends by itself and its status decides what follows.
            if (s.errorBody.size() + bytes.size() <= kMaxErrorBody) s.errorBody.append(bytes);
            return true;
        }
        std::vector<StreamEvent> events;
        const bool ok = s.parser.Feed(bytes, events);
        // Events completed before the parser failed are applied first; the failure is looked at
        // afterwards.
        for (const auto& event : events) {
            if (!Handle(s, event)) return false;
        }
        if (!ok) {
            s.abort = Abort::TooLarge;
            return false;
        }
        return true;
    }

    // Applies one event; false ends the stream (the reason is in s.abort).
    bool Handle(Stream& s, const StreamEvent& event) {
        if (event.type == "keep-alive") return true;
        if (event.type == "cancel" || event.type == "auth_revoked") {
            std::string reason = Trim(event.data);
            json parsed;
            if (ParseEventJson(reason, parsed) && parsed.is_string()) reason = parsed.get<std::string>();
            // parsed is null as well when the text was not JSON, so the text itself is compared.
            // An empty reason makes StreamDone use its own wording.
            if (parsed.is_null() && !reason.empty() && reason == "null") reason.clear();
            s.abort = event.type == "cancel" ? Abort::Cancel : Abort::AuthRevoked;
            s.abortText = reason;
            return false;
        }
        if (event.type != "put" && event.type != "patch") return true;  // not ours: ignored
        // Records the cause and gives back false, so each check below can return it directly. The
        // text reads, for example, "a put event without a path".
        const auto malformed = [&](const std::string& why) {
            s.abort = Abort::Malformed;
            s.abortText = "a " + event.type + " event " + why;
            return false;
        };
        json message;
        if (!ParseEventJson(event.data, message)) return malformed("that is not JSON");
        if (!message.is_object()) return malformed("that is not a JSON object");
        const auto pathIt = message.find("path");
        if (pathIt == message.end() || !pathIt->is_string()) return malformed("without a path");
        const db::Path at = db::SplitPath(pathIt->get<std::string>());
        std::string problem = db::PathProblem(at);
        if (!problem.empty()) return malformed("whose path has " + problem);
        const auto dataIt = message.find("data");
        // A message without "data" counts as null, which a patch then refuses because it is not an
        // object.
        const json raw = dataIt == message.end() ? json() : *dataIt;
        if (event.type == "put") {
            json value;
            if (!db::Normalize(raw, value, problem)) return malformed("whose data is " + problem);
            db::Set(s.data, at, 0, std::move(value));
        } else {
            if (!raw.is_object()) return malformed("whose data is not an object");
            // A patch is applied to a copy and moved into place only when every key has passed, so
            // a bad key halfway leaves s.data as it was.
            json next = s.data;
            for (auto it = raw.begin(); it != raw.end(); ++it) {
                db::Path where = at;
                // A key of a patch may be a path itself: with the event at "/a", the key "b/c"
                // sets a, b, c.
                const db::Path below = db::SplitPath(it.key());
                if (below.empty()) return malformed("with an empty key");
                where.insert(where.end(), below.begin(), below.end());
                problem = db::PathProblem(where);
                if (!problem.empty()) return malformed("whose key has " + problem);
                json value;
                if (!db::Normalize(*it, value, problem)) return malformed("whose data is " + problem);
                db::Set(next, where, 0, std::move(value));
            }
            s.data = std::move(next);
        }
        if (!s.established) Log(Shown(s.path) + ": connected");
        s.established = true;
        // An applied event ends the row of failures: the next delay starts from the minimum again,
        // the token may be refused once more, and an old error text may be reported anew.
        s.failures = 0;
        s.authRetried = false;
        s.lastError.clear();
        s.lastLogged.clear();
        PushValue(s);
        return true;
    }

    // A stream ended for a reason that may pass: retry with backoff; tell the game only
    // while the query has never given a value.
    void Failed(Stream& s, const std::string& why) {
        s.state = Stream::State::Waiting;
        s.retryAt = Clock::now() + Backoff(s.failures++);
        WakeAt(s.retryAt);
        const std::string text = Shown(s.path) + ": " + why;
        // A query that has given a value keeps it in the game's hands while it reconnects, so only
        // the log hears of the failure.
        if (!s.established) {
            PushError(s, text);
        } else if (text != s.lastLogged) {  // the same failure again and again is one line
            s.lastLogged = text;
            Log(text + "; reconnecting");
        }
    }

    void StreamDone(const Transfer& t, CURLcode result, long status) {
        auto it = streams_.find(t.streamId);
        if (it == streams_.end()) return;
        Stream& s = it->second;
        s.transfer = nullptr;
        const std::string where = Shown(s.path) + ": ";
        // The worker's own reason is looked at before curl's result, which would only say that
        // writing the received data failed.
        switch (s.abort) {
            case Abort::Cancel:
                s.state = Stream::State::Closed;
                PushError(s, where + (s.abortText.empty() ? std::string("the server cancelled the query") : s.abortText));
                return;
            case Abort::AuthRevoked:
                Log(where + "the server revoked the token; signing in again");
                // No backoff is needed here: the cleared token makes AuthReady false, and the
                // stream waits until a new one has come.
                TokenRefused(s.tokenGeneration);
                s.state = Stream::State::Waiting;
                s.retryAt = {};
                return;
            case Abort::Malformed:
                s.state = Stream::State::Waiting;
                s.retryAt = Clock::now() + Backoff(s.failures++);
                Log(where + s.abortText + "; reconnecting");
                return;
            case Abort::TooLarge:
                s.state = Stream::State::Waiting;
                s.retryAt = Clock::now() + Backoff(s.failures++);
                Log(where + "an event larger than " + std::to_string(kMaxReplyBytes) + " bytes; reconnecting");
                return;
            case Abort::Idle:
            case Abort::None:
                break;
        }
        // Falls back on the status StreamBytes saw when the finished transfer reports none.
        if (status == 0) status = s.status;
        if (result != CURLE_OK) {  // refused, timed out, cut off...
            Failed(s, t.error[0] ? WithoutElapsedTime(t.error) : std::string(curl_easy_strerror(result)));
            return;
        }
        // A server may close a good stream at any time, so this is logged and not reported to the
        // game; the delay still grows if it keeps closing before a value comes.
        if (status == 200) {
            s.state = Stream::State::Waiting;
            s.retryAt = Clock::now() + Backoff(s.failures++);
            Log(where + "the stream ended; reconnecting");
            return;
        }
        const std::string error = ServerError(s.errorBody);
        if (status == 401 && auth_.enabled && !s.authRetried && MentionsToken(error)) {
            s.authRetried = true;
            TokenRefused(s.tokenGeneration);
            s.state = Stream::State::Waiting;
            s.retryAt = {};
            Log(where + "the token was refused; signing in again");
            return;
        }
        // Asking again would meet the same refusal, so the query is closed with an error. Other
        // statuses, such as 503, may pass and go to Failed.
        if (status == 400 || status == 401 || status == 403) {
            s.state = Stream::State::Closed;
            PushError(s, where + StatusText(status, s.errorBody));
            return;
        }
        Failed(s, StatusText(status, s.errorBody));
    }

    void Done(const Transfer& t, CURLcode result, long status) {
        switch (t.kind) {
            case Transfer::Kind::Write:
                WriteDone(t, result, status);
                break;
            case Transfer::Kind::Stream:
                StreamDone(t, result, status);
                break;
            case Transfer::Kind::SignUp:
            case Transfer::Kind::Refresh:
                AuthDone(t, result, status);
                break;
        }
    }

    HostedDatabaseOptions options_;
    std::shared_ptr<Shared> shared_;
    std::mt19937_64 random_;
    CURLM* multi_ = nullptr;
    std::thread thread_;
    // Worker thread only from here on.
    std::map<CURL*, std::unique_ptr<Transfer>> transfers_;
    std::map<std::uint64_t, Stream> streams_;
    std::deque<WriteJob> writes_;
    std::uint64_t writeGeneration_ = 0;
    Auth auth_;
    std::vector<std::string> secrets_;
    Clock::time_point wakeAt_{};
};

// --- the backend the references use (main thread) ---------------------------------

class HostedDatabase::Store final : public DatabaseBackend {
public:
    Store(HostedDatabaseOptions options, HostedDatabase::Log log, PushIdGenerator pushIds)
        : log_(std::move(log)),
          pushIds_(std::move(pushIds)),
          signsIn_(!options.apiKey.empty()),
          shared_(std::make_shared<Shared>()),
          worker_(std::make_unique<HostedWorker>(std::move(options), shared_)) {}

    ~Store() override { Shutdown(); }

    // May run twice, from ~HostedDatabase and again from ~Store; the second call finds no worker.
    // Destroying the worker joins its thread, so the flush after it gets the last lines. From then
    // on Send drops commands.
    void Shutdown() {
        if (!worker_) return;
        worker_.reset();
        FlushLogs();
    }

    // Checks the path and the value on the calling thread, so a bad write is logged at once and
    // takes no place in the queue. value serves only the check; the text goes to the server as it
    // was given.
    void Write(const std::string& path, const std::string& text) override {
        const db::Path segments = db::SplitPath(path);
        std::string problem = db::PathProblem(segments);
        json value;
        if (problem.empty() && !db::ParseValue(text, value, problem)) problem = "the value is " + problem;
        else if (!problem.empty()) problem = "the path has " + problem;
        if (!problem.empty()) {
            Say("database: the write to " + Shown(segments) + " was refused: " + problem);
            return;
        }
        Command c;
        c.kind = Command::Kind::Write;
        c.path = path;
        c.json = text;
        Send(std::move(c));
    }

    // Gives back an id even for a query that is refused. The error waits in the event queue for
    // the next Pump, so the callback does not run before the caller has the id, and Unsubscribe
    // works as usual. The worker is sent no command for such a query.
    std::uint64_t Subscribe(const QueryParams& query, std::function<void(const DatabaseEvent&)> onEvent) override {
        const std::uint64_t id = nextId_++;
        subscriptions_[id].onEvent = std::make_shared<std::function<void(const DatabaseEvent&)>>(std::move(onEvent));
        const db::Path path = db::SplitPath(query.path);
        const db::Path orderBy = db::SplitPath(query.orderByChild);
        std::string problem = db::PathProblem(path);
        if (!problem.empty()) problem = "the path has " + problem;
        else if (query.ordered && orderBy.empty()) problem = "OrderByChild needs a child's name";
        else if (!(problem = db::PathProblem(orderBy)).empty()) problem = "the ordering child has " + problem;
        else if (query.limited && query.limitToFirst == 0) problem = "LimitToFirst needs at least 1";
        if (!problem.empty()) {
            Pending p;
            p.id = id;
            p.event.error = Shown(path) + ": " + problem;
            std::lock_guard lock(shared_->mutex);
            shared_->events.push_back(std::move(p));
            return id;
        }
        Command c;
        c.kind = Command::Kind::Subscribe;
        c.id = id;
        c.query = query;
        Send(std::move(c));
        return id;
    }

    void Unsubscribe(std::uint64_t id) override {
        if (!subscriptions_.erase(id)) return;
        {
            std::lock_guard lock(shared_->mutex);
            auto& events = shared_->events;
            // Removes what is already waiting. The worker may still add an event before it applies
            // the command; Pump then finds no subscription for it and passes over it.
            events.erase(std::remove_if(events.begin(), events.end(), [id](const Pending& p) { return p.id == id; }),
                         events.end());
        }
        Command c;
        c.kind = Command::Kind::Unsubscribe;
        c.id = id;
        Send(std::move(c));
    }

    std::string NewPushKey() override { return pushIds_.Next(); }

    // With sign-in the key is the account's id, which is empty until the first sign-in has
    // succeeded.
    std::string NewOwnKey() override { return signsIn_ ? accountId() : NewPushKey(); }

    std::string accountId() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->uid;
    }

    void Pump() {
        FlushLogs();
        std::deque<Pending> batch;
        {
            std::lock_guard lock(shared_->mutex);
            // Swapped out so that callbacks run without the mutex: they may write, subscribe or
            // cancel, and each of those locks it. What arrives meanwhile waits for the next Pump.
            batch.swap(shared_->events);
        }
        for (auto& p : batch) {
            if (!worker_) break;  // the database was destroyed by a callback
            auto it = subscriptions_.find(p.id);
            if (it == subscriptions_.end()) continue;  // cancelled, perhaps by an earlier callback
            Subscription& sub = it->second;
            if (p.event.failed()) {
                sub.delivered = false;  // the next value is news again
            } else {
                // A new connection sends the whole value again; if nothing changed in between, the
                // game is not told twice.
                if (sub.delivered && sub.digest == p.digest) continue;
                sub.delivered = true;
                sub.digest = std::move(p.digest);
            }
            auto onEvent = sub.onEvent;  // stays alive if the callback cancels its own subscription
            // A callback that throws costs only its own event; the rest of the batch is still
            // delivered.
            try {
                if (*onEvent) (*onEvent)(p.event);
            } catch (const std::exception& e) {
                Say(std::string("database: a subscription's callback threw: ") + e.what());
            } catch (...) {
                Say("database: a subscription's callback threw");
            }
        }
    }

private:
    struct Subscription {
        std::shared_ptr<std::function<void(const DatabaseEvent&)>> onEvent;
        // Needed beside the digest, because an object with no children has an empty digest that is
        // a real result.
        bool delivered = false;
        std::string digest;
    };

    void Send(Command c) {
        if (!worker_) return;
        // Writes and subscriptions share one series of numbers in the order of the calls;
        // StepStreams depends on that to compare the two.
        c.seq = nextSeq_++;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->commands.push_back(std::move(c));
        }
        worker_->Wake();
    }

    void Say(const std::string& line) {
        if (log_) log_(line);
    }

    // The lines are taken out first and passed on without the lock, so the worker can go on
    // logging while the game's log function runs.
    void FlushLogs() {
        std::vector<std::string> lines;
        {
            std::lock_guard lock(shared_->mutex);
            lines.swap(shared_->logs);
        }
        for (const auto& line : lines) Say(line);
    }

    HostedDatabase::Log log_;
    PushIdGenerator pushIds_;
    // Must stay declared before worker_, as must shared_. Members are initialized in this order,
    // and worker_ moves the options away after signsIn_ has read the key.
    bool signsIn_ = false;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<HostedWorker> worker_;
    std::map<std::uint64_t, Subscription> subscriptions_;
    std::uint64_t nextId_ = 1;
    std::uint64_t nextSeq_ = 1;
};

// --- the database -------------------------------------------------------------------

HostedDatabase::HostedDatabase(HostedDatabaseOptions options, Log log, PushIdGenerator pushIds)
    : store_(std::make_shared<Store>(std::move(options), std::move(log), std::move(pushIds))) {}

// The store is shared and may live longer than this object, as it does during a Pump, so the
// worker is stopped here and not left to ~Store.
HostedDatabase::~HostedDatabase() { store_->Shutdown(); }

DatabaseReference HostedDatabase::RootReference() { return DatabaseReference(store_, ""); }

void HostedDatabase::Pump() {
    const auto keep = store_;  // a callback may destroy this database; the store lives until Pump returns
    keep->Pump();
}

std::string HostedDatabase::accountId() const { return store_->accountId(); }

}  // namespace tw
