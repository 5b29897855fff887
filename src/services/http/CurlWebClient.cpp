/*
 * Runs HTTP GETs on one worker thread that drives a curl multi handle, and brings the results back
 * through two mutex-guarded lists. Get() puts a Transfer in `queued` and wakes the worker; Run()
 * moves it to `running`, lets curl drive it and turns an ended one into a Finished record; Pump()
 * takes those records and completes the requests that still have an owner. Requests are held
 * weakly throughout, so letting go of one is how a caller cancels it. While the worker runs,
 * curl_multi_wakeup is the one curl call other threads make on its handles.
 */
#include "services/http/CurlWebClient.h"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

namespace {

// curl needs its global setup before other calls; call_once lets several clients be constructed,
// even on different threads, with one setup between them.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

} // namespace

// The result for 400 and above is never empty, so callers can take an empty text as success.
// "HTTP/2 404 \r\n" with status 404 gives "HTTP/2 404"; an empty line, or one that names another
// status, gives "HTTP 404".
std::string HttpErrorText(long status, const std::string& statusLine) {
    if (status < 400) return {};
    std::string line = Trim(statusLine);
    // "HTTP/1.1 404 Not Found"; a reply without a reason phrase still names its status.
    if (line.rfind("HTTP/", 0) == 0 && line.find(std::to_string(status)) != std::string::npos) return line;
    return "HTTP " + std::to_string(status);
}

struct CurlWebClient::Worker {
    // curl keeps raw pointers to this struct and to its `error` buffer, so it must stay at one
    // address for as long as `easy` exists. That is why it is handled through unique_ptr and not
    // by value.
    struct Transfer {
        std::weak_ptr<WebRequest> request;
        std::string url;
        CURL* easy = nullptr;
        std::string body;
        std::string statusLine;
        bool tooLarge = false;
        char error[CURL_ERROR_SIZE] = {};
        std::size_t maxBody = 0;
    };
    // What is left of a transfer once its easy handle is gone; it owns its strings, so it can
    // cross to the pumping thread.
    struct Finished {
        std::weak_ptr<WebRequest> request;
        long code = 0;
        std::string body;
        std::string error;
    };

