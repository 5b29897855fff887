// The libcurl worker every session of the process shares, and the sessions on it.
//
// Contents (each part begins at a "// [SECTION] name" line):
//   helpers    - curl's global set-up, URL origins, the session's shared side (Client)
//   requests   - what the other threads hand the worker: transfers, cancels, closes, tasks
//   loop       - the worker thread: taking requests, dropping abandoned ones, the host limit
//   setup      - the one place an easy handle is set up, and its body and header callbacks
//   finishing  - handing ended transfers to their clients, free of secrets
//   tasks      - tasks posted for now or later
//   sessions   - CurlSession, CurlTransport and the process's shared transport
#include "services/http/CurlTransport.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/http/Secrets.h"

namespace tw {

// [SECTION] helpers

namespace {

using Clock = HttpSession::Clock;
using Id = HttpSession::Id;

constexpr int kPerHost = 8;                                    // ordinary requests running to one host
constexpr auto kLongestWait = std::chrono::milliseconds(100);  // between two looks at abandoned requests

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string TrimEnd(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

bool StartsWithName(const std::string& header, const char* name) {
    const std::size_t n = std::char_traits<char>::length(name);
    if (header.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != name[i]) return false;
    return true;
}

// A weak_ptr that was given an owner at all, expired or not.
bool IsSet(const std::weak_ptr<const void>& owner) {
    const std::weak_ptr<const void> none;
    return owner.owner_before(none) || none.owner_before(owner);
}

// What the per-host limit counts by: scheme, host and port.
std::string Origin(const std::string& url) {
    std::string origin;
    CURLU* u = curl_url();
    if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            char* value = nullptr;
            if (curl_url_get(u, part, &value, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) == CURLUE_OK) {
                origin += value;
                curl_free(value);
            }
            origin += '|';
        }
    }
    curl_url_cleanup(u);
    return origin;
}

// One session's side of things, shared by its handle and by the worker's records of its
// transfers and tasks, so that it lives as long as the last of them.
struct Client {
    std::recursive_mutex lock;  // held while one of the session's callbacks or tasks runs
    bool closed = false;        // under lock
    std::set<Id> cancelled;     // under lock: cancelled and not yet reaped
    std::atomic<std::size_t> inFlight{0};

    // Runs `f` unless the session is closed or transfer `id` cancelled (tasks have id 0).
    template <class F>
    void Call(Id id, F&& f) {
        std::lock_guard hold(lock);
        if (!closed && !cancelled.count(id)) f();
    }
};

}  // namespace

// [SECTION] requests

class CurlTransport::Worker {
public:
    Worker() {
        GlobalInit();
        multi_ = curl_multi_init();
        thread_ = std::thread([this] { Run(); });
    }

    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        thread_.join();
        for (auto& [id, t] : running_) Release(*t);
        curl_multi_cleanup(multi_);
    }

    Id Add(const std::shared_ptr<Client>& client, HttpRequest request, HttpSession::Chunk chunk, HttpSession::Done done,
           bool stream) {
        auto t = std::make_unique<Transfer>();
        t->id = nextId_.fetch_add(1, std::memory_order_relaxed);
        t->client = client;
        t->owned = IsSet(request.owner);
        t->request = std::move(request);
        t->chunk = std::move(chunk);
        t->done = std::move(done);
        t->stream = stream;
        const Id id = t->id;
        client->inFlight.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard lock(mutex_);
            incoming_.push_back(std::move(t));
        }
        curl_multi_wakeup(multi_);
        return id;
    }

    void Cancel(const std::shared_ptr<Client>& client, Id id) {
        {
            std::lock_guard hold(client->lock);
            if (client->closed) return;
            client->cancelled.insert(id);
        }
        {
            std::lock_guard lock(mutex_);
            cancels_.emplace_back(client, id);
        }
        curl_multi_wakeup(multi_);
    }

    void Close(const std::shared_ptr<Client>& client) {
        {
            std::lock_guard hold(client->lock);  // waits for a callback that is running
            client->closed = true;
        }
        {
            std::lock_guard lock(mutex_);
            closes_.push_back(client);
        }
        curl_multi_wakeup(multi_);
    }

    void Post(const std::shared_ptr<Client>& client, std::function<void()> task, Clock::time_point at) {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(Task{client, std::move(task), at});
        }
        curl_multi_wakeup(multi_);
    }

