// Event streams: the first value, changes as puts of the children, keep-alives, and the
// ways a stream ends (the server stopping, the token expiring, the rules turning).
#include <gtest/gtest.h>

#include "dbserver/DbServerFixture.h"

namespace tw::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class DbStreams : public DbServerTest {
protected:
    void SetUp() override {
        DbServerTest::SetUp();
        StartServer();
        a_ = SignUp();
        b_ = SignUp();
        c_ = SignUp();
    }
    // Stores a record as its owner, with spins as s. A failed ASSERT here leaves only Write, not
    // the calling test.
    void Write(const Account& who, long long spins) {
        auto res = Put("/users/" + who.uid + ".json", Record(who.uid, "P", 2, spins).dump(), who.idToken);
        ASSERT_EQ(res->status, 200) << res->body;
    }
    // The two records with the lowest s; %22 is the quote that makes the child's name a JSON
    // string.
    static constexpr const char* kTop2 = "/users.json?orderBy=%22s%22&limitToFirst=2";
    Account a_, b_, c_;
};

// Follows one stream as the first two places change: a alone, then b and a, then c and b.
TEST_F(DbStreams, TheFirstPutThenEachChangeAsAPutOfItsChild) {
    Write(a_, -10);
    EventReader stream(server_->port(), kTop2);
    auto first = stream.Next();
    EXPECT_EQ(first.name, "put");
    EXPECT_EQ(first.data, json({{"path", "/"}, {"data", {{a_.uid, Record(a_.uid, "P", 2, -10)}}}}));
    EXPECT_EQ(stream.status(), 200);

    Write(b_, -20);  // another writer
    auto second = stream.Next();
    EXPECT_EQ(second.name, "put");
    EXPECT_EQ(second.data, json({{"path", "/" + b_.uid}, {"data", Record(b_.uid, "P", 2, -20)}}));

    // c takes the lead and a, now third, leaves the first two: a put of null for it.
    Write(c_, -30);
    // Collected by path because the two puts may come in either order.
    std::map<std::string, json> puts;
    for (int i = 0; i < 2; ++i) {
        auto e = stream.Next();
        ASSERT_EQ(e.name, "put");
        puts[e.data["path"]] = e.data["data"];
    }
    EXPECT_EQ(puts["/" + c_.uid], Record(c_.uid, "P", 2, -30));
    // Needed before the null check: operator[] creates a null entry for a missing path, so a put
    // that never came would pass as a removal.
    ASSERT_TRUE(puts.count("/" + a_.uid));
    EXPECT_TRUE(puts["/" + a_.uid].is_null());

    // A change outside the first two says nothing; a refused write says nothing.
    ASSERT_EQ(Patch("/users/" + a_.uid + ".json", R"({"n": "Q"})", a_.idToken)->status, 200);
    // An s of 5 is above the allowed 0, so the rules refuse it and the stored value stays -20.
    ASSERT_EQ(Put("/users/" + b_.uid + ".json", Record(b_.uid, "P", 2, 5).dump(), b_.idToken)->status, 401);
    // The false leaves keep-alives out, and "none" is what comes back when the wait runs out with
    // no event.
    auto next = stream.Next(false, 300ms);
    EXPECT_EQ(next.name, "none") << next.data;
}

TEST_F(DbStreams, KeepAlivesArriveEveryPeriod) {
    EventReader stream(server_->port(), "/users.json");
    // Passing true makes keep-alives visible to the reader. The first put still comes before them,
    // with null because users is empty.
    EXPECT_EQ(stream.Next(true).data, json({{"path", "/"}, {"data", nullptr}}));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        auto e = stream.Next(true);
        EXPECT_EQ(e.name, "keep-alive");
        EXPECT_TRUE(e.data.is_null());
    }
    // The clock starts after the first put has been read, when part of the first period may be
    // gone, so the bound is 140 ms and not the full 150.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);  // three periods of 50 ms, not a burst
}

