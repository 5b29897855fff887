// The web client against a real HTTP server on 127.0.0.1: replies, redirects, errors,
// transport failures, time limits, abandoned requests and shutting down mid-transfer.
#include "services/http/HttpWebClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/LoopbackServer.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Pumps the client, as the engine does between frames, until the request is done.
bool Await(HttpWebClient& web, const WebRequest& r, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!r.isDone() && std::chrono::steady_clock::now() < end) {
        web.Pump();
        std::this_thread::sleep_for(1ms);
    }
    return r.isDone();
}

void Routes(httplib::Server& s) {
    s.Get("/ok", [](const auto&, auto& res) { res.set_content("hello", "text/plain"); });
    s.Get("/empty", [](const auto&, auto& res) { res.status = 204; });
    s.Get("/moved", [](const auto&, auto& res) { res.set_redirect("/ok", 301); });
    s.Get("/temporary", [](const auto&, auto& res) { res.set_redirect("/ok", 307); });
    s.Get("/missing", [](const auto&, auto& res) {
        res.status = 404;
        res.set_content("no such page", "text/plain");
    });
    s.Get("/broken", [](const auto&, auto& res) { res.status = 500; });
    s.Get("/portal", [](const auto&, auto& res) {
        res.set_content("<html><body>Please log in to the hotel Wi-Fi</body></html>", "text/html");
    });
    // 3u << 20 is 3145728 bytes, three times the body limit set in the transport failure test, so
    // the reply must run into that limit.
    s.Get("/huge", [](const auto&, auto& res) { res.set_content(std::string(3u << 20, 'x'), "text/plain"); });
    // The 300 ms keep a transfer running while a test drops its request or destroys the client,
    // yet end long before Await's default 10 s.
    s.Get("/slow", [](const auto&, auto& res) {
        std::this_thread::sleep_for(300ms);
        res.set_content("late", "text/plain");
    });
}

// Each test gets a fresh fixture and so a server of its own. The client is a local of the test
// body, so it is destroyed before the server it talks to.
class Http : public ::testing::Test {
protected:
    test::LoopbackServer server{Routes};
};

TEST_F(Http, RepliesRedirectsAndErrorStatuses) {
    const struct {
        const char* path;
        long code;
        const char* error;
        const char* body;
    } cases[] = {
        {"/ok", 200, "", "hello"},
        {"/empty", 204, "", ""},
        {"/moved", 200, "", "hello"},
        {"/temporary", 200, "", "hello"},
        {"/missing", 404, "HTTP/1.1 404 Not Found", "no such page"},
        {"/broken", 500, "HTTP/1.1 500 Internal Server Error", ""},
        // A captive portal's page is a good reply: only an error text means "no".
        {"/portal", 200, "", "<html><body>Please log in to the hotel Wi-Fi</body></html>"},
    };
    HttpWebClient web;
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = web.Get(server.Url(c.path));
        ASSERT_TRUE(Await(web, *r));
        EXPECT_EQ(r->responseCode(), c.code);
        EXPECT_EQ(r->error(), c.error);
        EXPECT_EQ(r->text(), c.body);
    }
}

TEST_F(Http, TransportFailuresCarryCurlsMessage) {
    HttpLimits limits;
    limits.maxBodyBytes = 1u << 20;
    HttpWebClient web(limits);

    // A port that nothing listens on: bound, then closed again.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    auto refused = web.Get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
    auto huge = web.Get(server.Url("/huge"));
    auto notHttp = web.Get("file:///etc/passwd");
    ASSERT_TRUE(Await(web, *refused));
    ASSERT_TRUE(Await(web, *huge));
    ASSERT_TRUE(Await(web, *notHttp));
    EXPECT_NE(refused->error().find("Couldn't connect to server"), std::string::npos) << refused->error();
    EXPECT_NE(huge->error().find("larger than 1048576 bytes"), std::string::npos) << huge->error();
    EXPECT_EQ(huge->text(), "");
    EXPECT_FALSE(notHttp->error().empty()) << "only http and https are fetched";
}

TEST_F(Http, AServerThatNeverAnswersEndsAtTheTimeLimit) {
    // Accepts connections (the kernel's backlog does) and never says a word.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 4), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    HttpLimits limits;
    limits.totalTimeoutMs = 300;
    HttpWebClient web(limits);
    auto r = web.Get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
    ASSERT_TRUE(Await(web, *r));
    EXPECT_NE(r->error().find("timed out"), std::string::npos) << r->error();
    close(s);
}

TEST(HttpHostilePeer, GarbageAndCutRepliesEndInAnErrorText) {
    // A raw peer on loopback that answers each connection with bytes that are no HTTP
    // reply, or with a reply cut off in its body.
    const std::string replies[] = {
        "NOT HTTP AT ALL\r\n\r\n",
        std::string(70000, '\x7f'),
        "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nonly this much",
        "HTTP/1.1 99999999999999999999 Huge\r\n\r\n",
    };
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply.substr(0, 30));
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(s, 4), 0);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        std::thread peer([s, &reply] {
            int c = accept(s, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            (void)!recv(c, buf, sizeof buf, 0);
            (void)!send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(c);
        });
        HttpLimits limits;
        limits.totalTimeoutMs = 3000;
        HttpWebClient web(limits);
        auto r = web.Get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
        const bool done = Await(web, *r);
        peer.join();
        close(s);
        ASSERT_TRUE(done);
        EXPECT_FALSE(r->error().empty()) << "a broken reply was taken as a good one";
    }
}

TEST(HttpNoNetwork, AnUnresolvableNameFails) {
    // In a network namespace of its own the child has no network at all, so the name
    // lookup fails without a packet leaving this machine.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        HttpWebClient web;
        auto r = web.Get("http://probe.twirlaxy.invalid/");
        if (!Await(web, *r, 20s)) _exit(2);
        _exit(r->error().find("resolve") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot make a network namespace here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the lookup did not fail with a resolve error";
}

TEST_F(Http, AnAbandonedRequestIsDroppedAndQuittingNeverWaits) {
    HttpWebClient web;
    std::weak_ptr<WebRequest> gone;
    {
        auto r = web.Get(server.Url("/slow"));
        gone = r;
    }
    EXPECT_TRUE(gone.expired());
    auto kept = web.Get(server.Url("/slow"));
    ASSERT_TRUE(Await(web, *kept));
    EXPECT_EQ(kept->text(), "late");
    for (int i = 0; i < 200 && web.inFlight() > 0; ++i) {
        web.Pump();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(web.inFlight(), 0u);

    // Destroyed with transfers running: it returns without waiting for them.
    auto client = std::make_unique<HttpWebClient>();
    auto a = client->Get(server.Url("/slow")), b = client->Get(server.Url("/slow"));
    client.reset();
    EXPECT_FALSE(a->isDone());
    EXPECT_FALSE(b->isDone());
}

TEST_F(Http, AbandonedRequestsGiveTheirPlaceToOnesThatComeAfter) {
    // Only so many requests run to one host at a time; those dropped while running must
    // free their places, or the host is shut out for good.
    HttpWebClient web;
    {
        std::vector<std::shared_ptr<WebRequest>> dropped;
        for (int i = 0; i < 12; ++i) dropped.push_back(web.Get(server.Url("/slow")));
        std::this_thread::sleep_for(100ms);  // running by now, and far from done
    }
    for (int i = 0; i < 200 && web.inFlight() > 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(web.inFlight(), 0u);
    auto r = web.Get(server.Url("/ok"));
    ASSERT_TRUE(Await(web, *r, 5s));
    EXPECT_EQ(r->text(), "hello");
}

}  // namespace
}  // namespace tw
