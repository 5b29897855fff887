// The hosted database client against the LAN server on 127.0.0.1, as the game uses it:
// signed-in players writing their own records, a live leaderboard, a server restart,
// the server's rules and indexes, and an account kept across launches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>

#include "dbserver/DbServer.h"
#include "services/db/HostedDatabase.h"
#include "test_hosted_database_support.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using test::PumpFor;
using test::PumpUntil;
using test::Recorder;

// The JSON is joined from plain strings with no escaping, so name and uid must hold no quotes or
// backslashes. Record("u1", "Ann", 3, -120) gives {"n":"Ann","f":3,"s":-120,"i":"u1"}.
std::string Record(const std::string& uid, const std::string& name, int spinner, long long spins) {
    return R"({"n":")" + name + R"(","f":)" + std::to_string(spinner) + R"(,"s":)" + std::to_string(spins) +
           R"(,"i":")" + uid + R"("})";
}

// Each test gets its own directory, server and set of players, so no records or accounts pass from
// one test to the next.
class HostedOnLanServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // The process id and a random number keep test processes running at the same time out of
        // each other's directories.
        dir = std::filesystem::temp_directory_path() /
              ("tw-hosted-lan-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        StartServer(0);
    }
    void TearDown() override {
        // Clients go before the server they talk to, and the directory goes last, once nothing
        // here still uses its files.
        players.clear();
        server.reset();
        std::filesystem::remove_all(dir);
    }

    // Every start uses the same data directory, so a second call within a test brings up a server
    // over the first one's data. A failed ASSERT returns from this helper only, not from the test
    // that called it.
    void StartServer(int port) {
        DbServerOptions o;
        o.port = port;
        o.dataDir = dir / "data";
        o.keepAlive = 100ms;
        server = std::make_unique<DbServer>(std::move(o));
        std::string error;
        ASSERT_TRUE(server->Start(error)) << error;
    }

    // log is declared before db so that it is destroyed after it: the database's log callback
    // appends to this vector.
    struct Player {
        std::vector<std::string> log;
        std::unique_ptr<HostedDatabase> db;
        std::string Log() const {
            std::string out;
            for (auto& l : log) out += l + "\n";
            return out;
        }
        bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    };

    // A player's database, signed in (or signing in) under the account kept in `account`.
    Player& Join(const std::string& account) {
        auto p = std::make_unique<Player>();
        auto o = test::QuickOptions(server->url());
        o.apiKey = "lan-key";
        // The account name picks the file, so joining twice as "ann" reuses one account file while
        // another name starts its own.
        o.accountFile = dir / (account + ".json");
        // The callback keeps this pointer. It survives the move into players and any growth of
        // that vector, because only the unique_ptr moves, not the Player.
        Player* raw = p.get();
        p->db = std::make_unique<HostedDatabase>(o, [raw](const std::string& line) { raw->log.push_back(line); });
        players.push_back(std::move(p));
        return *players.back();
    }
    std::string SignIn(Player& p) {
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. On a
        // timeout the test goes on with an empty id.
        EXPECT_TRUE(PumpUntil(*p.db, [&] { return !p.db->accountId().empty(); })) << p.Log();
        return p.db->accountId();
    }
    // Pumps every player, as each game's frames would.
    template <class Pred>
    bool PumpAll(Pred done, std::chrono::milliseconds limit = 10s) {
        // At least one player must have joined, since front() on an empty vector is undefined.
        return PumpUntil(
            *players.front()->db,
            [&] {
                for (auto& p : players) p->db->Pump();
                return done();
            },
            limit);
    }

    std::filesystem::path dir;
    std::unique_ptr<DbServer> server;
    // References returned by Join stay valid as more players join, until this vector is cleared.
    std::vector<std::unique_ptr<Player>> players;
};

TEST_F(HostedOnLanServer, ASecondPlayersRecordReachesTheOpenLeaderboard) {
    Player& ann = Join("ann");
    const std::string annId = SignIn(ann);
    ann.db->RootReference().Child("users").PushOwn().SetRawJsonValue(Record(annId, "Ann", 3, -120));
    Recorder board;
    auto sub = test::Leaderboard(*ann.db, board);
    ASSERT_TRUE(PumpAll([&] { return board.keys() == std::vector<std::string>{annId}; })) << ann.Log();

    Player& bob = Join("bob");
    const std::string bobId = SignIn(bob);
    // With equal ids both records would share one key, and the order checked below would mean
    // nothing.
    ASSERT_NE(bobId, annId);
    bob.db->RootReference().Child("users").PushOwn().SetRawJsonValue(Record(bobId, "Bob", 7, -500));
    // The lower s comes first: Bob's -500 goes ahead of Ann's -120 although he wrote later.
    ASSERT_TRUE(PumpAll([&] {
        return board.keys() == std::vector<std::string>{bobId, annId};
    })) << board.value()
        << "\n"
        << ann.Log() << bob.Log();
    EXPECT_EQ(board.lastSnapshot()->Child(bobId + "/n").StringValue(), "Bob");
    EXPECT_EQ(board.lastSnapshot()->Child(bobId + "/s").IntValue(), -500);
    EXPECT_EQ(board.errors(), 0) << board.firstError();
}

