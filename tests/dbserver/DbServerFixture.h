/*
 * Runs a server for one test and gives the test two ways to reach it: blocking requests, each on a
 * new connection, and an event stream read in the background. SetUp only picks a folder, so a test
 * must call StartServer or StartWith before any request, because Client takes the port from the
 * running server. The server's clock and log callbacks reach back into the fixture, which ties
 * their lifetimes together. EventReader's thread cuts the incoming bytes into events and queues
 * them under a mutex, while the test waits in Next or WaitEnded.
 */
#pragma once
// A LAN database server on 127.0.0.1 at a free port, on a fresh data folder, with a clock
// the test moves, and the calls a client makes to it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "dbserver/DbServer.h"

namespace tw::test {

// Returns a path where nothing exists: leftovers are removed and the folder is not created. A test
// can therefore check for the folder to see whether a start touched the disk.
inline std::filesystem::path FreshFolder(const std::string& name) {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("twdb-" + name + "-" + std::to_string(rd()));
    std::filesystem::remove_all(dir);
    return dir;
}

struct Account {
    std::string uid, idToken, refreshToken;
};

class DbServerTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = FreshFolder("server"); }
    void TearDown() override {
        // The server goes first because its callbacks capture this fixture. logMutex_ and log_ are
        // declared after server_, so plain member destruction would end them while the server
        // still existed.
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    DbServerOptions Options(const std::string& rules = {}) {
        DbServerOptions o;
        o.dataDir = dir_;
        o.rulesJson = rules;
        // Keep this short: EventReader notices that it should quit only when bytes arrive, so on a
        // quiet stream the keep-alives let its destructor finish soon.
        o.keepAlive = std::chrono::milliseconds(50);
        o.clock = [this] { return now_.load(); };
        o.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
        return o;
    }
    void StartServer(const std::string& rules = {}) { StartWith(Options(rules)); }
    // ASSERT_* needs a function returning void, so this helper reports a failed start through the
    // test framework and not through a return value.
    void StartWith(DbServerOptions options) {
        server_ = std::make_unique<DbServer>(std::move(options));
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        ASSERT_GT(server_->port(), 0);
    }

    httplib::Client Client() const {
        httplib::Client c("127.0.0.1", server_->port());
        c.set_read_timeout(5, 0);
        return c;
    }
    // "/a.json" with token "t" becomes "/a.json?auth=t", and "/a.json?print=silent" becomes
    // "/a.json?print=silent&auth=t". The token is not escaped, so it must already be fit for a
    // query.
    static std::string Q(const std::string& path, const std::string& token) {
        return token.empty() ? path : path + (path.find('?') == std::string::npos ? "?" : "&") + "auth=" + token;
    }
    httplib::Result Put(const std::string& path, const std::string& body, const std::string& token = {}) {
        return Client().Put(Q(path, token).c_str(), body, "application/json");
    }
    httplib::Result Patch(const std::string& path, const std::string& body, const std::string& token = {}) {
        return Client().Patch(Q(path, token).c_str(), body, "application/json");
    }
    httplib::Result Get(const std::string& path, const std::string& token = {}) {
        return Client().Get(Q(path, token).c_str());
    }

    Account SignUp() {
        auto res = Client().Post("/v1/accounts:signUp?key=k", R"({"returnSecureToken":true})", "application/json");
        Account a;
        if (!res || res->status != 200) {
            // ASSERT_* cannot be used in a function that returns a value, so the failure is
            // recorded and the caller gets an Account with empty fields.
            ADD_FAILURE() << "sign-up failed";
            return a;
        }
        const auto body = nlohmann::json::parse(res->body);
        a.uid = body["localId"];
        a.idToken = body["idToken"];
        a.refreshToken = body["refreshToken"];
        return a;
    }

    static nlohmann::json Record(const std::string& uid, const std::string& name = "Ann", int spinner = 3,
                                 long long spins = -120) {
        return {{"n", name}, {"f", spinner}, {"s", spins}, {"i", uid}};
    }

    std::filesystem::path dir_;
    std::atomic<std::int64_t> now_{1'700'000'000'000};
    std::unique_ptr<DbServer> server_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

// Reads an event stream on a thread of its own and hands over whole events.
class EventReader {
public:
    struct Event {
        std::string name;
        nlohmann::json data;
    };

    // `extra`: headers sent besides Accept (an Origin, say).
    EventReader(int port, const std::string& target, httplib::Headers extra = {}) {
        extra.emplace("Accept", "text/event-stream");
        // Started in the constructor's body, when all members exist. thread_ is declared first, so
        // starting it in an initialiser could let it use mutex_ and buffer_ before they are built.
        thread_ = std::thread([this, port, target, extra] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(5, 0);
            auto res = c.Get(
                target.c_str(), extra,
                [this](const httplib::Response& r) {
                    std::lock_guard lock(mutex_);
                    status_ = r.status;
                    headers_ = r.headers;
                    return true;
                },
                [this](const char* data, std::size_t length) {
                    std::lock_guard lock(mutex_);
                    buffer_.append(data, length);
                    // Chunks need not match events: "event: put\nda" stays in the buffer until
                    // "ta: 1\n\n" completes it, and one chunk may also complete several events.
                    for (auto end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
                        Parse(buffer_.substr(0, end));
                        buffer_.erase(0, end + 2);
                    }
                    cv_.notify_all();
                    // Returning false makes httplib give up the request, which is how the
                    // destructor ends an open stream.
                    return !quit_;
                });
            std::lock_guard lock(mutex_);
            ended_ = true;
            endedAt_ = std::chrono::steady_clock::now();
            cv_.notify_all();
        });
    }
    ~EventReader() {
        {
            // The lock must be released before join, since the reader thread takes the same mutex
            // to finish.
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        thread_.join();
    }

    // The next event other than keep-alive (unless asked for), or an event named "none".
    Event Next(bool keepAlives = false, std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
        std::unique_lock lock(mutex_);
        // The deadline is fixed once, so skipped keep-alives do not extend the wait. Starting a
        // new 3000 ms wait after each one might never end.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            while (!events_.empty()) {
                Event e = std::move(events_.front());
                events_.pop_front();
                if (keepAlives || e.name != "keep-alive") return e;
            }
            // Events queued before the stream ended are still handed out; "none" comes only when
            // the queue is empty and the stream has ended or time is up.
            if (ended_ || !cv_.wait_until(lock, deadline, [&] { return !events_.empty() || ended_; })) {
                if (events_.empty()) return {"none", nullptr};
            }
        }
    }
    // Whether the stream ended within `wait`, and when.
    bool WaitEnded(std::chrono::milliseconds wait, std::chrono::steady_clock::time_point* at = nullptr) {
        std::unique_lock lock(mutex_);
        const bool ended = cv_.wait_for(lock, wait, [&] { return ended_; });
        // Holds a real time only when the result is true; before the end it is the clock's default
        // time point.
        if (at) *at = endedAt_;
        return ended;
    }
    int status() {
        std::lock_guard lock(mutex_);
        return status_;
    }
    // The reply's headers, once its status has come.
    httplib::Headers headers() {
        std::lock_guard lock(mutex_);
        return headers_;
    }

private:
    // The caller must hold mutex_. Of several data lines in one block, the last one wins.
    void Parse(const std::string& block) {
        Event e;
        std::size_t start = 0;
        while (start < block.size()) {
            auto end = block.find('\n', start);
            // The block was cut before its blank line, so its last line has no newline to find.
            if (end == std::string::npos) end = block.size();
            const std::string line = block.substr(start, end - start);
            if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
            if (line.rfind("data: ", 0) == 0) e.data = nlohmann::json::parse(line.substr(6));
            start = end + 1;
        }
        events_.push_back(std::move(e));
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string buffer_;
    std::deque<Event> events_;
    bool quit_ = false;
    bool ended_ = false;
    int status_ = 0;
    httplib::Headers headers_;
    std::chrono::steady_clock::time_point endedAt_;
};

}  // namespace tw::test
