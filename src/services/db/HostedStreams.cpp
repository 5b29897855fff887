/*
 * Keeps an event stream going for each query and turns its events into values for the main thread.
 * Step opens waiting streams and ends silent ones; while one is open, Bytes feeds the parser,
 * Handle and Change apply the events to the local copy, and PushValue queues the ordered result.
 * Done then decides from the abort reason, the error and the status whether the stream waits for
 * another attempt or stays closed. Transfer callbacks carry the subscription's id and look it up,
 * so one that arrives after Remove finds nothing and returns.
 */
#include "services/db/HostedStreams.h"

#include <vector>

#include "services/http/PeerText.h"

namespace tw::hosted {

using nlohmann::json;

// A new stream is Waiting with a zero retry time, so Step may open it as soon as writes and
// sign-in allow.
void Streams::Add(std::uint64_t id, std::uint64_t seq, QueryParams query) {
    Stream& s = streams_[id];
    s.id = id;
    s.seq = seq;
    s.query = std::move(query);
    s.path = db::SplitPath(s.query.path);
    s.orderBy = db::SplitPath(s.query.orderByChild);
}

void Streams::Remove(std::uint64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    Close(it->second);
    streams_.erase(it);
}

void Streams::Step(Clock::time_point now, std::uint64_t firstWrite) {
    const HostedDatabaseOptions& o = context_.options();
    for (auto& [id, s] : streams_) {
        if (s.state == Stream::State::Open) {
            const auto idleAt = s.lastByte + o.streamIdle;
            if (now >= idleAt) {
                s.abort = Abort::Idle;
                Close(s);
                // Close left the state at Closed; Failed sets it back to Waiting with a time to
                // retry.
                Failed(s, "nothing received for " + std::to_string(o.streamIdle.count()) + " ms");
            } else {
                // WakeAt keeps the earliest time asked for, so the nearest deadline among the
                // streams wins.
                context_.WakeAt(idleAt);
            }
            continue;
        }
        // With firstWrite at 5, a stream numbered 4 may open and one numbered 7 waits. Closed
        // streams are passed over.
        if (s.state != Stream::State::Waiting || s.seq > firstWrite || !auth_.Ready()) continue;
        if (now < s.retryAt) {
            context_.WakeAt(s.retryAt);
            continue;
        }
        Open(s, now);
    }
}

void Streams::SignInFailed(const std::string& text) {
    for (auto& [id, s] : streams_)
        if (s.state == Stream::State::Waiting) PushError(s, text);
}

// Ordering by score with a limit of 10 gives ?orderBy=%22score%22&limitToFirst=10, the quotes
// being part of the protocol. A limit needs an order, so an unordered query is sent with "$key".
std::string Streams::Url(const Stream& s) const {
    std::string query;
    const auto add = [&](const std::string& part) {
        if (!part.empty()) query += (query.empty() ? "?" : "&") + part;
    };
    if (s.query.ordered) add("orderBy=" + Encode("\"" + s.query.orderByChild + "\""));
    else if (s.query.limited) add("orderBy=" + Encode("\"$key\""));
    if (s.query.limited) add("limitToFirst=" + std::to_string(s.query.limitToFirst));
    add(auth_.UrlParam());
    return NodeUrl(context_.options().databaseUrl, s.path) + query;
}

// Resets what belongs to one connection. `established`, `failures` and the last error texts
// survive, as they decide how the next failure is reported and how long to wait.
void Streams::Open(Stream& s, Clock::time_point now) {
    s.parser.Reset();
    s.status = 0;
    s.errorBody.clear();
    s.abort = Abort::None;
    s.abortText.clear();
    s.data = nullptr;
    s.lastByte = now;
    // Remembered so that a refusal is reported against the token this request used, not one
    // fetched since.
    s.tokenGeneration = auth_.generation();
    HttpRequest r = context_.Request("GET", Url(s));
    r.headers = {"Accept: text/event-stream"};
    const std::uint64_t id = s.id;
    s.transfer = context_.Stream(
        std::move(r), [this, id](long status, std::string_view bytes) { return Bytes(id, status, bytes); },
        [this, id](const HttpResponse& reply) { Done(id, reply); });
    s.state = Stream::State::Open;
    context_.WakeAt(now + context_.options().streamIdle);
}

void Streams::Close(Stream& s) {
    context_.Cancel(s.transfer);
    s.transfer = 0;
    s.state = Stream::State::Closed;
}

bool Streams::Bytes(std::uint64_t id, long status, std::string_view bytes) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return false;
    Stream& s = it->second;
    // Any bytes count as a sign of life, keep-alive events included.
    s.lastByte = Clock::now();
    if (s.status == 0) s.status = status;
    // The body of a refusal is not an event stream; it is kept, up to a limit, for Done to read
    // the reason from.
    if (s.status != 200) {
        if (s.errorBody.size() + bytes.size() <= kMaxErrorBody) s.errorBody.append(bytes);
        return true;
    }
    std::vector<StreamEvent> events;
    const bool ok = s.parser.Feed(bytes, events);
    // Handled before `ok` is looked at, so events the parser gave out ahead of an oversized one
    // still count.
    for (const auto& event : events)
        if (!Handle(s, event)) return false;
    if (!ok) {
        s.abort = Abort::TooLarge;
        return false;
    }
    return true;
}

