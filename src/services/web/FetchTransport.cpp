#include "services/web/FetchTransport.h"

#include <emscripten.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

// The page's side (src/services/web/library.js).
extern "C" {
void tw_fetch_start(int id, const char* method, const char* url, const char* headers, const char* body, int bodyLength,
                    int stream, double timeoutMs, double maxBytes);
void tw_fetch_cancel(int id);
void tw_timer_start(int id, double delayMs);
}

namespace tw {

namespace {

class FetchSession;

// Every transfer and timer of every open session, by the id the page knows it by. The page
// calls back with the id; one that is gone (cancelled, its session closed) is ignored.
struct Transfer {
    FetchSession* session = nullptr;
    HttpSession::Done done;
    HttpSession::Chunk chunk;  // set for a stream
    std::weak_ptr<const void> owner;
    bool owned = false;
    long status = 0;
};
struct Timer {
    FetchSession* session = nullptr;
    std::function<void()> task;
};

std::map<int, Transfer>& Transfers() {
    static std::map<int, Transfer> transfers;
    return transfers;
}
std::map<int, Timer>& Timers() {
    static std::map<int, Timer> timers;
    return timers;
}
int NextId() {
    static int next = 0;
    next = next == INT32_MAX ? 1 : next + 1;
    return next;
}

bool Abandoned(const Transfer& t) { return t.owned && t.owner.expired(); }

class FetchSession final : public HttpSession {
public:
    ~FetchSession() override {
        auto& transfers = Transfers();
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (it->second.session == this) {
                tw_fetch_cancel(it->first);
                it = transfers.erase(it);
            } else {
                ++it;
            }
        }
        std::erase_if(Timers(), [this](const auto& t) { return t.second.session == this; });
    }

    Id Send(HttpRequest request, Done done) override { return Start(std::move(request), std::move(done), nullptr); }

    Id Stream(HttpRequest request, Chunk chunk, Done done) override {
        return Start(std::move(request), std::move(done), std::move(chunk));
    }

    void Cancel(Id id) override {
        const int key = static_cast<int>(id);
        auto it = Transfers().find(key);
        if (it == Transfers().end() || it->second.session != this) return;
        Transfers().erase(it);
        tw_fetch_cancel(key);
    }

    void Post(std::function<void()> task, Clock::time_point at) override {
        const int id = NextId();
        Timers()[id] = {this, std::move(task)};
        double delay = 0;
        if (at != Clock::time_point{})
            delay = std::max(0.0, std::chrono::duration<double, std::milli>(at - Clock::now()).count());
        tw_timer_start(id, delay);
    }

    std::size_t inFlight() const override {
        std::size_t n = 0;
        for (const auto& [id, t] : Transfers())
            if (t.session == this) ++n;
        return n;
    }

private:
    Id Start(HttpRequest request, Done done, Chunk chunk) {
        const int id = NextId();
        Transfer t;
        t.session = this;
        t.done = std::move(done);
        t.chunk = std::move(chunk);
        t.owner = request.owner;
        // An owner was given when the pointer has a control block, expired or not.
        const std::weak_ptr<const void> none;
        t.owned = request.owner.owner_before(none) || none.owner_before(request.owner);
        const bool stream = static_cast<bool>(t.chunk);
        Transfers()[id] = std::move(t);
        std::string headers;
        for (const std::string& h : request.headers) headers += h + "\n";
        tw_fetch_start(id, request.method.c_str(), request.url.c_str(), headers.c_str(), request.body.data(),
                       static_cast<int>(request.body.size()), stream ? 1 : 0,
                       stream ? 0.0 : static_cast<double>(request.limits.totalTimeoutMs),
                       static_cast<double>(request.limits.maxBodyBytes));
        return static_cast<Id>(id);
    }
};

}  // namespace

std::unique_ptr<HttpSession> FetchTransport::OpenSession() { return std::make_unique<FetchSession>(); }

std::shared_ptr<HttpTransport> PlatformHttpTransport() {
    static const auto transport = std::make_shared<FetchTransport>();
    return transport;
}

}  // namespace tw

// The page's callbacks. Each takes what it needs out of the tables before it calls the
// game, which may close the session meanwhile.
extern "C" {

EMSCRIPTEN_KEEPALIVE int tw_fetch_chunk(int id, int status, const char* bytes, int length) {
    auto& transfers = tw::Transfers();
    auto it = transfers.find(id);
    if (it == transfers.end()) return 0;
    if (tw::Abandoned(it->second)) {
        transfers.erase(it);
        return 0;
    }
    it->second.status = status;
    tw::HttpSession::Chunk chunk = it->second.chunk;  // a copy: the call may end the session
    if (!chunk) return 0;
    const bool more = chunk(status, std::string_view(bytes, static_cast<std::size_t>(length)));
    if (!more) {
        auto again = transfers.find(id);
        if (again != transfers.end()) transfers.erase(again);
    }
    return more ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void tw_fetch_done(int id, int status, const char* statusLine, const char* body, int length,
                                        const char* error, int tooLarge) {
    auto& transfers = tw::Transfers();
    auto it = transfers.find(id);
    if (it == transfers.end()) return;
    tw::Transfer t = std::move(it->second);
    transfers.erase(it);
    if (tw::Abandoned(t) || !t.done) return;
    tw::HttpResponse reply;
    reply.status = status;
    reply.statusLine = statusLine;
    reply.error = error;
    reply.tooLarge = tooLarge != 0;
    if (reply.error.empty() && !t.chunk) reply.body.assign(body, static_cast<std::size_t>(length));
    t.done(std::move(reply));
}

EMSCRIPTEN_KEEPALIVE void tw_timer_fired(int id) {
    auto& timers = tw::Timers();
    auto it = timers.find(id);
    if (it == timers.end()) return;
    std::function<void()> task = std::move(it->second.task);
    timers.erase(it);
    if (task) task();
}

}  // extern "C"
