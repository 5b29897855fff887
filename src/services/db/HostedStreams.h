#pragma once
// The hosted database's subscriptions, on the transport's thread: one event stream a
// query (a GET with "Accept: text/event-stream"), whose put and patch events keep a copy
// of the query's result, ordered here into the values that go to the main thread.
//
// A query the server refuses (400, 401, 403) or cancels is an error event and is not
// asked again. Before its first value a transport failure is an error event too, and is
// retried; after it, a stream that drops, is cut off, carries a malformed event or is
// silent for `streamIdle` is only logged and reopened with backoff. A token the server
// refuses is refreshed and the stream reopens without an error event; after an
// `auth_revoked` event it reopens with backoff too.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "services/db/EventStream.h"
#include "services/db/HostedAuth.h"
#include "services/db/HostedContext.h"
#include "services/db/HostedWire.h"

namespace tw::hosted {

class Streams {
public:
    Streams(Context& context, Auth& auth) : context_(context), auth_(auth) {}

    void Add(std::uint64_t id, std::uint64_t seq, QueryParams query);
    void Remove(std::uint64_t id);
    // Opens the streams that may open, and ends those silent for too long. One made after
    // the write numbered `firstWrite` waits until that write is done.
    void Step(Clock::time_point now, std::uint64_t firstWrite);
    // A sign-in failed with no token to use: every stream waiting for one hears of it.
    void SignInFailed(const std::string& text);

private:
    enum class Abort { None, Cancel, AuthRevoked, Malformed, TooLarge, Idle };

    struct Stream {
        std::uint64_t id = 0;
        std::uint64_t seq = 0;
        QueryParams query;
        db::Path path, orderBy;
        enum class State { Waiting, Open, Closed } state = State::Waiting;
        HttpSession::Id transfer = 0;
        EventStreamParser parser{kMaxReplyBytes};
        long status = 0;
        std::string errorBody;
        nlohmann::json data;
        bool established = false;  // has given a value since it was made
        int failures = 0;
        Clock::time_point retryAt{};
        Clock::time_point lastByte{};
        std::string lastError;   // the last error event since the last value
        std::string lastLogged;  // the last failure logged since the last value
        bool authRetried = false;
        std::uint64_t tokenGeneration = 0;
        Abort abort = Abort::None;
        std::string abortText;
    };

    std::string Url(const Stream& s) const;
    void Open(Stream& s, Clock::time_point now);
    void Close(Stream& s);
    bool Bytes(std::uint64_t id, long status, std::string_view bytes);
    // Applies one event; false ends the stream (the reason is in s.abort).
    bool Handle(Stream& s, const StreamEvent& event);
    bool Change(Stream& s, const StreamEvent& event);
    void Done(std::uint64_t id, const HttpResponse& reply);
    bool Aborted(Stream& s);
    void Failed(Stream& s, const std::string& why);
    void Retry(Stream& s);
    void PushValue(Stream& s);
    void PushError(Stream& s, const std::string& text);

    Context& context_;
    Auth& auth_;
    std::map<std::uint64_t, Stream> streams_;
};

}  // namespace tw::hosted