private:
    struct Transfer {
        Id id = 0;
        std::shared_ptr<Client> client;
        HttpRequest request;
        HttpSession::Chunk chunk;
        HttpSession::Done done;
        bool stream = false;
        bool owned = false;
        std::string origin;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        HttpResponse response;
        char error[CURL_ERROR_SIZE] = {};
    };
    struct Task {
        std::shared_ptr<Client> client;
        std::function<void()> run;
        Clock::time_point at;
    };

    // [SECTION] loop

    void Run() {
        for (;;) {
            if (!TakeIncoming()) return;
            DropAbandoned();
            StartWaiting();
            RunDueTasks();
            int active = 0;
            curl_multi_perform(multi_, &active);
            const bool finished = ReapFinished();
            curl_multi_poll(multi_, nullptr, 0, finished ? 0 : TimeToWait(), nullptr);
        }
    }

    bool TakeIncoming() {
        std::deque<std::unique_ptr<Transfer>> incoming;
        std::vector<std::pair<std::shared_ptr<Client>, Id>> cancels;
        std::vector<std::shared_ptr<Client>> closes;
        std::vector<Task> posted;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
            incoming.swap(incoming_);
            cancels.swap(cancels_);
            closes.swap(closes_);
            posted.swap(posted_);
        }
        for (auto& t : incoming) {
            if (!t->stream) t->origin = Origin(t->request.url);
            waiting_.push_back(std::move(t));
        }
        for (auto& task : posted) timers_.emplace(task.at, std::move(task));
        for (auto& [client, id] : cancels) {
            DropIf([&](const Transfer& t) { return t.id == id; });
            std::lock_guard hold(client->lock);
            client->cancelled.erase(id);
        }
        for (auto& client : closes) {
            DropIf([&](const Transfer& t) { return t.client == client; });
            for (auto it = timers_.begin(); it != timers_.end();)
                it = it->second.client == client ? timers_.erase(it) : std::next(it);
        }
        return true;
    }

    // Abandoned requests: nobody waits for them any more.
    void DropAbandoned() {
        DropIf([](const Transfer& t) { return t.owned && t.request.owner.expired(); });
    }

    // Drops, without a word to anyone, the transfers that `match` names.
    template <class Match>
    void DropIf(Match match) {
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (!match(**it)) {
                ++it;
                continue;
            }
            (*it)->client->inFlight.fetch_sub(1, std::memory_order_relaxed);
            it = waiting_.erase(it);
        }
        for (auto it = running_.begin(); it != running_.end();) {
            if (!match(*it->second)) {
                ++it;
                continue;
            }
            Release(*it->second);
            it->second->client->inFlight.fetch_sub(1, std::memory_order_relaxed);
            it = running_.erase(it);
        }
    }

    void StartWaiting() {
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            const auto host = perHost_.find((*it)->origin);
            if (!(*it)->stream && host != perHost_.end() && host->second >= kPerHost) {
                ++it;
                continue;
            }
            std::unique_ptr<Transfer> t = std::move(*it);
            it = waiting_.erase(it);
            Start(std::move(t));
        }
    }

    // [SECTION] setup

    void Start(std::unique_ptr<Transfer> t) {
        t->easy = curl_easy_init();
        if (!t->easy) {
            t->response.error = "cannot start a transfer";
            Finish(*t);
            return;
        }
        SetUp(*t);
        curl_multi_add_handle(multi_, t->easy);
        if (!t->stream) ++perHost_[t->origin];
        const Id id = t->id;
        running_.emplace(id, std::move(t));
    }

    // Every transfer of every client is set up here, and only here.
    void SetUp(Transfer& t) {
        CURL* e = t.easy;
        const HttpRequest& r = t.request;
        curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, r.limits.maxRedirects);
        curl_easy_setopt(e, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, r.limits.connectTimeoutMs);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, t.stream ? 0L : r.limits.totalTimeoutMs);
        // A stream's events must come as they are sent, not when a compressor lets them go.
        if (t.stream) curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        else curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Worker::OnBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Worker::OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        for (const auto& header : r.headers) t.headers = curl_slist_append(t.headers, header.c_str());
        const bool withBody = !r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
        if (withBody) t.headers = curl_slist_append(t.headers, "Expect:");  // no 100-continue round trip
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
        if (r.method != "GET" && r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        if (withBody) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.c_str());
        }
    }

    static size_t OnBody(char* data, size_t size, size_t n, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t bytes = size * n;
        if (t->stream) {
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            bool more = false;
            t->client->Call(t->id, [&] { more = t->chunk(status, std::string_view(data, bytes)); });
            return more ? bytes : 0;  // 0 ends the transfer
        }
        if (t->response.body.size() + bytes > t->request.limits.maxBodyBytes) {
            t->response.tooLarge = true;
            return 0;
        }
        t->response.body.append(data, bytes);
        return bytes;
    }

    static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t bytes = size * n;
        // The last status line wins: redirects and "100 Continue" come first.
        if (bytes > 5 && std::string_view(data, 5) == "HTTP/")
            t->response.statusLine = TrimEnd(std::string(data, bytes));
        return bytes;
    }

    // [SECTION] finishing

    bool ReapFinished() {
        bool any = false;
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            Transfer* raw = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &raw);
            const CURLcode result = m->data.result;
            auto it = running_.find(raw->id);
            if (it == running_.end()) continue;
            std::unique_ptr<Transfer> t = std::move(it->second);
            running_.erase(it);
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->response.status);
            if (result != CURLE_OK) {
                t->response.body.clear();
                t->response.error = t->response.tooLarge ? "the reply is larger than " +
                                                               std::to_string(t->request.limits.maxBodyBytes) + " bytes"
                                    : t->error[0] ? std::string(t->error)
                                                  : std::string(curl_easy_strerror(result));
            }
            Release(*t);
            Finish(*t);
            any = true;
        }
        return any;
    }

    // Hands a transfer that ended to its client, its error text free of secrets.
    void Finish(Transfer& t) {
        if (!t.response.error.empty()) {
            std::vector<std::string> secrets;
            for (const auto& header : t.request.headers)
                if (StartsWithName(header, "authorization:") || StartsWithName(header, "proxy-authorization:"))
                    secrets.push_back(TrimEnd(header.substr(header.find(':') + 1)));
            for (auto& s : secrets) s.erase(0, s.find_first_not_of(' '));
            t.response.error = HideSecrets(std::move(t.response.error), secrets);
        }
        t.client->Call(t.id, [&] { t.done(std::move(t.response)); });
        std::lock_guard hold(t.client->lock);
        t.client->cancelled.erase(t.id);
        t.client->inFlight.fetch_sub(1, std::memory_order_relaxed);
    }

    // Takes a running transfer off the multi handle, finished or not, and gives its place
    // in the per-host count to the next one waiting.
    void Release(Transfer& t) {
        if (t.easy) {
            curl_multi_remove_handle(multi_, t.easy);
            curl_easy_cleanup(t.easy);
            if (!t.stream) {
                const auto it = perHost_.find(t.origin);
                if (it != perHost_.end() && --it->second <= 0) perHost_.erase(it);
            }
        }
        curl_slist_free_all(t.headers);
        t.easy = nullptr;
        t.headers = nullptr;
    }

    // [SECTION] tasks

    void RunDueTasks() {
        const auto now = Clock::now();
        std::vector<Task> due;
        while (!timers_.empty() && timers_.begin()->first <= now) {
            due.push_back(std::move(timers_.begin()->second));
            timers_.erase(timers_.begin());
        }
        for (auto& task : due) task.client->Call(0, task.run);
    }

    int TimeToWait() const {
        auto wait = kLongestWait;
        if (!timers_.empty()) {
            const auto until = timers_.begin()->first - Clock::now();
            wait = std::min(wait,
                            std::chrono::duration_cast<std::chrono::milliseconds>(until) + std::chrono::milliseconds(1));
        }
        return static_cast<int>(std::max<long long>(0, wait.count()));
    }

    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::atomic<Id> nextId_{1};

    std::mutex mutex_;
    bool stopping_ = false;                                        // guarded by mutex_
    std::deque<std::unique_ptr<Transfer>> incoming_;               // guarded by mutex_
    std::vector<std::pair<std::shared_ptr<Client>, Id>> cancels_;  // guarded by mutex_
    std::vector<std::shared_ptr<Client>> closes_;                  // guarded by mutex_
    std::vector<Task> posted_;                                     // guarded by mutex_

    // The worker thread's own.
    std::deque<std::unique_ptr<Transfer>> waiting_;  // in the order they came
    std::map<Id, std::unique_ptr<Transfer>> running_;
    std::map<std::string, int> perHost_;  // ordinary requests running, by origin
    std::multimap<Clock::time_point, Task> timers_;
};

