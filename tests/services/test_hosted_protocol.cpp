// The hosted database's protocol over an HTTP transport kept in memory: no socket and no
// thread, so each request the client makes is seen whole and answered by the test, in
// order. What it shows: the sign-in comes first and the write then carries its token, and
// a sign-in reply the client cannot use reads as a clear error, free of the key.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/db/HostedDatabase.h"
#include "services/http/HttpTransport.h"
#include "test_hosted_database_support.h"

namespace tw {
namespace {

// Runs everything on the test's thread: tasks when Run() is called, replies when the test
// gives them. Tasks posted for later are left alone (the client's backoff and its look at
// its streams), so only what the test answers moves the client on.
class MemoryTransport final : public HttpTransport {
public:
    struct Call {
        const void* session = nullptr;
        HttpSession::Id id = 0;
        HttpRequest request;
        HttpSession::Done done;
        bool stream = false;
    };

    std::unique_ptr<HttpSession> OpenSession() override { return std::make_unique<Session>(state_); }

    // Runs the tasks that are due until none is.
    void Run() {
        auto& tasks = state_->tasks;
        while (!tasks.empty() && tasks.begin()->first <= HttpSession::Clock::now()) {
            auto task = std::move(tasks.begin()->second.run);
            tasks.erase(tasks.begin());
            task();
        }
    }

    // The requests sent and not answered yet, oldest first.
    const std::deque<Call>& open() const { return state_->open; }

    // Answers the oldest request, then runs what that makes due.
    void Reply(long status, std::string body, std::string error = {}) {
        ASSERT_FALSE(state_->open.empty()) << "no request to answer";
        Call call = std::move(state_->open.front());
        state_->open.pop_front();
        HttpResponse reply;
        reply.status = error.empty() ? status : 0;
        reply.statusLine = "HTTP/1.1 " + std::to_string(status);
        reply.body = error.empty() ? std::move(body) : std::string();
        reply.error = std::move(error);
        call.done(std::move(reply));
        Run();
    }

private:
    struct Task {
        const void* session;
        std::function<void()> run;
    };
    struct State {
        HttpSession::Id nextId = 1;
        std::deque<Call> open;
        std::multimap<HttpSession::Clock::time_point, Task> tasks;
    };

    class Session final : public HttpSession {
    public:
        explicit Session(std::shared_ptr<State> state) : state_(std::move(state)) {}
        ~Session() override {
            std::erase_if(state_->tasks, [this](const auto& t) { return t.second.session == this; });
            std::erase_if(state_->open, [this](const Call& c) { return c.session == this; });
        }
        Id Send(HttpRequest request, Done done) override { return Add(std::move(request), std::move(done), false); }
        Id Stream(HttpRequest request, Chunk, Done done) override {
            return Add(std::move(request), std::move(done), true);
        }
        void Cancel(Id id) override {
            std::erase_if(state_->open, [id](const Call& c) { return c.id == id; });
        }
        void Post(std::function<void()> task, Clock::time_point at) override {
            state_->tasks.emplace(at, Task{this, std::move(task)});
        }
        std::size_t inFlight() const override { return state_->open.size(); }

    private:
        Id Add(HttpRequest request, Done done, bool stream) {
            const Id id = state_->nextId++;
            state_->open.push_back(Call{this, id, std::move(request), std::move(done), stream});
            return id;
        }
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct Lines {
    std::vector<std::string> all;
    LogSink Sink() {
        return [this](const std::string& line) { all.push_back(line); };
    }
    std::string Joined() const {
        std::string out;
        for (const auto& l : all) out += l + "\n";
        return out;
    }
};

class HostedProtocol : public ::testing::Test {
protected:
    HostedDatabaseOptions Options() {
        HostedDatabaseOptions o = test::QuickOptions("https://db.example");
        o.identityUrl = "https://id.example";
        o.tokenUrl = "https://token.example";
        o.apiKey = "key-123456";
        o.transport = transport;
        return o;
    }

    std::shared_ptr<MemoryTransport> transport = std::make_shared<MemoryTransport>();
    Lines log;
};

TEST_F(HostedProtocol, TheSignInComesFirstAndTheWriteCarriesItsToken) {
    HostedDatabase db(Options(), log.Sink());
    db.RootReference().Child("users/me").SetRawJsonValue(R"({"s":3})");
    transport->Run();

    ASSERT_EQ(transport->open().size(), 1u) << "the write waits for the account";
    const HttpRequest& signUp = transport->open().front().request;
    EXPECT_EQ(signUp.method, "POST");
    EXPECT_EQ(signUp.url, "https://id.example/v1/accounts:signUp?key=key-123456");
    EXPECT_EQ(signUp.body, R"({"returnSecureToken":true})");
    EXPECT_EQ(signUp.headers, std::vector<std::string>{"Content-Type: application/json"});
    transport->Reply(
        200, R"({"idToken":"id-token-abcdef","refreshToken":"refresh-abcdef","expiresIn":"3600","localId":"uid-7"})");

    ASSERT_EQ(transport->open().size(), 1u);
    const HttpRequest& write = transport->open().front().request;
    EXPECT_EQ(write.method, "PUT");
    EXPECT_EQ(write.url, "https://db.example/users/me.json?auth=id-token-abcdef");
    EXPECT_EQ(write.body, R"({"s":3})");
    transport->Reply(200, "{}");

    db.Pump();
    EXPECT_EQ(db.accountId(), "uid-7");
    EXPECT_EQ(log.all, (std::vector<std::string>{"database: signed in as a new player, uid-7",
                                                 "database: wrote users/me (HTTP 200)"}));
    EXPECT_TRUE(transport->open().empty());
}

TEST_F(HostedProtocol, ASignInReplyThatCannotBeUsedIsAClearErrorWithoutTheKey) {
    const struct {
        const char* name;
        long status;
        const char* body;
        const char* transportError;
        const char* error;
    } cases[] = {
        {"not JSON", 200, "<html>sign in to the Wi-Fi</html>", "", "sign-in failed: the reply is not a JSON object"},
        {"JSON, not an object", 200, R"(["idToken"])", "", "sign-in failed: the reply is not a JSON object"},
        {"no user id", 200, R"({"idToken":"id-token-abcdef"})", "",
         "sign-in failed: the reply has no id token or user id"},
        {"no id token", 200, R"({"localId":"uid-7","idToken":7})", "",
         "sign-in failed: the reply has no id token or user id"},
        {"refused", 400, R"({"error":{"code":400,"message":"API key not valid"}})", "",
         "sign-in failed: HTTP 400: API key not valid"},
        {"a failure naming the URL", 0, "",
         "Connection to https://id.example/v1/accounts:signUp?key=key-123456 timed out after 3001 milliseconds",
         "sign-in failed: Connection to https://id.example/v1/accounts:signUp?key=… timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.all.clear();
        HostedDatabase db(Options(), log.Sink());
        test::Recorder r;
        auto sub = test::Leaderboard(db, r);
        db.RootReference().Child("users/me").SetRawJsonValue("1");
        transport->Run();
        ASSERT_EQ(transport->open().size(), 1u);
        transport->Reply(c.status, c.body, c.transportError);

        db.Pump();
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.firstError(), c.error);
        // Logged once for the account and once for the query that waited for it.
        const std::string line = std::string("database: ") + c.error;
        EXPECT_EQ(log.all, (std::vector<std::string>{line, line}));
        EXPECT_TRUE(transport->open().empty()) << "nothing is sent without an account";
        EXPECT_EQ(log.Joined().find("key-123456"), std::string::npos) << log.Joined();
    }
}

}  // namespace
}  // namespace tw