TEST_F(HostedOnLanServer, TheLeaderboardRecoversWhenTheServerComesBack) {
    Player& ann = Join("ann");
    const std::string annId = SignIn(ann);
    ann.db->RootReference().Child("users").PushOwn().SetRawJsonValue(Record(annId, "Ann", 3, -120));
    Recorder board;
    auto sub = test::Leaderboard(*ann.db, board);
    ASSERT_TRUE(PumpAll([&] { return board.keys().size() == 1; })) << ann.Log();

    // The port is read before the server is destroyed. Ann's client was built with the old URL, so
    // the new server must listen on the same port for her to find it.
    const int port = server->port();
    server.reset();
    PumpFor(*ann.db, 200ms);  // a few failed reconnections
    StartServer(port);

    // Bob's record exists only after the restart, so seeing it on Ann's board proves that her
    // original subscription resumed.
    Player& bob = Join("bob");
    const std::string bobId = SignIn(bob);
    bob.db->RootReference().Child("users").PushOwn().SetRawJsonValue(Record(bobId, "Bob", 7, -500));
    EXPECT_TRUE(PumpAll([&] {
        return board.keys() == std::vector<std::string>{bobId, annId};
    })) << board.value()
        << "\n"
        << ann.Log();
    EXPECT_EQ(board.errors(), 0) << board.firstError();
}

TEST_F(HostedOnLanServer, WritesTheRulesRefuseAreLoggedAndChangeNothing) {
    Player& ann = Join("ann");
    const std::string annId = SignIn(ann);
    Player& bob = Join("bob");
    const std::string bobId = SignIn(bob);
    const std::string bobs = Record(bobId, "Bob", 7, -500);
    bob.db->RootReference().Child("users").PushOwn().SetRawJsonValue(bobs);
    Recorder board;
    // The board listens through Bob's client, so Ann's refused writes could reach it only by way
    // of the server.
    auto sub = test::Leaderboard(*bob.db, board);
    ASSERT_TRUE(PumpAll([&] { return board.keys() == std::vector<std::string>{bobId}; })) << bob.Log();

    auto users = ann.db->RootReference().Child("users");
    // Each case breaks one thing. In the first, the i field matches the path, and only the
    // signed-in account is wrong.
    const struct {
        const char* name;
        std::string path, json;
    } cases[] = {
        {"another player's record", bobId, Record(bobId, "Mallory", 1, -999999)},
        {"a record with a field too many", annId, R"({"n":"Ann","f":3,"s":-1,"i":")" + annId + R"(","x":1})"},
        {"a record without its name", annId, R"({"f":3,"s":-1,"i":")" + annId + R"("})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last two cases write to the same path, so a refusal left from the earlier one would
        // end the wait at once.
        ann.log.clear();
        users.Child(c.path).SetRawJsonValue(c.json);
        ASSERT_TRUE(PumpAll([&] { return ann.Logged("the write to users/" + c.path + " was refused"); })) << ann.Log();
    }
    // The board still shows Bob's own record alone, as stored before.
    PumpAll([] { return false; }, 200ms);
    // The pump above has a condition that is never true, so it runs its full 200 ms and gives a
    // wrongly accepted write time to show up.
    EXPECT_EQ(board.keys(), std::vector<std::string>{bobId});
    EXPECT_EQ(board.lastSnapshot()->Child(bobId + "/n").StringValue(), "Bob");
}

TEST_F(HostedOnLanServer, AQueryWithoutAnIndexIsAnErrorEvent) {
    Player& ann = Join("ann");
    SignIn(ann);
    Recorder r;
    auto sub = test::Leaderboard(*ann.db, r, "x");
    ASSERT_TRUE(PumpUntil(*ann.db, [&] { return r.errors() > 0; })) << ann.Log();
    // rfind with position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(r.firstError().rfind("users: HTTP 400: ", 0), 0u) << r.firstError();
    EXPECT_NE(r.firstError().find("Index not defined"), std::string::npos) << r.firstError();
}

TEST_F(HostedOnLanServer, TheAccountIsKeptAcrossLaunches) {
    std::string first;
    {
        Player& ann = Join("ann");
        first = SignIn(ann);
        // Destroying the client stands in for quitting the game. It leaves ann dangling, hence the
        // inner scope.
        players.clear();
    }
    Player& again = Join("ann");
    EXPECT_EQ(SignIn(again), first) << again.Log();
    // A different account file must give a different id, which shows that the match above comes
    // from the kept file.
    Player& other = Join("someone-else");
    EXPECT_NE(SignIn(other), first);
}

}  // namespace
}  // namespace tw
