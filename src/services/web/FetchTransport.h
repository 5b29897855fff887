#pragma once
// The browser build's HTTP transport: every request and event stream goes through the
// page's fetch(), and a stream's body is read as it arrives (a streamed fetch), so the
// hosted database's protocol logic is the desktop's, over the browser's network stack.
//
// The page has one thread: the "transport's thread" of HttpTransport is the page's, and the
// callbacks run from the browser's event loop between frames, never inside one. Nothing
// waits: Send and Stream return at once, and a reply is handed over when fetch settles.
//
// What the browser decides is the browser's: redirects are followed as it follows them
// (limits.maxRedirects is not enforced), and a cross-origin server must answer CORS.
// Time limits: limits.totalTimeoutMs aborts a request (not a stream); the connection's own
// limit is the browser's. A body past limits.maxBodyBytes ends the transfer with tooLarge.
#include <memory>

#include "services/http/HttpTransport.h"

namespace tw {

class FetchTransport final : public HttpTransport {
public:
    std::unique_ptr<HttpSession> OpenSession() override;
};

}  // namespace tw