bool Streams::Handle(Stream& s, const StreamEvent& event) {
    if (event.type == "keep-alive") return true;
    if (event.type == "cancel" || event.type == "auth_revoked") {
        std::string reason = Trim(event.data);
        json parsed;
        if (ParseJson(reason, parsed) && parsed.is_string()) reason = parsed.get<std::string>();
        // `parsed` is also null when the text was not JSON, so the text itself is compared to tell
        // a literal null apart. An empty reason makes Aborted use its default wording.
        if (parsed.is_null() && !reason.empty() && reason == "null") reason.clear();
        s.abort = event.type == "cancel" ? Abort::Cancel : Abort::AuthRevoked;
        s.abortText = reason;
        return false;
    }
    if (event.type != "put" && event.type != "patch") return true;  // not ours: ignored
    if (!Change(s, event)) return false;
    if (!s.established) context_.Log(Shown(s.path) + ": connected");
    // A good event ends the run of failures: backoff starts from the minimum again, another token
    // refusal may be retried, and an error seen before counts as new.
    s.established = true;
    s.failures = 0;
    s.authRetried = false;
    s.lastError.clear();
    s.lastLogged.clear();
    PushValue(s);
    return true;
}

// A put sets the value at its path, a patch each of its members below it.
bool Streams::Change(Stream& s, const StreamEvent& event) {
    const auto malformed = [&](const std::string& why) {
        s.abort = Abort::Malformed;
        s.abortText = "a " + event.type + " event " + why;
        return false;
    };
    json message;
    if (!ParseJson(event.data, message)) return malformed("that is not JSON");
    if (!message.is_object()) return malformed("that is not a JSON object");
    const auto pathIt = message.find("path");
    if (pathIt == message.end() || !pathIt->is_string()) return malformed("without a path");
    const db::Path at = db::SplitPath(pathIt->get<std::string>());
    std::string problem;
    if (!db::ValidPath(at, problem)) return malformed("whose path has " + problem);
    const auto dataIt = message.find("data");
    // A missing "data" is treated as null.
    const json raw = dataIt == message.end() ? json() : *dataIt;
    if (event.type == "put") {
        json value;
        if (!db::Normalize(raw, value, problem)) return malformed("whose data is " + problem);
        db::Set(s.data, at, 0, std::move(value));
        return true;
    }
    if (!raw.is_object()) return malformed("whose data is not an object");
    // The patch is built on a copy, so a bad member found halfway leaves the stream's data as it
    // was.
    json next = s.data;
    for (auto it = raw.begin(); it != raw.end(); ++it) {
        db::Path where = at;
        // A key may itself be a path: at /a, the key b/c sets /a/b/c and leaves the other children
        // of /a/b alone.
        const db::Path below = db::SplitPath(it.key());
        if (below.empty()) return malformed("with an empty key");
        where.insert(where.end(), below.begin(), below.end());
        if (!db::ValidPath(where, problem)) return malformed("whose key has " + problem);
        json value;
        if (!db::Normalize(*it, value, problem)) return malformed("whose data is " + problem);
        db::Set(next, where, 0, std::move(value));
    }
    s.data = std::move(next);
    return true;
}

void Streams::Done(std::uint64_t id, const HttpResponse& reply) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    Stream& s = it->second;
    s.transfer = 0;
    // Looked at first, because a transfer ended by our own `false` says nothing useful in its
    // reply.
    if (Aborted(s)) return;
    const std::string where = Shown(s.path) + ": ";
    // Falls back to the status that came with the bytes when the reply has none.
    const long status = reply.status == 0 ? s.status : reply.status;
    if (!reply.error.empty()) {  // refused, timed out, cut off...
        Failed(s, FailureText(reply));
        return;
    }
    // An orderly end is only logged, even before the first value. The step that follows each reply
    // asks for the wake-up at retryAt.
    if (status == 200) {
        Retry(s);
        context_.Log(where + "the stream ended; reconnecting");
        return;
    }
    const std::string error = ServerError(s.errorBody);
    // Tried once between values: a second refusal in a row falls through to the permanent error
    // below. The zero retry time reopens the stream as soon as there is a token.
    if (status == 401 && auth_.enabled() && !s.authRetried && MentionsToken(error)) {
        s.authRetried = true;
        auth_.TokenRefused(s.tokenGeneration);
        s.state = Stream::State::Waiting;
        s.retryAt = {};
        context_.Log(where + "the token was refused; signing in again");
        return;
    }
    if (status == 400 || status == 401 || status == 403) {
        s.state = Stream::State::Closed;
        PushError(s, where + StatusText(status, s.errorBody));
        return;
    }
    Failed(s, StatusText(status, s.errorBody));
}

