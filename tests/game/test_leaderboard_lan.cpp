// A player's game against a LAN server (twirlaxy-db in-process on 127.0.0.1), through the
// hosted client and the real sign-in, with another player's client writing beside it: the
// other's total appears live, the server's rules keep the board right, and a server that
// goes away and comes back is no end to the board.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <random>

#include "app/LeaderboardDatabase.h"
#include "dbserver/DbServer.h"
#include "game/leaderboard/UserListController.h"
#include "support/Support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

fs::path Fresh(const std::string& name) {
    std::random_device rd;
    fs::path dir = fs::temp_directory_path() / ("twlan-" + name + "-" + std::to_string(rd()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

class LanBoard : public ::testing::Test {
protected:
    LanBoard() : serverDir_(Fresh("server")) { StartServer(0); }
    ~LanBoard() override {
        players_.clear();
        server_.reset();
        std::error_code ec;
        fs::remove_all(serverDir_, ec);
        for (auto& d : playerDirs_) fs::remove_all(d, ec);
    }
    void StartServer(int port) {
        DbServerOptions o;
        o.port = port;
        o.dataDir = serverDir_;
        o.keepAlive = std::chrono::milliseconds(200);
        server_ = std::make_unique<DbServer>(o);
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
    }
    // A player's game with its own data folder, pointed at the server as --database-url does.
    Harness& Player(const std::string& name, float spins) {
        HarnessOptions o = test::GameAssets();
        playerDirs_.push_back(Fresh(name));
        o.dataDir = playerDirs_.back();
        PointAtDatabaseServer(o.settings, server_->url());
        o.failOnError = false;
        players_.push_back(std::make_unique<Harness>(o));
        Harness& h = *players_.back();
        h.Prefs().SetString("firebase_user_name", name);
        h.Prefs().SetFloat("totalSpins-prefs", spins);
        h.Load("HomeScene");
        return h;
    }
    // Frames for every game until `done` holds (real time: the server answers on its threads).
    bool Until(const std::function<bool()>& done, double seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& p : players_) p->Frames(1);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    static std::vector<std::string> Board(Harness& h) {
        std::vector<std::string> out;
        for (int n = 1; h.Find("@UserListUser#" + std::to_string(n)); ++n)
            out.push_back(h.ReadField("@UserListUser#" + std::to_string(n), "UserListUser.userName"));
        return out;
    }
    // Another player's client, signed in to an account of its own (bobId_).
    std::unique_ptr<RealtimeDatabase> OtherPlayer() {
        BuildSettings settings;
        PointAtDatabaseServer(settings, server_->url());
        playerDirs_.push_back(Fresh("bob"));
        auto db = MakeLeaderboardDatabase(settings, playerDirs_.back(), {}, {});
        Until([&] {
            db->Pump();
            bobId_ = db->RootReference().PushOwn().key();
            return !bobId_.empty();
        });
        EXPECT_FALSE(bobId_.empty()) << "the other player did not sign in";
        return db;
    }
    // Bob's client writes his record of 500 spins; true once Ann's board shows him first.
    bool BobScores500(RealtimeDatabase& bob, Harness& ann, double seconds = 10) {
        bob.RootReference().Child("users").Child(bobId_).SetRawJsonValue(R"({"n":"Bob","f":4,"s":-500,"i":")" + bobId_ +
                                                                         R"("})");
        return Until(
            [&] {
                bob.Pump();
                return Board(ann) == std::vector<std::string>{"Bob", "Ann"};
            },
            seconds);
    }
    std::string bobId_;

    fs::path serverDir_;
    std::vector<fs::path> playerDirs_;
    std::unique_ptr<DbServer> server_;
    std::vector<std::unique_ptr<Harness>> players_;
};

using Names = std::vector<std::string>;

TEST_F(LanBoard, AnotherPlayersTotalAppearsLiveOnTheOpenBoard) {
    Harness& ann = Player("Ann", 300);
    ann.Load("AllTimesTopScorersScene");
    ASSERT_TRUE(Until([&] { return Board(ann) == Names{"Ann"} && !ann.Visible("Canvas/LoadingPopUp"); }))
        << ::testing::PrintToString(Board(ann)) << ::testing::PrintToString(ann.Log());
    const std::string annId = ann.Prefs().GetString("firebase_user_id", "");
    EXPECT_EQ(annId.size(), 28u) << "the account's id, not a push key";
    EXPECT_EQ(ann.Object("@UserListUser#1").GetComponent<Image>()->color, UserListUser::kOwnRowColor);

    // Bob's game on another computer: its own client, its own account.
    auto bob = OtherPlayer();
    ASSERT_TRUE(BobScores500(*bob, ann)) << ::testing::PrintToString(Board(ann));
    EXPECT_EQ(ann.ReadField("@UserListUser#1", "UserListUser.score"), "500");
    EXPECT_TRUE(ann.Errors().empty()) << ::testing::PrintToString(ann.Errors());
}

TEST_F(LanBoard, AStoredIdThatIsNotTheAccountsMovesThePlayerToTheAccount) {
    // A push key from games without a server, and the id of an account whose file was lost:
    // the server would refuse every upload there.
    // (Each case is another player on the same server: the board keeps the one before.)
    const std::pair<std::string, Names> cases[] = {{"-NpushKeyFromBefore0", {"Ann"}},
                                                   {"AnAccountWhoseFileWasLost123", {"Ann", "Ann"}}};
    for (const auto& [stored, board] : cases) {
        SCOPED_TRACE(stored);
        players_.clear();
        Harness& ann = Player("Ann", 300);
        ann.Prefs().SetString("firebase_user_id", stored);
        ann.Load("AllTimesTopScorersScene");
        ASSERT_TRUE(Until([&] { return Board(ann) == board; }))
            << ::testing::PrintToString(Board(ann)) << ::testing::PrintToString(ann.Log());
        const std::string id = ann.Prefs().GetString("firebase_user_id", "");
        EXPECT_EQ(id.size(), 28u) << "the account's id: " << id;
        EXPECT_NE(id, stored);
        int own = 0;
        for (std::size_t n = 1; n <= board.size(); ++n)
            own += ann.Object("@UserListUser#" + std::to_string(n)).GetComponent<Image>()->color ==
                   UserListUser::kOwnRowColor;
        EXPECT_EQ(own, 1) << "the player's row is marked";
        const auto& log = ann.Log();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& l) {
                                    return l.find("moves to the account's id") != std::string::npos;
                                }),
                  1)
            << ::testing::PrintToString(log);
        EXPECT_TRUE(ann.Errors().empty()) << ::testing::PrintToString(ann.Errors());
        // A later visit keeps the new id and says nothing more.
        ann.Load("HomeScene");
        ann.Load("AllTimesTopScorersScene");
        ASSERT_TRUE(Until([&] { return Board(ann) == board; }));
        EXPECT_EQ(ann.Prefs().GetString("firebase_user_id", ""), id);
    }
}

