// The hosted database client against a scripted server on 127.0.0.1: the event stream
// (ordering done here, put and patch at paths, keep-alives, chunks cut anywhere), the
// errors the game sees, reconnecting after drops and bad events, redirects, the order of
// writes and streams, anonymous sign-in with its account file, and the log kept free of
// secrets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include "services/db/EventStream.h"
#include "services/db/HostedDatabase.h"
#include "support/LoopbackServer.h"
#include "test_hosted_database_support.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using test::PumpFor;
using test::PumpUntil;
using test::QuickOptions;
using test::Recorder;

// The data is pasted in as JSON text, not quoted here, so a caller passes null, -100 or {"s":-2}
// as the server would write it. The empty line at the end is what completes the event; a test that
// wants an unfinished event writes its own chunk.
std::string Put(const std::string& path, const std::string& data) {
    return "event: put\ndata: {\"path\":\"" + path + "\",\"data\":" + data + "}\n\n";
}
// Same envelope as Put, but the members of data are set one by one beneath path and the rest of
// the stored value stays. One test passes an array here on purpose, to see the client reject it.
std::string Patch(const std::string& path, const std::string& data) {
    return "event: patch\ndata: {\"path\":\"" + path + "\",\"data\":" + data + "}\n\n";
}
// Has null instead of a path and data object, so the client must recognise it by its event name
// before it looks for a path.
const std::string kKeepAlive = "event: keep-alive\ndata: null\n\n";

// A server that speaks the database's REST protocol from scripts. Each stream request
// takes the next script (the last one repeats): its chunks are sent, then it holds the
// stream open (sending whatever Push() adds), ends it cleanly, or cuts it off.
class FakeDb {
public:
    // With status 200 the chunks are sent one by one and end says what follows them. With another
    // status chunks and end are ignored and only body is sent.
    struct Script {
        enum class End { Hold, Close, Cut };
        // Not explicit, so the case tables below can write a script as nested braces: {{first},
        // End::Close} is one chunk and a clean end, and {{first}} holds the stream open.
        Script(std::vector<std::string> c = {}, End e = End::Hold) : chunks(std::move(c)), end(e) {}
        // No stream: this status and body.
        static Script Refused(int status, std::string body) {
            Script s;
            s.status = status;
            s.body = std::move(body);
            return s;
        }
        std::vector<std::string> chunks;
        End end = End::Hold;
        int status = 200;
        std::string body;
    };
    // path is the request's path alone, while target is the raw request target with its query
    // string. Tests that check orderBy, limitToFirst or auth have to look at target.
    struct Seen {
        std::string method, path, target, body;
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // The default is an empty database whose stream stays open. Set this before a client connects,
    // because Stream reads it on a server thread while tests assign it without a lock. It must
    // hold at least one script, since Stream caps its index at size() - 1.
    std::vector<Script> scripts{Script{{Put("/", "null")}}};
    // The handlers run on the server's threads after Record has released mutex_, so one that
    // sleeps holds up its own request without blocking seen() or Push(). What a handler shares
    // with the test has to be atomic or locked.
    Handler onPut = [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); };
    // The sign-up reply spells its fields in camel case and the token reply below in snake case,
    // with user_id in place of localId. The client has to read both forms, and the lifetime
    // arrives as a string in each.
    Handler onSignUp = [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            R"({"idToken":"id-token-one","refreshToken":"refresh-token-one","expiresIn":"3600","localId":"uid-one"})",
            "application/json");
    };
    // Hands out a second pair of tokens for the same uid, so a test can tell from the auth
    // parameter whether a request was made before or after a refresh.
    Handler onToken = [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            R"({"id_token":"id-token-two","refresh_token":"refresh-token-two","expires_in":"3600","user_id":"uid-one"})",
            "application/json");
    };

    FakeDb() = default;
    // This body runs before any member is destroyed, so a held stream can still use mutex_ and cv_
    // to notice stopping_ and return. Otherwise it would go on waiting in rounds of 50 ms while
    // the server tries to stop.
    ~FakeDb() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    int port() const { return server_.port(); }

    // Reaches every stream that is open and holding at this moment. A stream opened later starts
    // its cursor past this chunk and never sends it, so tests wait for a first event before they
    // push.
    void Push(const std::string& chunk) {
        {
            std::lock_guard lock(mutex_);
            pushed_.push_back(chunk);
        }
        cv_.notify_all();
    }
    // Returns a copy, because server threads may append to seen_ as soon as the lock is released.
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Takes no lock of its own: the seen() it calls does that, and mutex_ is not recursive, so
    // locking here as well would deadlock.
    std::vector<Seen> seen(const std::string& method) const {
        std::vector<Seen> out;
        for (auto& s : seen())
            if (s.method == method) out.push_back(s);
        return out;
    }
    // Counts GET requests, including those answered with a refusal, since Stream records a request
    // before it looks at the script's status. That makes it a count of attempts, which the tests
    // on retries depend on.
    int streams() const { return static_cast<int>(seen("GET").size()); }

private:
    // The progress of one stream between calls of its content provider: next indexes the script's
    // chunks and cursor indexes pushed_. Each stream has its own, so several open streams each
    // send every pushed chunk once.
    struct Connection {
        Script script;
        std::size_t next = 0;
        std::size_t cursor = 0;
    };

    void Record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        seen_.push_back(Seen{req.method, req.path, req.target, req.body});
    }

    // Database and sign-in endpoints share one server, so seen() gives their order relative to
    // each other. The GET route does not call Record, because Stream must count and record under a
    // single lock.
    void Routes(httplib::Server& s) {
        s.Get(R"(/.*\.json)", [this](const httplib::Request& req, httplib::Response& res) { Stream(req, res); });
        s.Put(R"(/.*\.json)", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            onPut(req, res);
        });
        s.Post("/v1/accounts:signUp", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            onSignUp(req, res);
        });
        s.Post("/v1/token", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            onToken(req, res);
        });
    }

    void Stream(const httplib::Request& req, httplib::Response& res) {
        auto c = std::make_shared<Connection>();
        {
            std::lock_guard lock(mutex_);
            // The number of earlier GETs picks the script, capped at the last one. With two
            // scripts the first request gets index 0, the second 1, and a sixth min(5, 1) = 1.
            // Counting and appending under the same lock keeps two simultaneous requests from
            // taking the same script.
            int n = 0;
            for (auto& s : seen_) n += s.method == "GET" ? 1 : 0;
            c->script = scripts[std::min<std::size_t>(static_cast<std::size_t>(n), scripts.size() - 1)];
            // Start after everything pushed so far; a reopened stream gets its script again and
            // not the old pushes.
            c->cursor = pushed_.size();
            seen_.push_back(Seen{req.method, req.path, req.target, req.body});
        }
        if (c->script.status != 200) {
            res.status = c->script.status;
            res.set_content(c->script.body, "application/json");
            return;
        }
        // httplib calls this provider again and again until it reports done or returns false. The
        // lambda holds c by shared_ptr because Stream has returned by the time it runs.
        res.set_chunked_content_provider("text/event-stream", [this, c](std::size_t, httplib::DataSink& sink) {
            if (c->next < c->script.chunks.size()) {
                // One chunk per call, so each is written separately and the cuts chosen by a test
                // are kept as separate writes.
                const std::string& chunk = c->script.chunks[c->next++];
                return sink.write(chunk.data(), chunk.size());
            }
            switch (c->script.end) {
            // done() ends the chunked body properly, so the client sees a finished reply.
            // Returning false, as Cut does, drops the connection without that ending, which the
            // client sees as a broken transfer.
            case Script::End::Close: sink.done(); return true;
            case Script::End::Cut: return false;
            case Script::End::Hold: break;
            }
            std::vector<std::string> out;
            {
                // Wait for a push or for shutdown. When the 50 ms pass with neither, out stays
                // empty, the provider returns true, and httplib calls it again.
                std::unique_lock lock(mutex_);
                cv_.wait_for(lock, 50ms, [&] { return stopping_ || pushed_.size() > c->cursor; });
                // The new chunks are copied out under the lock and written after it is released,
                // so a client that reads slowly cannot block Record, Push or the other streams.
                if (stopping_) return false;
                while (c->cursor < pushed_.size()) out.push_back(pushed_[c->cursor++]);
            }
            for (auto& chunk : out)
                if (!sink.write(chunk.data(), chunk.size())) return false;
            return true;
        });
    }

    // Guards stopping_, pushed_ and seen_. It is mutable so that the const seen() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<std::string> pushed_;
    std::vector<Seen> seen_;
    // Being declared last also makes it the last to be constructed, so the mutex, the lists and
    // the handlers exist before the first request can come in.
    test::LoopbackServer server_{[this](httplib::Server& s) { Routes(s); }};  // last: stops first
};