// A stream that its own events ended: false when none did.
bool Streams::Aborted(Stream& s) {
    const std::string where = Shown(s.path) + ": ";
    switch (s.abort) {
    case Abort::Cancel:
        s.state = Stream::State::Closed;
        PushError(s, where + (s.abortText.empty() ? std::string("the server cancelled the query") : s.abortText));
        return true;
    case Abort::AuthRevoked:
        // Reopened with backoff like any other failure: a server that revokes every
        // stream at once must not get a refresh and a reconnect as fast as we can make them.
        context_.Log(where + "the server revoked the token; signing in again");
        auth_.TokenRefused(s.tokenGeneration);
        Retry(s);
        context_.WakeAt(s.retryAt);
        return true;
    case Abort::Malformed:
        Retry(s);
        context_.Log(where + s.abortText + "; reconnecting");
        return true;
    case Abort::TooLarge:
        Retry(s);
        context_.Log(where + "an event larger than " + std::to_string(kMaxReplyBytes) + " bytes; reconnecting");
        return true;
    case Abort::Idle:
    case Abort::None: break;
    }
    return false;
}

// A stream ended for a reason that may pass: retry with backoff; tell the game only
// while the query has never given a value.
void Streams::Failed(Stream& s, const std::string& why) {
    Retry(s);
    // Step calls this too and does not visit the stream again in that pass, so the wake-up has to
    // be asked for here.
    context_.WakeAt(s.retryAt);
    const std::string text = Shown(s.path) + ": " + why;
    if (!s.established) {
        PushError(s, text);
    } else if (text != s.lastLogged) {  // the same failure again and again is one line
        s.lastLogged = text;
        context_.Log(text + "; reconnecting");
    }
}

void Streams::Retry(Stream& s) {
    s.state = Stream::State::Waiting;
    // The count rises after use, so the first retry waits for the minimum with jitter, 250 to 500
    // ms when it is 500.
    s.retryAt = Clock::now() + context_.Backoff(s.failures++);
}

void Streams::PushValue(Stream& s) {
    const std::size_t limit = s.query.limited ? s.query.limitToFirst : 0;
    const std::string key = s.path.empty() ? std::string() : s.path.back();
    Pending p;
    p.id = s.id;
    if (s.data.is_object()) {
        std::vector<DataSnapshot> children;
        for (const auto& [k, value] : db::OrderChildren(s.data, s.orderBy, s.query.ordered, limit)) {
            // Children are added in result order, so a mere change of order also changes the
            // digest. The separators keep keys and values apart; dump escapes control characters,
            // so none occurs inside a value.
            p.digest.append(k).push_back('\x1f');
            p.digest.append(value->dump()).push_back('\x1e');
            children.push_back(db::ToSnapshot(k, *value));
        }
        p.event.snapshot = DataSnapshot(key, std::move(children));
    } else {
        p.digest = s.data.dump();
        p.event.snapshot = db::ToSnapshot(key, s.data);
    }
    std::lock_guard lock(context_.mailbox().mutex);
    auto& events = context_.mailbox().events;
    // One value a query between two Pumps: a newer one replaces one not yet delivered.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->id != s.id) continue;
        // Turns the reverse iterator into a forward one to the same element. Erasing invalidates
        // the iterators, so the loop has to end here.
        if (!it->event.failed()) events.erase(std::next(it).base());
        break;
    }
    events.push_back(std::move(p));
}

void Streams::PushError(Stream& s, const std::string& text) {
    const std::string shown = PeerText(context_.secrets().Hide(text));  // the server's words are in it
    // The same text is reported once until a value clears `lastError`.
    if (shown == s.lastError) return;
    s.lastError = shown;
    // Log locks the mailbox's mutex itself, so it has to be called before the lock below.
    context_.Log(shown);
    Pending p;
    p.id = s.id;
    p.event.error = shown;
    std::lock_guard lock(context_.mailbox().mutex);
    context_.mailbox().events.push_back(std::move(p));
}

}  // namespace tw::hosted
