#pragma once
// Web GET requests over libcurl, on a worker thread of their own. The main thread
// never waits for the network: Get() queues a transfer, and Pump(), called by the
// engine before routines resume, completes the requests that have finished since.
//
// A request whose owner let go of it (its routine's component was destroyed) is
// abandoned: its transfer is stopped and nothing of it is touched again.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/Web.h"

namespace tw {

struct HttpLimits {
    long connectTimeoutMs = 10000;   // to get a connection
    long totalTimeoutMs = 30000;     // for the whole transfer, redirects included
    std::size_t maxBodyBytes = 16u << 20;  // a larger reply fails instead of filling memory
    long maxRedirects = 10;
};

class CurlWebClient final : public WebClient {
public:
    explicit CurlWebClient(HttpLimits limits = {});
    // Stops the worker at once: transfers in flight are dropped, never waited for.
    ~CurlWebClient() override;
    CurlWebClient(const CurlWebClient&) = delete;
    CurlWebClient& operator=(const CurlWebClient&) = delete;

    std::shared_ptr<WebRequest> Get(const std::string& url) override;

    // Main thread: hands over every request that finished since the last call.
    void Pump();
    // Transfers queued or running, abandoned ones not yet reaped included.
    std::size_t inFlight() const;

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

// The error text of a finished transfer, as the game sees it: empty for a reply with a
// status below 400, "HTTP/1.1 404 Not Found" (the reply's own status line) for 400 and
// above, and curl's message for a transport failure.
std::string HttpErrorText(long status, const std::string& statusLine);

} // namespace tw