// A loopback port that nothing listens on: bound, then closed again.
// A loopback port that refuses connections: bound but never listening, and held so that
// no other test's server (httplib shares ports through SO_REUSEPORT) can take it meanwhile.
struct RefusingPort {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    RefusingPort() {
        // The zeroed address leaves the port at 0, which asks the kernel for any free one;
        // getsockname then tells which it picked.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RefusingPort() { Release(); }
    // Called early by a test that wants to open a real server on the port, and again by the
    // destructor. Setting fd to -1 keeps the second call from closing a descriptor that may by
    // then belong to something else.
    void Release() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

struct Logged {
    std::vector<std::string> lines;
    // The returned function keeps a pointer to this object, so a Logged must outlive the database
    // that uses it and stay where it is; the tests declare it first. lines has no lock, so this
    // relies on the sink being called on the thread that reads it.
    HostedDatabase::Log Sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    bool Has(const std::string& text) const {
        for (auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string All() const {
        std::string out;
        for (auto& l : lines) out += l + "\n";
        return out;
    }
};

// --- the event stream parser ---------------------------------------------------------

TEST(EventStreamParser, EventsComeWholeWhereverTheChunksAreCut) {
    // Mixes the three line endings (CRLF, LF and a lone CR), a comment, fields to be ignored, and
    // colons with and without a space after them. Two data lines of one event are joined by a
    // newline, and an event without a name comes out as "message".
    const std::string stream =
        "event: put\r\ndata: {\"path\":\"/\",\r\ndata: \"data\":1}\r\n\r\n"
        ": a comment\n"
        "id: 7\nretry: 100\nevent:keep-alive\ndata:null\n\n"
        "event: cancel\rdata: \"bye\"\r\r"
        "data: unnamed\n\n";
    const std::vector<StreamEvent> expected = {{"put", "{\"path\":\"/\",\n\"data\":1}"},
                                               {"keep-alive", "null"},
                                               {"cancel", "\"bye\""},
                                               {"message", "unnamed"}};
    // The first step feeds the stream in one piece. A step of 1 also cuts between the CR and LF of
    // one line end, which must not count as two ends, as that would finish the event early.
    for (std::size_t step : {stream.size(), std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7)}) {
        SCOPED_TRACE("chunks of " + std::to_string(step));
        EventStreamParser parser;
        std::vector<StreamEvent> events;
        for (std::size_t at = 0; at < stream.size(); at += step)
            ASSERT_TRUE(parser.Feed(std::string_view(stream).substr(at, step), events));
        ASSERT_EQ(events.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(events[i].type, expected[i].type) << i;
            EXPECT_EQ(events[i].data, expected[i].data) << i;
        }
    }
}

TEST(EventStreamParser, AnEventOverTheLimitFailsTheStream) {
    // With a limit of 64 the first line of 40 characters fits. A second one brings the event's
    // data to at least 80, so the limit has to be on the event and not on the line.
    EventStreamParser parser(64);
    std::vector<StreamEvent> events;
    EXPECT_TRUE(parser.Feed("data: " + std::string(40, 'x') + "\n", events));
    EXPECT_FALSE(parser.Feed("data: " + std::string(40, 'y') + "\n", events)) << "two lines of one event add up";
    EXPECT_FALSE(parser.Feed("\n", events)) << "a failed parser stays failed";
    // Reset starts the parser over. The 100 bytes that follow contain no newline, yet they exceed
    // 64 by themselves, so input that never ends a line cannot make the buffer grow without bound.
    parser.Reset();
    EXPECT_FALSE(parser.Feed(std::string(100, 'z'), events)) << "a line without its end counts too";
    EXPECT_TRUE(events.empty());
}

// --- values ---------------------------------------------------------------------------

TEST(HostedDatabase, TheStreamKeepsAnOrderedCopyOfTheQuery) {
    // keys is the expected order of the children. An empty json means that only the keys are
    // compared.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> keys;
        std::string json;
    };
    // x has no s and sorts before every number, then c with -9. The other four tie at -5 and go by
    // key: integer keys first and by value, so 9 comes before 10, then a and b.
    const std::string users = R"({"b":{"s":-5},"a":{"s":-5},"c":{"s":-9},"10":{"s":-5},"9":{"s":-5},"x":{"n":"no s"}})";
    // In the second case a moves to -100 and passes 9 and 10 but not x, which has no value, and c
    // is removed by null. In the patch case "a/s" changes one field and leaves n alone, c is added
    // and b goes, which leaves a at -4 before c at -3.
    const Case cases[] = {
        {"the server's member order does not count; ties go by key, integer keys first",
         {Put("/", users)},
         {"x", "c", "9", "10", "a", "b"},
         ""},
        {"a put at a child's path moves it",
         {Put("/", users), Put("/a/s", "-100"), Put("/c", "null")},
         {"x", "a", "9", "10", "b"},
         ""},
        {"a patch sets each member, a member's key may be a path",
         {Put("/", R"({"a":{"s":-1,"n":"A"},"b":{"s":-2}})"), Patch("/", R"({"c":{"s":-3},"a/s":-4,"b":null})")},
         {"a", "c"},
         R"({"a":{"n":"A","s":-4},"c":{"s":-3}})"},
        {"a patch below the root",
         {Put("/", R"({"a":{"s":-1}})"), Patch("/a", R"({"n":"A","f":3.0})")},
         {"a"},
         R"({"a":{"f":3,"n":"A","s":-1}})"},
        {"keep-alives and chunks cut mid-line change nothing",
         {"event: p", "ut\r\ndata: {\"path\":\"/\",\"da", "ta\":{\"a\":{\"s\":-1}}}\r", "\n\r\n", kKeepAlive,
          ": hi\n\n", Put("/b", R"({"s":-2})")},
         {"b", "a"},
         ""},
        {"an array is an object keyed by index",
         {Put("/", R"([{"s":-1},{"s":-2}])")},
         {"1", "0"},
         R"({"0":{"s":-1},"1":{"s":-2}})"},
        {"everything removed is null", {Put("/", users), Put("/", "null")}, {}, "null"},
        {"a plain value at the query's path", {Put("/", "12.5")}, {}, "12.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDb fake;
        fake.scripts = {FakeDb::Script{c.chunks}};
        Logged log;
        HostedDatabase db(QuickOptions(fake.Url()), log.Sink());
        Recorder r;
        auto sub = test::Leaderboard(db, r);
        // Pumping may deliver values from between the chunks, so the wait is for the final state
        // and not for the first event.
        ASSERT_TRUE(PumpUntil(db, [&] { return r.keys() == c.keys && (c.json.empty() || r.value() == c.json); }))
            << r.value() << "\n"
            << log.All();
        // Without these two checks a chunk that was wrongly rejected could go unnoticed: the
        // client would reconnect, get the same script again and might still arrive at the expected
        // value.
        EXPECT_EQ(r.errors(), 0) << r.firstError();
        EXPECT_EQ(fake.streams(), 1) << log.All();
    }
}

TEST(HostedDatabase, LimitAndWholeNumbersAreAppliedHere) {
    FakeDb fake;
    // The server sends three children although the query asks for two. The client has to cut the
    // result itself, keeping c at -3 and b at -2.
    fake.scripts = {FakeDb::Script{{Put("/", R"({"a":{"s":-1},"b":{"s":-2.0},"c":{"s":-3}})")}}};
    HostedDatabase db(QuickOptions(fake.Url()), {});
    Recorder r;
    auto sub = db.RootReference().Child("users").OrderByChild("s").LimitToFirst(2).ValueChanged(r.Sink());
    ASSERT_TRUE(PumpUntil(db, [&] { return r.keys() == std::vector<std::string>{"c", "b"}; })) << r.value();
    // -2.0 was sent with a fraction part, yet it is a whole number and has to come out as an
    // Integer.
    EXPECT_EQ(r.lastSnapshot()->Child("b/s").type(), DataSnapshot::Type::Integer);
    // Removing c brings a back into the result although the server does not send it again. The
    // client therefore has to keep children beyond the limit, and not just the two it delivers.
    fake.Push(Put("/c", "null"));
    ASSERT_TRUE(PumpUntil(db, [&] { return r.keys() == std::vector<std::string>{"b", "a"}; })) << r.value();
    const auto target = fake.seen("GET").at(0).target;
    // orderBy is sent as a JSON string, so its quotes are part of the value and appear as %22.
    EXPECT_EQ(target, "/users.json?orderBy=%22s%22&limitToFirst=2");
}

TEST(HostedDatabase, SeveralChangesBetweenPumpsAreOneEventAndRepeatsAreNone) {
    FakeDb fake;
    HostedDatabase db(QuickOptions(fake.Url()), {});
    Recorder r;
    auto sub = test::Leaderboard(db, r);
    // Waits for the initial null, which also proves that the stream is open; a push made before
    // that would not reach it.
    ASSERT_TRUE(PumpUntil(db, [&] { return !r.events.empty(); }));
    const std::size_t before = r.events.size();
    // Three changes and a put that changes nothing, all sent before the next Pump.
    fake.Push(Put("/a", R"({"s":-1})") + Put("/b", R"({"s":-2})") + Put("/a/s", "-3") + Put("/a/s", "-3"));
    std::this_thread::sleep_for(300ms);  // let all of it arrive before pumping once
    db.Pump();
    // The intermediate states, a at -1 and then a beside b, must not show up as events of their
    // own. One Pump delivers just the latest result.
    ASSERT_EQ(r.events.size(), before + 1);
    EXPECT_EQ(r.value(), R"({"a":{"s":-3},"b":{"s":-2}})");
    // b/s is already -2, so the put leaves the result as it was. The keep-alive must not cause an
    // event either.
    fake.Push(Put("/b/s", "-2") + kKeepAlive);
    PumpFor(db, 200ms);
    EXPECT_EQ(r.events.size(), before + 1) << "an unchanged result is not delivered again";
}

// --- errors the game sees ------------------------------------------------------------

TEST(HostedDatabase, RefusedQueriesAreErrorEventsAndAreNotRetried) {
    struct Case {
        const char* name;
        FakeDb::Script script;
        std::string error;
    };
    // The reason is taken from the reply's "error" member. A body that is not JSON is left out, so
    // only the status remains. A cancel's reason may be a JSON string, shown without its quotes,
    // or bare text, shown as it is.
    const Case cases[] = {
        {"missing index",
         FakeDb::Script::Refused(
             400, R"({"error":"Index not defined, add \".indexOn\": \"s\", for path \"/users\", to the rules"})"),
         R"(users: HTTP 400: Index not defined, add ".indexOn": "s", for path "/users", to the rules)"},
        {"permission denied", FakeDb::Script::Refused(401, R"({"error":"Permission denied"})"),
         "users: HTTP 401: Permission denied"},
        {"forbidden, no JSON", FakeDb::Script::Refused(403, "<html>nope</html>"), "users: HTTP 403"},
        {"cancel", {{Put("/", "null"), "event: cancel\ndata: \"Permission denied\"\n\n"}}, "users: Permission denied"},
        {"cancel with a bare reason", {{"event: cancel\ndata: rules changed\n\n"}}, "users: rules changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDb fake;
        fake.scripts = {c.script};
        Logged log;
        HostedDatabase db(QuickOptions(fake.Url()), log.Sink());
        Recorder r;
        auto sub = test::Leaderboard(db, r);
        ASSERT_TRUE(PumpUntil(db, [&] { return r.errors() > 0; })) << log.All();
        EXPECT_EQ(r.firstError(), c.error);
        PumpFor(db, 200ms);  // many backoff periods
        // streams() counts requests, so a second attempt would show here even if it failed in the
        // same way and was not reported to the game.
        EXPECT_EQ(fake.streams(), 1) << "a refused query was asked again";
        EXPECT_EQ(r.errors(), 1);
    }
}

// What a server says reaches the log and the game as text that cannot drive a terminal:
// no escape sequence, no bell, no line of its own.
TEST(HostedDatabase, AServersTextReachesTheLogWithoutItsControlCharacters) {
    const std::string hostile = R"(\u001b[2J\u001b]0;owned\u0007\nlooks like ours)";
    // Each control character is shown as \x and two hex digits: ESC as \x1B, BEL as \x07, the
    // newline as \x0A. The printable rest of the sequence, such as [2J, stays as it is.
    const std::string shown = R"(\x1B[2J\x1B]0;owned\x07\x0Alooks like ours)";
    struct Case {
        const char* name;
        FakeDb::Script script;
        bool write;  // the reply to a write, else to the query
        std::string expected;
    };
    // The cancel case sends raw bytes that are not JSON. Its ESC is escaped as in the others,
    // while the lone byte 9B is not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {"a refused query", FakeDb::Script::Refused(400, R"({"error":")" + hostile + R"("})"), false,
         "users: HTTP 400: " + shown},
        {"a cancel",
         {{"event: cancel\ndata: \x1b[2Jrules \x9b changed\n\n"}},
         false,
         "users: \\x1B[2Jrules \xEF\xBF\xBD changed"},
        {"a refused write", {}, true, "the write to users/a was refused: HTTP 403: " + shown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDb fake;
        if (c.write) {
            fake.onPut = [&](const httplib::Request&, httplib::Response& res) {
                res.status = 403;
                res.set_content(R"({"error":")" + hostile + R"("})", "application/json");
            };
        } else {
            fake.scripts = {c.script};
        }
        Logged log;
        HostedDatabase db(QuickOptions(fake.Url()), log.Sink());
        Recorder r;
        // Declared outside the branch so that the subscription lives through the pumping below. It
        // stays empty when the case is a write.
        ValueSubscription sub;
        if (c.write) db.RootReference().Child("users/a").SetRawJsonValue("1");
        else sub = test::Leaderboard(db, r);
        ASSERT_TRUE(PumpUntil(db, [&] { return log.Has(c.expected); })) << log.All();
        // A write has no subscription to report to, so its refusal appears in the log alone.
        if (!c.write) {
            EXPECT_EQ(r.firstError(), c.expected);
        }
        for (const auto& line : log.lines) {
            EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        }
    }
}

// curl's messages carry the time an attempt took; the same failure must read the same.
TEST(HostedDatabase, AFailureReadsTheSameHoweverLongTheAttemptTook) {
    // Only " after <number> ms" or "milliseconds" is cut out, and the text on either side is
    // joined again. The unit has to be a whole word, so "after 10 msgs" stays, and so does a time
    // in seconds.
    const std::pair<const char*, const char*> cases[] = {
        {"Failed to connect to 127.0.0.1 port 36767 after 0 ms: Couldn't connect to server",
         "Failed to connect to 127.0.0.1 port 36767: Couldn't connect to server"},
        {"Failed to connect to 127.0.0.1 port 36767 after 2 ms: Couldn't connect to server",
         "Failed to connect to 127.0.0.1 port 36767: Couldn't connect to server"},
        {"Connection timed out after 3001 milliseconds", "Connection timed out"},
        {"Operation timed out after 5000 milliseconds with 0 bytes received",
         "Operation timed out with 0 bytes received"},
        {"Resolving timed out after 12 ms", "Resolving timed out"},
        // Nothing else is touched.
        {"the reply is too large", "the reply is too large"},
        {"retry after a while", "retry after a while"},
        {"after 5 s", "after 5 s"},
        {"came after 10 msgs", "came after 10 msgs"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(WithoutElapsedTime(in), out) << in;
}

TEST(HostedDatabase, UnreachableAtFirstIsAnErrorThenTheValueOnceItConnects) {
    RefusingPort refusing;
    const int port = refusing.port;
    Logged log;
    HostedDatabase db(QuickOptions("http://127.0.0.1:" + std::to_string(port)), log.Sink());
    Recorder r;
    auto sub = test::Leaderboard(db, r);
    ASSERT_TRUE(PumpUntil(db, [&] { return r.errors() > 0; }));
    // rfind with position 0 can match only at the start, so this asks whether the error begins
    // with the query's path.
    EXPECT_EQ(r.firstError().rfind("users: ", 0), 0u) << r.firstError();
    // The first letter is left out so that both "Connect" and "connect" match.
    EXPECT_NE(r.firstError().find("onnect"), std::string::npos) << r.firstError();
    PumpFor(db, 100ms);
    EXPECT_EQ(r.errors(), 1) << "the same failure again is no news";

    // The server comes up on that port: the retries find it.
    httplib::Server server;
    // This server ends its stream right after the put. The client may reconnect many times
    // meanwhile, but the value it received stays in place.
    server.Get("/users.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [](std::size_t, httplib::DataSink& sink) {
            const std::string put = Put("/", R"({"a":{"s":-1}})");
            sink.write(put.data(), put.size());
            sink.done();
            return true;
        });
    });
    // The port has to be given up before the server can bind to it. From then on the retries of
    // the client can get through.
    refusing.Release();
    ASSERT_TRUE(server.bind_to_port("127.0.0.1", port));
    std::thread listening([&] { server.listen_after_bind(); });
    // The result is stored and checked only after the join. Leaving the test here with the thread
    // still joinable would end the whole program.
    const bool came = PumpUntil(db, [&] { return r.value() == R"({"a":{"s":-1}})"; });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
    // The loop above waits until the server runs, since a stop() before that would have nothing to
    // stop and the join would never return.
    server.stop();
    listening.join();
    EXPECT_TRUE(came) << log.All();
}

TEST(HostedDatabase, APeerThatNeverAnswersIsAnErrorAfterTheIdleTime) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The socket listens but nothing calls accept. The kernel still completes the connection, so
    // connecting succeeds and only the idle time can reveal that no answer comes.
    ASSERT_EQ(listen(s, 8), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    auto options = QuickOptions("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    options.streamIdle = 300ms;
    HostedDatabase db(options, {});
    Recorder r;
    auto sub = test::Leaderboard(db, r);
    // An EXPECT and not an ASSERT, so that the socket is closed even when no error arrives.
    EXPECT_TRUE(PumpUntil(db, [&] { return r.errors() > 0; }));
    EXPECT_EQ(r.firstError(), "users: nothing received for 300 ms");
    close(s);
}

// --- streams that go wrong after they worked ------------------------------------------

TEST(HostedDatabase, ABrokenStreamIsReopenedWithoutAnErrorEvent) {
    using End = FakeDb::Script::End;
    // Every broken script starts with this valid put, so the failure hits a stream that has
    // already worked. Failing before a first value is the case of the two tests above, where an
    // error event is expected.
    const std::string first = Put("/", R"({"a":{"s":-1}})");
    struct Case {
        const char* name;
        FakeDb::Script broken;
        const char* logged;
        // Ten seconds keeps the idle time out of the other cases. Only the silent one sets 300 ms.
        std::chrono::milliseconds idle = 10s;
    };
    // The larger event has 16 x 1048576 + 10 bytes of padding. Since the event never fits, the
    // client must give up on the stream and not go on collecting.
    const Case cases[] = {
        {"cut off mid-event", {{first, "event: put\ndata: {\"pa"}, End::Cut}, "reconnecting"},
        {"ended by the server", {{first}, End::Close}, "the stream ended"},
        {"not JSON", {{first, "event: put\ndata: {oops\n\n"}}, "a put event that is not JSON"},
        {"a put without a path", {{first, "event: put\ndata: {\"data\":1}\n\n"}}, "a put event without a path"},
        {"a patch of an array", {{first, Patch("/", "[1,2]")}}, "a patch event whose data is not an object"},
        {"a bad key", {{first, Put("/", R"({"a.b":1})")}}, "a put event whose data is at /"},
        {"an event larger than the limit",
         {{first, "event: put\ndata: " + std::string((16u << 20) + 10, ' ') + "\n\n"}},
         "an event larger than"},
        {"silent for too long", {{first}}, "nothing received for 300 ms", 300ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDb fake;
        // Only the second script contains b, so seeing b proves that the stream was reopened and
        // that the new value replaced the old one.
        fake.scripts = {c.broken, FakeDb::Script{{Put("/", R"({"a":{"s":-1},"b":{"s":-2}})")}}};
        Logged log;
        auto options = QuickOptions(fake.Url());
        options.streamIdle = c.idle;
        HostedDatabase db(options, log.Sink());
        Recorder r;
        auto sub = test::Leaderboard(db, r);
        ASSERT_TRUE(PumpUntil(db, [&] { return r.value() == R"({"a":{"s":-1},"b":{"s":-2}})"; })) << r.value() << "\n"
                                                                                                  << log.All();
        EXPECT_EQ(r.errors(), 0) << r.firstError();
        // At least two, not exactly two: in the silent case the second stream goes quiet as well
        // and may be reopened after another 300 ms.
        EXPECT_GE(fake.streams(), 2);
        EXPECT_TRUE(log.Has(c.logged)) << log.All();
    }
}

// --- redirects ------------------------------------------------------------------------

TEST(HostedDatabase, RedirectsAreFollowedForStreamsAndWrites) {
    FakeDb target;
    target.scripts = {FakeDb::Script{{Put("/", R"({"a":{"s":-7}})")}}};
    const std::string to = target.Url();
    // The front server redirects with the full target, query string included. The status is 307,
    // which requires the client to repeat the method and body; after a 302 many clients turn a
    // redirected write into a GET.
    test::LoopbackServer front([&](httplib::Server& s) {
        s.Get(R"(/.*)",
              [&](const httplib::Request& req, httplib::Response& res) { res.set_redirect(to + req.target, 307); });
        s.Put(R"(/.*)",
              [&](const httplib::Request& req, httplib::Response& res) { res.set_redirect(to + req.target, 307); });
    });
    Logged log;
    HostedDatabase db(QuickOptions(front.Url("")), log.Sink());
    db.RootReference().Child("users/a").SetRawJsonValue(R"({"s":-7})");
    Recorder r;
    auto sub = test::Leaderboard(db, r);
    ASSERT_TRUE(PumpUntil(db, [&] { return r.value() == R"({"a":{"s":-7}})"; })) << log.All();
    const auto puts = target.seen("PUT");
    // Exactly one write may arrive: following the redirect must neither lose it nor send it twice.
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].path, "/users/a.json");
    EXPECT_EQ(puts[0].body, R"({"s":-7})");
}

TEST(HostedDatabase, ARedirectLoopEndsAsAnError) {
    // Each reply points back at the same target, so only a limit on the number of redirects can
    // end the request.
    test::LoopbackServer loop([](httplib::Server& s) {
        s.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.target, 302); });
    });
    HostedDatabase db(QuickOptions(loop.Url("")), {});
    Recorder r;
    auto sub = test::Leaderboard(db, r);
    ASSERT_TRUE(PumpUntil(db, [&] { return r.errors() > 0; }));
    EXPECT_NE(r.firstError().find("edirect"), std::string::npos) << r.firstError();
}