TEST_F(DbStreams, StopEndsEveryOpenStreamPromptly) {
    EventReader one(server_->port(), kTop2);
    EventReader two(server_->port(), "/users/" + a_.uid + ".json");
    ASSERT_EQ(one.Next().name, "put");
    ASSERT_EQ(two.Next().name, "put");
    const auto before = std::chrono::steady_clock::now();
    server_->Stop();
    const auto stopped = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point endedOne, endedTwo;
    // The limits below use the moment each reader saw its stream end, not the moment this wait
    // returned, so waiting for one does not count against the other.
    ASSERT_TRUE(one.WaitEnded(2000ms, &endedOne));
    ASSERT_TRUE(two.WaitEnded(2000ms, &endedTwo));
    EXPECT_LT(stopped - before, 1500ms);
    EXPECT_LT(endedOne - before, 500ms);
    EXPECT_LT(endedTwo - before, 500ms);
    server_->Stop();  // again: nothing happens
}

// The server's clock is now_, in milliseconds, so the test moves it an hour ahead instead of
// waiting. The stream is told why before it is closed.
TEST_F(DbStreams, AnExpiringTokenEndsItsStreamWithAuthRevoked) {
    EventReader stream(server_->port(), Q(kTop2, a_.idToken));
    ASSERT_EQ(stream.Next().name, "put");
    now_ += 3'600'000;  // the token's whole lifetime
    auto e = stream.Next();
    EXPECT_EQ(e.name, "auth_revoked");
    EXPECT_EQ(e.data, "credential is no longer valid");
    EXPECT_TRUE(stream.WaitEnded(1000ms));
}

// Each of these fails before any event is sent, so the client gets an ordinary status: 400 for
// ordering by a child with no index, 401 for a token that is not valid and 401 for a path the
// rules keep closed.
TEST_F(DbStreams, ErrorsBeforeStreamingArePlainHttpErrors) {
    EventReader noIndex(server_->port(), "/users.json?orderBy=%22n%22");
    EXPECT_TRUE(noIndex.WaitEnded(2000ms));
    EXPECT_EQ(noIndex.status(), 400);
    EventReader badToken(server_->port(), "/users.json?auth=nonsense");
    EXPECT_TRUE(badToken.WaitEnded(2000ms));
    EXPECT_EQ(badToken.status(), 401);
    EventReader denied(server_->port(), "/secret.json");
    EXPECT_TRUE(denied.WaitEnded(2000ms));
    EXPECT_EQ(denied.status(), 401);
}

// Starts the server with rules of its own, so it does not build on DbStreams, whose SetUp has
// already started one.
class DbStreamRules : public DbServerTest {};

TEST_F(DbStreamRules, AStreamWhoseReadIsNoLongerAllowedIsCancelled) {
    StartServer(R"({"rules": {"gate": {".read": true, ".write": true},
                              "room": {".read": "root.child('gate').val() === 'open'", ".write": true}}})");
    // The gate has to be open before the stream is asked for, or the request itself would be
    // refused.
    ASSERT_EQ(Put("/gate.json", "\"open\"")->status, 200);
    EventReader stream(server_->port(), "/room.json");
    ASSERT_EQ(stream.Next().name, "put");
    ASSERT_EQ(Put("/room/x.json", "1")->status, 200);
    EXPECT_EQ(stream.Next().data, json({{"path", "/x"}, {"data", 1}}));
    // Nothing under room changes here. The write alters a value that room's read rule depends on,
    // and that alone must end the open stream.
    ASSERT_EQ(Put("/gate.json", "\"shut\"")->status, 200);
    auto e = stream.Next();
    EXPECT_EQ(e.name, "cancel");
    EXPECT_EQ(e.data, "Permission denied");
    EXPECT_TRUE(stream.WaitEnded(1000ms));
}

}  // namespace
}  // namespace tw::test
