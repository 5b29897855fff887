/*
 * Queues writes and sends the front one. Step marks it in flight, and Done either pops it or
 * leaves it in front to be resent; neither Add nor Done sends anything, so the queue moves only
 * when Step is called again.
 */
#include "services/db/HostedWrites.h"

#include "services/db/HostedWire.h"

namespace tw::hosted {

void Writes::Add(std::uint64_t seq, const std::string& path, std::string json) {
    Job job;
    job.seq = seq;
    job.segments = db::SplitPath(path);
    job.path = Shown(job.segments);
    job.json = std::move(json);
    jobs_.push_back(std::move(job));
}

void Writes::Step() {
    if (jobs_.empty() || jobs_.front().inFlight || !auth_.Ready()) return;
    Job& job = jobs_.front();
    const std::string param = auth_.UrlParam();
    HttpRequest r = context_.Request("PUT", NodeUrl(context_.options().databaseUrl, job.segments) +
                                                (param.empty() ? "" : "?" + param));
    r.headers = {"Content-Type: application/json"};
    // Copied, not moved, since the job may have to be sent a second time.
    r.body = job.json;
    generation_ = auth_.generation();
    job.inFlight = true;
    context_.Send(std::move(r), [this](const HttpResponse& reply) { Done(reply); });
}

void Writes::Done(const HttpResponse& reply) {
    if (jobs_.empty()) return;
    Job& job = jobs_.front();
    job.inFlight = false;
    const long status = reply.status;
    // Tested before the status, because a transfer that broke midway can carry a 200 beside its
    // error.
    if (!reply.error.empty()) {
        context_.Log("the write to " + job.path + " failed: " + FailureText(reply));
    } else if (status == 401 && auth_.enabled() && !job.authRetried && MentionsToken(ServerError(reply.body))) {
        job.authRetried = true;  // sent again with a fresh token
        auth_.TokenRefused(generation_);
        // Returning before the pop keeps the job first, so later writes cannot overtake it; a
        // second 401 is logged as refused and dropped.
        return;
    } else if (status >= 200 && status < 300) {
        context_.Log("wrote " + job.path + " (HTTP " + std::to_string(status) + ")");
    } else {
        context_.Log("the write to " + job.path + " was refused: " + StatusText(status, reply.body));
    }
    jobs_.pop_front();
}

}  // namespace tw::hosted