// --- writes ---------------------------------------------------------------------------

TEST(HostedDatabase, AQueryMadeAfterAWriteOpensOnlyOnceTheWriteIsDone) {
    FakeDb fake;
    std::atomic<bool> putDone{false};
    std::atomic<bool> streamBeforePut{false};
    fake.onPut = [&](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(150ms);  // a slow server: the query must not overtake
        res.set_content("{}", "application/json");
        // Set before the reply leaves the server, so a client that waits for the reply cannot open
        // its stream while this is still false.
        putDone = true;
    };
    fake.scripts = {FakeDb::Script{{Put("/", R"({"me":{"s":-3}})")}}};
    Logged log;
    HostedDatabase db(QuickOptions(fake.Url()), log.Sink());
    db.RootReference().Child("users/me").SetRawJsonValue(R"({"n":"Me","f":1,"s":-3,"i":"me"})");
    Recorder r;
    auto sub = test::Leaderboard(db, r);
    ASSERT_TRUE(PumpUntil(db, [&] {
        // Checked in every round of pumping, to catch a stream that opens while the write is still
        // being handled. The order of seen() below checks the same from the server's side.
        if (fake.streams() > 0 && !putDone) streamBeforePut = true;
        return !r.events.empty();
    }));
    EXPECT_FALSE(streamBeforePut);
    const auto seen = fake.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].target, "/users/me.json");
    // The body has to arrive as the caller wrote it, with its members in the same order and not
    // sorted as in a delivered value.
    EXPECT_EQ(seen[0].body, R"({"n":"Me","f":1,"s":-3,"i":"me"})");
    EXPECT_EQ(seen[1].method, "GET");
    // The event and the log line for the write may come from different pumps, so this keeps
    // pumping until the line is there.
    EXPECT_TRUE(PumpUntil(db, [&] { return log.Has("wrote users/me (HTTP 200)"); })) << log.All();
}

