/*
 * Gives the parts on the transport's thread a common way to send requests, log and time their
 * retries. When a transfer ends, the caller's handler runs first and then the step function given
 * to Attach, so whatever the handler changed is acted on straight away. Attach has to come before
 * the first Send or Stream, because the session pointer starts out null.
 */
#include "services/db/HostedContext.h"

#include <algorithm>
#include <cmath>

#include "services/db/HostedWire.h"
#include "services/http/PeerText.h"

namespace tw::hosted {

using std::chrono::milliseconds;

Context::Context(HostedDatabaseOptions options, std::shared_ptr<Mailbox> mailbox)
    : options_(std::move(options)), mailbox_(std::move(mailbox)), random_(std::random_device{}()) {
    options_.databaseUrl = TrimSlashes(options_.databaseUrl);
    options_.identityUrl = TrimSlashes(options_.identityUrl);
    options_.tokenUrl = TrimSlashes(options_.tokenUrl);
    // Backoff multiplies the minimum, and zero would stay zero however often it doubled.
    if (options_.reconnectMin.count() < 1) options_.reconnectMin = milliseconds(1);
    if (options_.reconnectMax < options_.reconnectMin) options_.reconnectMax = options_.reconnectMin;
}

HttpRequest Context::Request(std::string method, std::string url) const {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.limits.connectTimeoutMs = options_.connectTimeoutMs;
    r.limits.totalTimeoutMs = options_.requestTimeoutMs;
    r.limits.maxBodyBytes = kMaxReplyBytes;
    return r;
}

void Context::Attach(HttpSession* session, std::function<void()> step) {
    session_ = session;
    step_ = std::move(step);
}

HttpSession::Done Context::Then(std::function<void(const HttpResponse&)> done) {
    return [this, done = std::move(done)](HttpResponse reply) {
        done(reply);
        step_();
    };
}

void Context::Send(HttpRequest request, std::function<void(const HttpResponse&)> done) {
    session_->Send(std::move(request), Then(std::move(done)));
}

HttpSession::Id Context::Stream(HttpRequest request, HttpSession::Chunk chunk,
                                std::function<void(const HttpResponse&)> done) {
    return session_->Stream(std::move(request), std::move(chunk), Then(std::move(done)));
}

void Context::Cancel(HttpSession::Id id) {
    if (id) session_->Cancel(id);
}

void Context::Log(const std::string& line) {
    // The text is made ready before the lock, so the main thread never waits for it.
    std::string text = PeerText(secrets_.Hide("database: " + line));
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->logs.push_back(std::move(text));
}

milliseconds Context::Backoff(int failures) {
    const double min = static_cast<double>(options_.reconnectMin.count());
    const double max = static_cast<double>(options_.reconnectMax.count());
    // With 500 and 30000 ms, 0 failures give 500, 3 give 4000, and 6 would give 32000 but are held
    // to 30000. Jitter then keeps between half and all of that, so 4000 becomes 2000 to 4000.
    const double delay = std::min(max, min * std::pow(2.0, std::min(failures, 30)));
    std::uniform_real_distribution<double> jitter(0.5, 1.0);
    return milliseconds(std::max<long long>(1, static_cast<long long>(delay * jitter(random_))));
}

}  // namespace tw::hosted