// [SECTION] sessions

namespace {

class CurlSession final : public HttpSession {
public:
    explicit CurlSession(std::shared_ptr<CurlTransport::Worker> worker)
        : worker_(std::move(worker)), client_(std::make_shared<Client>()) {}
    ~CurlSession() override { worker_->Close(client_); }

    Id Send(HttpRequest request, Done done) override {
        return worker_->Add(client_, std::move(request), {}, std::move(done), false);
    }
    Id Stream(HttpRequest request, Chunk chunk, Done done) override {
        return worker_->Add(client_, std::move(request), std::move(chunk), std::move(done), true);
    }
    void Cancel(Id id) override { worker_->Cancel(client_, id); }
    void Post(std::function<void()> task, Clock::time_point at) override {
        worker_->Post(client_, std::move(task), at);
    }
    std::size_t inFlight() const override { return client_->inFlight.load(std::memory_order_relaxed); }

private:
    std::shared_ptr<CurlTransport::Worker> worker_;
    std::shared_ptr<Client> client_;
};

}  // namespace

CurlTransport::CurlTransport() : worker_(std::make_shared<Worker>()) {}
CurlTransport::~CurlTransport() = default;

std::unique_ptr<HttpSession> CurlTransport::OpenSession() { return std::make_unique<CurlSession>(worker_); }

std::shared_ptr<HttpTransport> SharedCurlTransport() {
    static std::mutex mutex;
    static std::weak_ptr<HttpTransport> shared;
    static pid_t madeBy = 0;
    std::lock_guard lock(mutex);
    // A forked child has none of its parent's threads: it makes a transport of its own.
    if (madeBy == getpid())
        if (auto transport = shared.lock()) return transport;
    auto transport = std::make_shared<CurlTransport>();
    shared = transport;
    madeBy = getpid();
    return transport;
}

std::shared_ptr<HttpTransport> PlatformHttpTransport() { return SharedCurlTransport(); }

}  // namespace tw