TEST(HostedDatabase, WritesAreCheckedHereAndTheirOutcomeIsLogged) {
    FakeDb fake;
    fake.onPut = [](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/users/other.json") {
            res.status = 401;
            res.set_content(R"({"error":"Permission denied"})", "application/json");
        } else {
            res.set_content("{}", "application/json");
        }
    };
    Logged log;
    HostedDatabase db(QuickOptions(fake.Url()), log.Sink());
    auto users = db.RootReference().Child("users");
    // The first value is cut off and the second has a key with a dot, which is not allowed. Both
    // are rejected before anything is sent, so their log lines are there without a Pump.
    users.Child("bad").SetRawJsonValue(R"({"n":)");
    users.Child("bad").SetRawJsonValue(R"({"a.b":1})");
    ASSERT_EQ(log.lines.size(), 2u) << "refused at once, on the caller's thread";
    EXPECT_NE(log.lines[0].find("users/bad"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find("malformed JSON"), std::string::npos) << log.lines[0];
    users.Child("other").SetRawJsonValue(R"({"s":-1})");
    users.Child("mine").SetRawJsonValue(R"({"s":-1})");
    // Writes are handled in order, so once the second one is logged the outcome of the first must
    // be in the log too, and the next check needs no more pumping.
    ASSERT_TRUE(PumpUntil(db, [&] { return log.Has("wrote users/mine"); })) << log.All();
    EXPECT_TRUE(log.Has("the write to users/other was refused: HTTP 401: Permission denied")) << log.All();
    const auto puts = fake.seen("PUT");
    ASSERT_EQ(puts.size(), 2u) << "the malformed writes were sent";
    EXPECT_EQ(puts[0].path, "/users/other.json");
    EXPECT_EQ(puts[1].path, "/users/mine.json");
}