TEST_F(LanBoard, ARecordOfSomeoneElsesIsRefusedAndTheBoardStaysRight) {
    Harness& ann = Player("Ann", 300);
    ann.Load("AllTimesTopScorersScene");
    ASSERT_TRUE(Until([&] { return Board(ann) == Names{"Ann"}; }));
    auto bob = OtherPlayer();
    const std::string annId = ann.Prefs().GetString("firebase_user_id", "");
    // Bob's client tries to overwrite Ann's record, then to write one with a bad total.
    bob->RootReference().Child("users").Child(annId).SetRawJsonValue(R"({"n":"Mallory","f":1,"s":-99999,"i":")" +
                                                                     annId + R"("})");
    bob->RootReference().Child("users").Child(bobId_).SetRawJsonValue(R"({"n":"Bob","f":1,"s":5,"i":")" + bobId_ +
                                                                      R"("})");
    Until(
        [&] {
            bob->Pump();
            return false;
        },
        1.0);
    EXPECT_EQ(Board(ann), Names{"Ann"});
    EXPECT_EQ(ann.ReadField("@UserListUser#1", "UserListUser.score"), "300");
}

TEST_F(LanBoard, TheBoardComesBackWhenTheServerDoes) {
    Harness& ann = Player("Ann", 300);
    ann.Load("AllTimesTopScorersScene");
    ASSERT_TRUE(Until([&] { return Board(ann) == Names{"Ann"}; }));
    const int port = server_->port();
    server_.reset();  // the server goes away with the board open
    Until([] { return false; }, 0.3);
    StartServer(port);
    auto bob = OtherPlayer();
    ASSERT_TRUE(BobScores500(*bob, ann, 20)) << ::testing::PrintToString(Board(ann));
    EXPECT_FALSE(ann.Visible("Canvas/UnableToConnectPopUp")) << "a dropped stream reconnects quietly";
}

}  // namespace
}  // namespace tw