    explicit Worker(HttpLimits l) : limits(l) {
        GlobalInit();
        multi = curl_multi_init();
        // As browsers do: a few connections to one host at a time, the rest queued. A
        // burst of requests then never floods a small server's listen backlog.
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 8L);
        // Started last, when `multi` is set up and every member is constructed, because Run() uses
        // them at once.
        thread = std::thread([this] { Run(); });
    }
    ~Worker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        // Ends the worker's current poll, or makes its next one return at once, so the join need
        // not sit out the 100 ms wait.
        curl_multi_wakeup(multi);
        thread.join();
        // After the join this thread may touch `running`. Easy handles leave the multi handle
        // before either is cleaned up.
        for (auto& t : running) {
            curl_multi_remove_handle(multi, t->easy);
            curl_easy_cleanup(t->easy);
        }
        curl_multi_cleanup(multi);
    }

    static size_t OnBody(char* data, size_t size, size_t n, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t bytes = size * n;
        // Tested before appending, so `body` never grows past the limit: with a limit of 100 and
        // 90 bytes held, a chunk of 10 fits and one of 11 ends the transfer.
        if (t->body.size() + bytes > t->maxBody) {
            t->tooLarge = true;
            return 0;  // ends the transfer with a write error
        }
        t->body.append(data, bytes);
        return bytes;
    }
    // curl passes one header line per call without a terminating zero, hence the explicit length.
    // Returning anything but `bytes` would abort the transfer.
    static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t bytes = size * n;
        std::string line(data, bytes);
        // The last status line wins: redirects and "100 Continue" come first.
        if (line.rfind("HTTP/", 0) == 0) t->statusLine = Trim(line);
        return bytes;
    }

    void Start(std::unique_ptr<Transfer> t) {
        CURL* e = curl_easy_init();
        t->easy = e;
        t->maxBody = limits.maxBodyBytes;
        curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
        // Keeps libcurl from using signals for its timeouts, which would be unsafe with several
        // threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, limits.maxRedirects);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Worker::OnBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Worker::OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_multi_add_handle(multi, e);
        // Moving the unique_ptr leaves the Transfer where it is, so the pointers given to curl
        // above stay valid.
        running.push_back(std::move(t));
    }

    // Must run before Remove(), since it still reads the easy handle. The code stays 0 if no
    // response arrived. An HTTP error such as 404 is CURLE_OK to curl, so it keeps its body beside
    // the error text; a failed transfer delivers no body.
    void Finish(Transfer& t, CURLcode result) {
        Finished f;
        f.request = t.request;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &f.code);
        if (result == CURLE_OK) {
            f.body = std::move(t.body);
            f.error = HttpErrorText(f.code, t.statusLine);
        } else if (t.tooLarge) {
            f.error = "the reply is larger than " + std::to_string(limits.maxBodyBytes) + " bytes";
        } else {
            f.error = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(result));
        }
        std::lock_guard lock(mutex);
        finished.push_back(std::move(f));
    }

    // Detaches and frees the handle before erasing the Transfer it points into. Returns the next
    // element, so a loop can go on from there.
    std::vector<std::unique_ptr<Transfer>>::iterator Remove(std::vector<std::unique_ptr<Transfer>>::iterator it) {
        curl_multi_remove_handle(multi, (*it)->easy);
        curl_easy_cleanup((*it)->easy);
        return running.erase(it);
    }

    void Run() {
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> fresh;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                // Swapped out under the lock so that Start() runs without it and Get() is not held
                // up by curl.
                fresh.swap(queued);
            }
            for (auto& t : fresh) Start(std::move(t));
            // Abandoned requests: nobody waits for them any more.
            for (auto it = running.begin(); it != running.end();)
                it = (*it)->request.expired() ? Remove(it) : it + 1;
            int active = 0;
            curl_multi_perform(multi, &active);
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                Transfer* t = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
                // Copied now because the message does not survive the removal of its handle below.
                CURLcode result = m->data.result;
                for (auto it = running.begin(); it != running.end(); ++it)
                    if (it->get() == t) {
                        Finish(*t, result);
                        Remove(it);
                        // Remove() has invalidated `it`, so the search must stop here.
                        break;
                    }
            }
            // Replaces Get()'s increments with the real sizes once a round. Transfers that have
            // finished but await Pump() are no longer counted.
            count.store(running.size() + QueuedCount(), std::memory_order_relaxed);
            // Wakes on socket activity, on curl_multi_wakeup or after 100 ms. Dropping a request
            // wakes nothing, so the time limit bounds how long an abandoned one goes unnoticed
            // while idle.
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
    }

    std::size_t QueuedCount() {
        std::lock_guard lock(mutex);
        return queued.size();
    }

    HttpLimits limits;
    CURLM* multi = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::deque<std::unique_ptr<Transfer>> queued;  // guarded by mutex
    std::vector<Finished> finished;                // guarded by mutex
    bool stopping = false;                         // guarded by mutex
    std::vector<std::unique_ptr<Transfer>> running;  // worker thread only
    std::atomic<std::size_t> count{0};
};

CurlWebClient::CurlWebClient(HttpLimits limits) : worker_(std::make_unique<Worker>(limits)) {}
// Defined here, where Worker is complete, as unique_ptr needs to delete it.
CurlWebClient::~CurlWebClient() = default;

std::shared_ptr<WebRequest> CurlWebClient::Get(const std::string& url) {
    auto request = std::make_shared<WebRequest>(url);
    auto t = std::make_unique<Worker::Transfer>();
    t->request = request;
    t->url = url;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->queued.push_back(std::move(t));
    }
    worker_->count.fetch_add(1, std::memory_order_relaxed);
    curl_multi_wakeup(worker_->multi);
    return request;
}

void CurlWebClient::Pump() {
    std::vector<Worker::Finished> done;
    {
        std::lock_guard lock(worker_->mutex);
        // Taken out under the lock and completed without it, so code reached from Complete() can
        // call Get() without deadlock.
        done.swap(worker_->finished);
    }
    for (auto& f : done)
        if (auto r = f.request.lock()) r->Complete(f.code, std::move(f.body), std::move(f.error));
}

std::size_t CurlWebClient::inFlight() const { return worker_->count.load(std::memory_order_relaxed); }

} // namespace tw