// --- sign-in --------------------------------------------------------------------------

class SignedIn : public ::testing::Test {
protected:
    // The API key is what turns on sign-in; a database without one sends no auth parameter and its
    // accountId stays empty. Tests change the returned copy when they need other URLs, waits or no
    // account file.
    HostedDatabaseOptions Options() {
        auto o = QuickOptions(fake.Url());
        o.apiKey = "api-key-secret";
        o.accountFile = dir / "account.json";
        return o;
    }
    void SetUp() override {
        // The process id and the test's name make the directory unique, so tests running in
        // parallel do not read each other's account file.
        dir = std::filesystem::temp_directory_path() / ("tw-hosted-" + std::to_string(getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left, as an old account
        // file would change a sign-up into a refresh.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    // Runs after each test of this fixture, so every one of them also checks that neither the API
    // key nor a token got into the log. Keep the list in step with the tokens that FakeDb hands
    // out.
    void TearDown() override {
        std::filesystem::remove_all(dir);
        for (const auto& line : log.lines)
            for (const char* secret :
                 {"api-key-secret", "id-token-one", "id-token-two", "refresh-token-one", "refresh-token-two"})
                EXPECT_EQ(line.find(secret), std::string::npos) << "the log shows a secret: " << line;
    }
    std::filesystem::path dir;
    FakeDb fake;
    Logged log;
};

TEST_F(SignedIn, WritesAndStreamsWaitForTheAccountAndCarryItsToken) {
    std::atomic<bool> signUpSeen{false};
    // Copied before onSignUp is replaced, so the new handler can pass the request on to the
    // default reply.
    auto original = fake.onSignUp;
    fake.onSignUp = [&](const httplib::Request& req, httplib::Response& res) {
        // The delay leaves a stretch in which the account is not known yet. The write and the
        // query below are made in that time and have to wait for the token.
        std::this_thread::sleep_for(100ms);
        signUpSeen = true;
        original(req, res);
    };
    HostedDatabase db(Options(), log.Sink());
    EXPECT_EQ(db.accountId(), "");
    EXPECT_EQ(db.RootReference().Child("users").PushOwn().key(), "") << "no own key before the sign-in";
    db.RootReference().Child("users/uid-one").SetRawJsonValue(R"({"s":-1})");
    Recorder r;
    auto sub = test::Leaderboard(db, r);
    ASSERT_TRUE(PumpUntil(db, [&] { return !r.events.empty() && fake.seen("PUT").size() == 1; })) << log.All();
    EXPECT_EQ(db.accountId(), "uid-one");
    EXPECT_EQ(db.RootReference().Child("users").PushOwn().key(), "uid-one");
    const auto seen = fake.seen();
    // Sign-up, write and stream, in that order and nothing else: a request sent too early without
    // a token would be a fourth entry.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, "/v1/accounts:signUp?key=api-key-secret");
    EXPECT_EQ(seen[0].body, R"({"returnSecureToken":true})");
    // Here auth is the only parameter and follows a question mark. In the stream's target below it
    // is added after the query's own parameters.
    EXPECT_EQ(seen[1].target, "/users/uid-one.json?auth=id-token-one");
    EXPECT_EQ(seen[2].target, "/users.json?orderBy=%22s%22&limitToFirst=500&auth=id-token-one");

    // The refresh token is kept for the next launch, readable by this user only.
    struct stat st {};
    ASSERT_EQ(stat((dir / "account.json").c_str(), &st), 0);
    // The mask leaves only the permission bits, and 0600 means that the owner may read and write
    // while group and others may do nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(dir / "account.json");
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(kept.find("refresh-token-one"), std::string::npos) << kept;
}

TEST_F(SignedIn, TheAccountFileDecidesBetweenRefreshAndSignUp) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        const char* endpoint;
        const char* logged;
    };
    // A file that cannot be used is logged and then treated like a missing one, so a damaged file
    // costs the player the old account but not the ability to sign in.
    const Case cases[] = {
        {"no file", nullptr, "/v1/accounts:signUp", ""},
        {"a kept account", R"({"refreshToken":"refresh-token-one","uid":"uid-one"})", "/v1/token", ""},
        {"a corrupt file", "{\"refreshTok", "/v1/accounts:signUp", "cannot be read"},
        {"a file of the wrong shape", "[1,2,3]", "/v1/accounts:signUp", "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "account.json");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the client reads it.
        if (c.file) std::ofstream(dir / "account.json") << c.file;
        // All cases share one fake server, so the requests of earlier cases are subtracted.
        const std::size_t before = fake.seen("POST").size();
        log.lines.clear();
        HostedDatabase db(Options(), log.Sink());
        // Both endpoints answer with uid-one, so the same wait serves for a refresh and a sign-up;
        // the path checked below tells which one happened.
        ASSERT_TRUE(PumpUntil(db, [&] { return db.accountId() == "uid-one"; })) << log.All();
        const auto posts = fake.seen("POST");
        ASSERT_EQ(posts.size(), before + 1);
        EXPECT_EQ(posts.back().path, c.endpoint);
        if (std::string(c.endpoint) == "/v1/token") {
            EXPECT_EQ(posts.back().body, "grant_type=refresh_token&refresh_token=refresh-token-one");
        }
        if (*c.logged) {
            EXPECT_TRUE(log.Has(c.logged)) << log.All();
        }
    }
}

TEST_F(SignedIn, ARefusedStoredAccountSignsUpAfresh) {
    // The file is well formed and has a refresh token, so the client tries it first. Only the
    // server's refusal sends it on to a sign-up.
    std::ofstream(dir / "account.json") << R"({"refreshToken":"refresh-token-gone"})";
    fake.onToken = [](const httplib::Request&, httplib::Response& res) {
        res.status = 400;
        res.set_content(R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN"}})", "application/json");
    };
    HostedDatabase db(Options(), log.Sink());
    ASSERT_TRUE(PumpUntil(db, [&] { return db.accountId() == "uid-one"; })) << log.All();
    EXPECT_TRUE(log.Has("INVALID_REFRESH_TOKEN")) << log.All();
    EXPECT_EQ(fake.seen("POST").back().path, "/v1/accounts:signUp");
}

TEST_F(SignedIn, AFailedSignInIsAnErrorEventAndIsRetried) {
    std::atomic<int> tries{0};
    auto original = fake.onSignUp;
    fake.onSignUp = [&](const httplib::Request& req, httplib::Response& res) {
        // Attempts 1 and 2 are refused and the third gets the normal reply, so two equal failures
        // come in a row before the success.
        if (++tries < 3) {
            res.status = 400;
            res.set_content(R"({"error":{"code":400,"message":"OPERATION_NOT_ALLOWED"}})", "application/json");
            return;
        }
        original(req, res);
    };
    fake.scripts = {FakeDb::Script{{Put("/", R"({"a":{"s":-1}})")}}};
    HostedDatabase db(Options(), log.Sink());
    Recorder r;
    auto sub = test::Leaderboard(db, r);
    // Waits for a value and not just any event, because the first event here is the error.
    ASSERT_TRUE(PumpUntil(db, [&] { return !r.value().empty(); })) << log.All();
    EXPECT_EQ(r.firstError(), "sign-in failed: HTTP 400: OPERATION_NOT_ALLOWED");
    EXPECT_EQ(r.errors(), 1) << "the same failure twice is one event";
    EXPECT_EQ(tries.load(), 3);
    EXPECT_EQ(fake.seen("GET").at(0).target.find("auth=id-token-one") != std::string::npos, true);
}

TEST_F(SignedIn, ARevokedOrExpiredTokenIsRefreshedAndTheStreamReopensSilently) {
    using Script = FakeDb::Script;
    const struct {
        const char* name;
        Script first;
    } cases[] = {
        {"auth_revoked",
         Script{{Put("/", R"({"a":{"s":-1}})"), "event: auth_revoked\ndata: \"credential is no longer valid\"\n\n"}}},
        {"401 expired", Script::Refused(401, R"({"error":"Auth token is expired"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own server, so the script index and the request counts start at zero.
        // The fixture's server gets no requests in this test.
        FakeDb server;
        server.scripts = {c.first, Script{{Put("/", R"({"a":{"s":-2}})")}}};
        auto options = Options();
        options.databaseUrl = options.identityUrl = options.tokenUrl = server.Url();
        // The first case leaves an account file behind. With it the second would begin with a
        // refresh and not a sign-up, and its first stream would already carry id-token-two.
        std::filesystem::remove(options.accountFile);
        HostedDatabase db(options, log.Sink());
        Recorder r;
        auto sub = test::Leaderboard(db, r);
        // Only the second script sends -2, so this value cannot come from the stream that was
        // revoked.
        ASSERT_TRUE(PumpUntil(db, [&] { return r.value() == R"({"a":{"s":-2}})"; })) << log.All();
        EXPECT_EQ(r.errors(), 0) << r.firstError();
        const auto gets = server.seen("GET");
        ASSERT_EQ(gets.size(), 2u);
        EXPECT_NE(gets[0].target.find("auth=id-token-one"), std::string::npos);
        EXPECT_NE(gets[1].target.find("auth=id-token-two"), std::string::npos) << "reopened with the old token";
        const auto posts = server.seen("POST");
        // One sign-up and one refresh. The refresh uses the token from the sign-up, so the client
        // has to keep it in memory beside the id token.
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[1].body, "grant_type=refresh_token&refresh_token=refresh-token-one");
    }
}

// A server that revokes every stream at once: each revocation costs a refresh and a
// reconnect, and both must wait out the backoff, or one game hammers the server.
TEST_F(SignedIn, AServerThatRevokesEveryStreamIsReconnectedToWithBackoff) {
    // A single script repeats for every request, so each new stream is revoked at once, however
    // fresh its token is.
    fake.scripts = {FakeDb::Script{{"event: auth_revoked\ndata: \"credential is no longer valid\"\n\n"},
                                   FakeDb::Script::End::Close}};
    auto options = Options();
    options.accountFile.clear();
    options.reconnectMin = 100ms;  // waits of 50-100, 100-200, 200-400, 400-800 ms...
    options.reconnectMax = 1s;
    HostedDatabase db(options, log.Sink());
    Recorder r;
    auto sub = test::Leaderboard(db, r);
    ASSERT_TRUE(PumpUntil(db, [&] { return fake.streams() > 0; })) << log.All();
    PumpFor(db, 1500ms);
    // At most six reopenings fit in 1.5 s after the first stream; without backoff, hundreds.
    EXPECT_LE(fake.streams(), 7) << log.All();
    // Even the longest waits listed above would reopen the stream after about 100, 300 and 700 ms,
    // which makes four streams; asking for three leaves room for a slow machine.
    EXPECT_GE(fake.streams(), 3) << "the streams are still reopened";
    // The one extra request is the sign-up.
    EXPECT_LE(static_cast<int>(fake.seen("POST").size()), fake.streams() + 1) << "one refresh a revocation at most";
    EXPECT_EQ(r.errors(), 0) << r.firstError();
}

TEST_F(SignedIn, AnExpiredTokenOnAWriteIsRefreshedAndTheWriteSentAgain) {
    std::atomic<int> puts{0};
    fake.onPut = [&](const httplib::Request& req, httplib::Response& res) {
        ++puts;
        // A 403 is final and brings no refresh. The reply repeats the whole target and the token,
        // and the check in TearDown makes sure that neither puts the token into the log.
        if (req.path == "/users/echo.json") {
            res.status = 403;
            res.set_content(R"({"error":"not for )" + req.target + " (token " + req.get_param_value("auth") + ")\"}",
                            "application/json");
            return;
        }
        if (req.target.find("auth=id-token-one") != std::string::npos) {
            res.status = 401;
            // A server that echoes what it got must not put the token into our log.
            res.set_content(R"({"error":"Auth token is expired: id-token-one"})", "application/json");
            return;
        }
        res.set_content("{}", "application/json");
    };
    HostedDatabase db(Options(), log.Sink());
    db.RootReference().Child("users/uid-one").SetRawJsonValue(R"({"s":-1})");
    // The same write, once the account is known: the first try meets the expired token.
    ASSERT_TRUE(PumpUntil(db, [&] { return log.Has("wrote users/uid-one"); })) << log.All();
    // The first try carried id-token-one and got 401, then came the refresh, and the second try
    // carried id-token-two. The caller made a single write and sees a single success.
    EXPECT_EQ(puts.load(), 2);
    EXPECT_NE(fake.seen("PUT").back().target.find("auth=id-token-two"), std::string::npos);
    db.RootReference().Child("users/echo").SetRawJsonValue("1");
    // Only the start of the message is compared, since what follows is the echoed target, whose
    // token must not be shown.
    ASSERT_TRUE(PumpUntil(db, [&] { return log.Has("the write to users/echo was refused: HTTP 403: not for"); }))
        << log.All();
}

TEST_F(SignedIn, TheTokensInUseStayOutOfTheLogHoweverManyCameBefore) {
    // Every write but the first meets an expired token, so each one costs a refresh and a
    // new id token; the refreshes name no refresh token, so the sign-up's one stays in use.
    constexpr int kWrites = 17;  // enough new tokens to fill the client's memory of secrets
    std::atomic<int> refreshes{0};
    std::atomic<bool> refuseRefresh{false};
    fake.onToken = [&](const httplib::Request& req, httplib::Response& res) {
        if (refuseRefresh) {
            res.status = 400;
            res.set_content(R"({"error":{"message":"TOKEN_EXPIRED for )" + req.get_param_value("refresh_token") + "\"}}",
                            "application/json");
            return;
        }
        // There is no refresh_token in this reply, so the client has to go on using the one from
        // the sign-up and keep hiding it, however many id tokens come after it.
        res.set_content(R"({"id_token":"id-token-n)" + std::to_string(++refreshes) +
                            R"(","expires_in":"3600","user_id":"uid-one"})",
                        "application/json");
    };
    std::mutex mutex;
    std::set<std::string> used;  // every id token that was ever sent
    fake.onPut = [&](const httplib::Request& req, httplib::Response& res) {
        const std::string token = req.get_param_value("auth");
        bool fresh = false;
        {
            std::lock_guard lock(mutex);
            // insert reports true the first time a token is seen. The lock is needed because this
            // runs on a server thread and the test reads the set at the end.
            fresh = used.insert(token).second;
        }
        // A token's first write is refused for good, its next one meets it expired.
        res.status = fresh ? 403 : 401;
        res.set_content(fresh ? R"({"error":"not for )" + token + "\"}"
                              : R"({"error":"Auth token is expired: )" + token + "\"}",
                        "application/json");
    };
    auto options = Options();
    options.accountFile.clear();  // nothing kept: no file to write at each refresh
    HostedDatabase db(options, log.Sink());
    // w0 goes out with id-token-one and gets 403. w1 meets the same token as expired, is refreshed
    // to id-token-n1 and then gets 403. It goes on like this up to w16 with id-token-n16, which
    // makes 16 refreshes for 17 writes.
    for (int i = 0; i < kWrites; ++i) db.RootReference().Child("users/w" + std::to_string(i)).SetRawJsonValue("1");
    ASSERT_TRUE(PumpUntil(db, [&] {
        return log.Has("the write to users/w" + std::to_string(kWrites - 1) + " was refused");
    })) << log.All();
    EXPECT_EQ(refreshes.load(), kWrites - 1) << "the first write uses the sign-up's token";
    // The stored account is refused, and the reply names the refresh token in use.
    refuseRefresh = true;
    // This write meets id-token-n16 as expired and asks for a refresh, whose refusal repeats the
    // refresh token. That token is the oldest secret still in use, so a client that forgets its
    // oldest secrets first would show it.
    db.RootReference().Child("users/last").SetRawJsonValue("1");
    ASSERT_TRUE(PumpUntil(db, [&] { return log.Has("the stored account was refused"); })) << log.All();
    std::lock_guard lock(mutex);
    for (const auto& line : log.lines) {
        EXPECT_EQ(line.find("refresh-token-one"), std::string::npos) << "the log shows the refresh token: " << line;
        for (const auto& token : used)
            EXPECT_EQ(line.find(token), std::string::npos) << "the log shows " << token << ": " << line;
    }
}

