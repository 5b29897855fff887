/*
 * Moves each reply from the transport's thread to the thread that calls Pump(). Get() gives the
 * session a callback that sorts a reply into body and error text and leaves it in the inbox;
 * Pump() empties the inbox and completes the requests that still exist. The two sides meet in the
 * inbox, under its mutex.
 */
#include "services/http/HttpWebClient.h"

#include <mutex>
#include <vector>

#include "services/http/HttpTransport.h"

namespace tw {

// "HTTP/1.1 404 Not Found\r\n" comes back without its line break; an empty status line with 404
// gives "HTTP 404".
std::string HttpErrorText(long status, const std::string& statusLine) {
    if (status < 400) return {};
    std::string line = statusLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
    // "HTTP/1.1 404 Not Found"; a reply without a reason phrase still names its status.
    if (line.rfind("HTTP/", 0) == 0 && line.find(std::to_string(status)) != std::string::npos) return line;
    return "HTTP " + std::to_string(status);
}

struct HttpWebClient::Finished {
    std::weak_ptr<WebRequest> request;
    long code = 0;
    std::string body;
    std::string error;
};

// What the transport's thread hands over to Pump().
struct HttpWebClient::Inbox {
    std::mutex mutex;
    std::vector<Finished> finished;
};

HttpWebClient::HttpWebClient(HttpLimits limits, std::shared_ptr<HttpTransport> transport)
    : limits_(limits),
      transport_(transport ? std::move(transport) : PlatformHttpTransport()),
      inbox_(std::make_unique<Inbox>()),
      session_(transport_->OpenSession()) {}

// The callbacks hold a plain pointer to the inbox, so the session has to go before the inbox does.
HttpWebClient::~HttpWebClient() { session_.reset(); }

std::shared_ptr<WebRequest> HttpWebClient::Get(const std::string& url) {
    auto request = std::make_shared<WebRequest>(url);
    HttpRequest r;
    r.url = url;
    r.limits = limits_;
    r.owner = request;
    session_->Send(std::move(r), [inbox = inbox_.get(), weak = std::weak_ptr<WebRequest>(request)](HttpResponse reply) {
        Finished f{weak, reply.status, {}, {}};
        // A status of 400 or above keeps its body beside the error text; a transport failure
        // leaves the body empty.
        if (reply.error.empty()) {
            f.body = std::move(reply.body);
            f.error = HttpErrorText(reply.status, reply.statusLine);
        } else {
            f.error = std::move(reply.error);
        }
        std::lock_guard lock(inbox->mutex);
        inbox->finished.push_back(std::move(f));
    });
    return request;
}

void HttpWebClient::Pump() {
    std::vector<Finished> done;
    {
        std::lock_guard lock(inbox_->mutex);
        // The swap keeps the lock short: Complete() runs after its release, and replies arriving
        // meanwhile wait for the next Pump().
        done.swap(inbox_->finished);
    }
    for (auto& f : done)
        if (auto r = f.request.lock()) r->Complete(f.code, std::move(f.body), std::move(f.error));
}

std::size_t HttpWebClient::inFlight() const { return session_->inFlight(); }

}  // namespace tw
