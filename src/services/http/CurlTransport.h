#pragma once
// The desktop's HTTP transport: libcurl's multi interface on one worker thread, for every
// client of the process. One place sets up a transfer (protocols, redirects, time limits,
// the body cap, headers), and every error text it hands out has passed through HideSecrets.
//
// As browsers do, at most 8 requests run to one host at a time and the rest wait, so a
// burst of requests never floods a small server's listen backlog. A stream does not count:
// it holds its connection for as long as it is open, and would shut out the requests.
#include <memory>

#include "services/http/HttpTransport.h"

namespace tw {

class CurlTransport final : public HttpTransport {
public:
    CurlTransport();
    // Sessions still open keep the worker running; the last one to go stops it, at once:
    // transfers in flight are dropped, never waited for.
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    std::unique_ptr<HttpSession> OpenSession() override;

    class Worker;

private:
    std::shared_ptr<Worker> worker_;
};

// The process's own transport, for clients that are given none: made when the first of
// them asks, and gone with the last of them.
std::shared_ptr<HttpTransport> SharedCurlTransport();

}  // namespace tw