// --- delivery -------------------------------------------------------------------------

TEST(HostedDatabase, ACancelledSubscriptionGetsNothingMoreEvenFromItsOwnCallback) {
    FakeDb fake;
    fake.scripts = {FakeDb::Script{{Put("/", R"({"a":{"s":-1}})")}}};
    HostedDatabase db(QuickOptions(fake.Url()), {});
    Recorder kept;
    int selfCancelled = 0;
    // Declared before it is assigned so that the callback can refer to it. The callback runs from
    // Pump, by which time the assignment below is done.
    ValueSubscription self;
    self = db.RootReference().Child("users").OrderByChild("s").ValueChanged([&](const DatabaseEvent&) {
        ++selfCancelled;
        self.Cancel();
    });
    auto other = test::Leaderboard(db, kept);
    // Waiting for the second subscription's value also makes sure that its stream is open, so the
    // push below reaches it.
    ASSERT_TRUE(PumpUntil(db, [&] { return selfCancelled == 1 && !kept.value().empty(); }));
    fake.Push(Put("/b", R"({"s":-2})"));
    ASSERT_TRUE(PumpUntil(db, [&] { return kept.keys().size() == 2; }));
    // Assigning an empty subscription drops the old one, and that must cancel it just as Cancel()
    // does.
    other = ValueSubscription();
    const std::size_t events = kept.events.size();
    fake.Push(Put("/c", R"({"s":-3})"));
    PumpFor(db, 200ms);
    EXPECT_EQ(selfCancelled, 1);
    EXPECT_EQ(kept.events.size(), events);
}

