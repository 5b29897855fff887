#pragma once
// The one way this game's services reach the web: a transport runs HTTP requests and
// event streams for its clients (the web client, the hosted database) on a thread of its
// own, and never makes the main thread wait for the network. libcurl stands under it on
// desktops (CurlTransport); the browser's fetch can stand under it in a web build.
//
// A client opens a session and sends its requests through it. Everything of a session
// (the callbacks of its transfers and the tasks it posts) runs on the transport's thread,
// one at a time. Destroying the session ends all of it: once the destructor returns, none
// of its callbacks runs, and none ever will, so a client that closes its session first
// can never be called back after it is gone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct HttpLimits {
    long connectTimeoutMs = 10000;         // to get a connection
    long totalTimeoutMs = 30000;           // for the whole transfer, redirects included; a stream has none
    std::size_t maxBodyBytes = 16u << 20;  // a larger reply fails instead of filling memory
    long maxRedirects = 10;
};

struct HttpRequest {
    std::string method = "GET";        // GET, POST, PUT, PATCH, DELETE
    std::string url;                   // http:// or https:// only
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // sent with POST, PUT and PATCH, and with any method when not empty
    HttpLimits limits;
    // When set, the transfer is dropped once this expires (nobody waits for it any more),
    // and none of its callbacks runs.
    std::weak_ptr<const void> owner;
};

struct HttpResponse {
    long status = 0;         // of the last reply (redirects followed); 0 when none came
    std::string statusLine;  // that reply's own, "HTTP/1.1 404 Not Found"
    std::string body;        // empty for a stream, and when the transfer failed
    // Empty when the transfer ran to its end, whatever the status; else what failed
    // ("Couldn't connect to server", "the reply is larger than N bytes"), free of secrets.
    std::string error;
    bool tooLarge = false;  // the failure is a body past limits.maxBodyBytes
};

class HttpSession {
public:
    using Id = std::uint64_t;
    using Clock = std::chrono::steady_clock;
    using Done = std::function<void(HttpResponse)>;
    // A stream's bytes as they arrive, with the reply's status; false ends the stream.
    using Chunk = std::function<bool(long status, std::string_view bytes)>;

    // Ends every transfer and task of the session without waiting for the network; a
    // callback already running on the transport's thread is waited for.
    virtual ~HttpSession() = default;

    // Any thread. `done` runs once, with the reply or the failure.
    virtual Id Send(HttpRequest request, Done done) = 0;
    // A long-lived request (an event stream): `chunk` gets the body as it arrives, and
    // `done` runs once at the end, unless the stream was cancelled.
    virtual Id Stream(HttpRequest request, Chunk chunk, Done done) = 0;
    // Any thread: stops the transfer; when this returns none of its callbacks runs any more.
    virtual void Cancel(Id id) = 0;
    // Runs `task` on the transport's thread, at once or once `at` has come.
    virtual void Post(std::function<void()> task, Clock::time_point at = {}) = 0;
    // Transfers queued or running, abandoned ones not yet reaped included.
    virtual std::size_t inFlight() const = 0;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Any thread. The transport's thread serves a session for as long as it lives, even
    // once the transport object itself is gone.
    virtual std::unique_ptr<HttpSession> OpenSession() = 0;
};

// The process's own transport, for clients that are given none: libcurl's on desktops
// (SharedCurlTransport), the browser's fetch in a web build (FetchTransport).
std::shared_ptr<HttpTransport> PlatformHttpTransport();

}  // namespace tw
