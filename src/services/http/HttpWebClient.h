#pragma once
// Web GET requests, run by an HTTP transport (the platform's, PlatformHttpTransport, unless it
// is given another). The main thread never waits for the network: Get() queues a
// transfer, and Pump(), called by the engine before routines resume, completes the
// requests that have finished since.
//
// A request whose owner let go of it (its routine's component was destroyed) is
// abandoned: its transfer is stopped and nothing of it is touched again.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/Web.h"
#include "services/http/HttpTransport.h"

namespace tw {

class HttpWebClient final : public WebClient {
public:
    // Without a transport, the process's shared one (PlatformHttpTransport).
    explicit HttpWebClient(HttpLimits limits = {}, std::shared_ptr<HttpTransport> transport = nullptr);
    // Stops at once: transfers in flight are dropped, never waited for.
    ~HttpWebClient() override;
    HttpWebClient(const HttpWebClient&) = delete;
    HttpWebClient& operator=(const HttpWebClient&) = delete;

    std::shared_ptr<WebRequest> Get(const std::string& url) override;

    // Main thread: hands over every request that finished since the last call.
    void Pump();
    // Transfers queued or running, abandoned ones not yet reaped included.
    std::size_t inFlight() const;

private:
    struct Finished;
    struct Inbox;
    HttpLimits limits_;
    std::shared_ptr<HttpTransport> transport_;
    std::unique_ptr<Inbox> inbox_;
    std::unique_ptr<HttpSession> session_;  // last: closed before the inbox goes
};

// The error text of a finished transfer, as the game sees it: empty for a reply with a
// status below 400, "HTTP/1.1 404 Not Found" (the reply's own status line) for 400 and
// above, and curl's message for a transport failure.
std::string HttpErrorText(long status, const std::string& statusLine);

}  // namespace tw