TEST(HostedDatabase, AnInvalidQueryIsAnErrorEventAndNoRequest) {
    FakeDb fake;
    HostedDatabase db(QuickOptions(fake.Url()), {});
    Recorder r;
    // Both subscriptions share one recorder. The errors arrive through Pump like other events, in
    // the order in which the queries were made.
    auto a = db.RootReference().Child("users").OrderByChild("s").LimitToFirst(0).ValueChanged(r.Sink());
    auto b = db.RootReference().Child("users").OrderByChild("").ValueChanged(r.Sink());
    ASSERT_TRUE(PumpUntil(db, [&] { return r.errors() == 2; }));
    EXPECT_EQ(r.events[0].error, "users: LimitToFirst needs at least 1");
    EXPECT_EQ(r.events[1].error, "users: OrderByChild needs a child's name");
    EXPECT_EQ(fake.streams(), 0);
}

TEST(HostedDatabase, DestroyingItNeverWaitsForTheNetwork) {
    FakeDb fake;
    std::atomic<bool> release{false};
    fake.onPut = [&](const httplib::Request&, httplib::Response& res) {
        // Holds the reply for roughly five seconds at most, so a failed test cannot leave the
        // server thread stuck for good.
        for (int i = 0; i < 5000 && !release; ++i) std::this_thread::sleep_for(1ms);  // until the test lets go
        res.set_content("{}", "application/json");
    };
    // The empty log function needs its type written out, because make_unique cannot deduce an
    // argument from bare braces.
    auto db = std::make_unique<HostedDatabase>(QuickOptions(fake.Url()), HostedDatabase::Log{});
    Recorder r;
    auto sub = test::Leaderboard(*db, r);
    ASSERT_TRUE(PumpUntil(*db, [&] { return !r.events.empty(); }));
    db->RootReference().Child("users/a").SetRawJsonValue("1");
    // The request is recorded before the handler starts to wait, so from here on the write is
    // known to be in progress. The stream is open as well, so destruction has both kinds of
    // request to abandon.
    ASSERT_TRUE(PumpUntil(*db, [&] { return fake.seen("PUT").size() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    db.reset();
    // The handler could hold its reply for about five seconds, so finishing within one shows that
    // the destructor gave up on the write and did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "waited for the slow write";
    release = true;
    sub.Cancel();  // outliving the database is harmless
    EXPECT_FALSE(sub.active());
}

TEST(HostedDatabase, PushKeysComeFromTheGeneratorAndOwnKeysToo) {
    FakeDb fake;
    int n = 0;
    // The clock stands still and the random source just counts up, so both keys belong to the same
    // millisecond. That the second sorts after the first must then come from the generator and not
    // from the time.
    PushIdGenerator ids([] { return std::int64_t{1700000000000}; }, [&n] { return std::uint64_t(++n); });
    HostedDatabase db(QuickOptions(fake.Url()), {}, std::move(ids));
    const std::string a = db.RootReference().Child("users").Push().key();
    const std::string b = db.RootReference().Child("users").PushOwn().key();
    EXPECT_EQ(a.size(), 20u);
    EXPECT_EQ(b.size(), 20u) << "without an API key the own record is under a push key";
    EXPECT_LT(a, b);
    EXPECT_EQ(db.accountId(), "");
}

}  // namespace
}  // namespace tw
