// The embedded store's synchronous side, which the LAN server uses: writes in one
// transaction that still reach the store's own subscriptions, and reads of queries.
#include <gtest/gtest.h>

#include "dbserver/DbServerFixture.h"
#include "engine/db/EmbeddedDatabase.h"

namespace tw::test {
namespace {

using nlohmann::json;

// Runs an EmbeddedDatabase on a real file in a fresh folder, with child "s" of "users" as its one
// index. Put, Update and Read answer at once, returning false and filling `error` on a refusal,
// while the tests call Pump before they look at what a subscription received. Read() wraps a query
// and fails the test if the store refuses it. Calling Open() again on the same folder shows what
// reached the file.
class StoreSync : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = FreshFolder("store");
        std::filesystem::create_directories(dir_);
        Open();
    }
    void TearDown() override {
        db_.reset();
        std::filesystem::remove_all(dir_);
    }
    void Open() {
        // Closes the old store first: make_unique would otherwise open the file while the previous
        // store still held it.
        db_.reset();
        db_ = std::make_unique<EmbeddedDatabase>(
            dir_ / "realtime.sqlite", [this](const std::string& l) { log_.push_back(l); },
            std::vector<DatabaseIndex>{{"users", "s"}});
    }
    json Read(const std::string& path, bool ordered = false, std::size_t limit = 0) {
        QueryParams q;
        q.path = path;
        q.ordered = ordered;
        q.orderByChild = ordered ? "s" : "";
        // A limit of 0 means no limit, so a plain Read(path) returns everything there.
        q.limited = limit > 0;
        q.limitToFirst = limit;
        json out;
        std::string error;
        EXPECT_TRUE(db_->Read(q, out, error)) << error;
        return out;
    }

    std::filesystem::path dir_;
    std::vector<std::string> log_;
    std::unique_ptr<EmbeddedDatabase> db_;
};

TEST_F(StoreSync, AnUpdateIsOneTransactionAndReachesSubscriptions) {
    std::string error;
    ASSERT_TRUE(db_->Put("users", {{"a", {{"s", -1}}}, {"b", {{"s", -5}}}, {"c", {{"s", -3}}}}, error)) << error;
    std::vector<std::string> seen;
    auto sub = db_->RootReference().Child("users").OrderByChild("s").LimitToFirst(2).ValueChanged(
        [&](const DatabaseEvent& e) {
            std::string keys;
            for (const auto& c : e.snapshot.children()) keys += c.key();
            seen.push_back(keys);
        });
    db_->Pump();
    // By s the order is b (-5), c (-3), a (-1), so the first two are "bc".
    ASSERT_EQ(seen, std::vector<std::string>{"bc"});

    // With "" as the base, each key is a path from the root. The null removes b and a drops to -9,
    // so c stays as the second of the two.
    ASSERT_TRUE(db_->Update("", {{"users/a/s", -9}, {"other/x", 1.0}, {"users/b", nullptr}}, error)) << error;
    db_->Pump();
    EXPECT_EQ(seen.back(), "ac");
    // Comparing json objects ignores query order, as their keys are sorted; the "ac" above is what
    // shows the order.
    EXPECT_EQ(Read("users", true, 2), json({{"a", {{"s", -9}}}, {"c", {{"s", -3}}}}));
    // Written as 1.0, read back as an integer.
    EXPECT_TRUE(Read("other/x").is_number_integer());

    // A bad second path refuses the whole update: the first is not written either.
    EXPECT_FALSE(db_->Update("users", {{"a/s", 0}, {"b$", 1}}, error));
    EXPECT_NE(error.find("'$'"), std::string::npos) << error;
    // "a" is the parent of "a/s", so the result would depend on which was written first.
    EXPECT_FALSE(db_->Update("users", {{"a", 0}, {"a/s", 1}}, error));
    EXPECT_NE(error.find("overlap"), std::string::npos) << error;
    EXPECT_EQ(Read("users/a/s"), -9);
    EXPECT_TRUE(log_.empty());  // the caller answers for its refusals

    // The writes are in the file.
    Open();
    EXPECT_EQ(Read("users"), json({{"a", {{"s", -9}}}, {"c", {{"s", -3}}}}));
    // The two top-level keys are "users" and "other".
    EXPECT_EQ(Read("").size(), 2u);
}

TEST_F(StoreSync, ReadsOrderedQueriesWithAndWithoutTheIndex) {
    std::string error;
    ASSERT_TRUE(db_->Put("users", {{"a", {{"s", 3}}}, {"b", {{"s", 1}}}, {"c", {{"s", 2}}}}, error));
    // The same data as "users" but without an index, so both ways of reading must give the same
    // order.
    ASSERT_TRUE(db_->Put("rooms", {{"a", {{"s", 3}}}, {"b", {{"s", 1}}}, {"c", {{"s", 2}}}}, error));
    EXPECT_EQ(Read("users", true, 1), json({{"b", {{"s", 1}}}}));
    EXPECT_EQ(Read("rooms", true, 2), json({{"b", {{"s", 1}}}, {"c", {{"s", 2}}}}));
    // A path with no data is a successful read of null, not an error.
    EXPECT_TRUE(Read("nothing", true, 2).is_null());
    EXPECT_TRUE(db_->Indexed("users", "s"));
    EXPECT_FALSE(db_->Indexed("rooms", "s"));
    EXPECT_FALSE(db_->Put("a/b.c", 1, error));
    // Keys inside the value are checked too, not just the path.
    EXPECT_FALSE(db_->Put("a", json::parse(R"({"k.": 1})"), error));
}

}  // namespace
}  // namespace tw::test
