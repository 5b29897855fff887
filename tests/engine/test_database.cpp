// The realtime database on this device: snapshots as the game reads them, push keys, the
// hosted database's query order, limited queries through the index, when events arrive,
// replacing nodes, refused writes, cancelling, reopening, and damaged files.
#include "engine/db/EmbeddedDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/db/DbTree.h"
#include "engine/db/PushId.h"
#include "support/Files.h"

namespace {

namespace fs = std::filesystem;
using tw::DatabaseEvent;
using tw::DataSnapshot;
using tw::EmbeddedDatabase;

// Keeps the snapshot's own order, so comparing the result with a list checks the order of the
// children as well as which ones are there.
std::vector<std::string> Keys(const DataSnapshot& s) {
    std::vector<std::string> keys;
    for (const auto& c : s.children()) keys.push_back(c.key());
    return keys;
}

// A fresh folder per test, a database in it with "users" indexed by "s", and the log.
class Database : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        // The process id keeps test programs that run at the same time apart, and the counter does
        // so for tests within one process. A folder left by an earlier process with the same id is
        // removed first. The database is not opened here, because tests choose their indexes
        // through Open.
        dir_ = fs::temp_directory_path() / ("tw-db-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "realtime.sqlite";
    }
    void TearDown() override {
        // The database closes its file before the folder is removed. The error_code overload
        // reports a failed removal without throwing, so cleaning up can't fail the test.
        db_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Opens the same file again on each call, so a second call is a reopening with the data kept.
    // The reset comes first because make_unique would otherwise build the new database while the
    // old one still had the file open. References and subscriptions from before belong to the old
    // database and do nothing afterwards.
    EmbeddedDatabase& Open(std::vector<tw::DatabaseIndex> indexes = {{"users", "s"}}) {
        db_.reset();
        db_ = std::make_unique<EmbeddedDatabase>(
            file_, [this](const std::string& line) { log_.push_back(line); }, std::move(indexes));
        return *db_;
    }
    // Needs Open first, since db_ is null until then.
    tw::DatabaseReference Ref(const std::string& path) { return db_->RootReference().Child(path); }

    // The value of `path` as one subscription's first event.
    DatabaseEvent Read(const std::string& path, const std::string& orderBy = "unused") {
        std::vector<DatabaseEvent> events;
        // The subscription ends with this function, and being declared after the vector it is
        // destroyed before it, so the callback can't write to a dead vector. Data without a child
        // named "unused" has nothing to order by, which leaves the children in key order.
        auto sub = Ref(path).OrderByChild(orderBy).ValueChanged([&](const DatabaseEvent& e) { events.push_back(e); });
        // Pump serves the whole database, so events waiting for the test's other subscriptions are
        // delivered here too.
        db_->Pump();
        EXPECT_FALSE(events.empty()) << path;
        return events.empty() ? DatabaseEvent{"no event", {}} : events.back();
    }

    fs::path dir_;
    fs::path file_;
    std::vector<std::string> log_;
    // Declared last so that it is destroyed first: its log callback writes to log_.
    std::unique_ptr<EmbeddedDatabase> db_;
};

// --- snapshots -------------------------------------------------------------------------

TEST_F(Database, ValuesReadAsTheHostedDatabaseGivesThem) {
    using Type = DataSnapshot::Type;
    struct Case {
        const char* json;
        Type type;
        const char* asJson;
    };
    // Numbers are sorted by value and not by spelling: 3.0 and -1e3 are whole, so they read as
    // integers, while 1e20 and 2^64 - 1 exceed a 64-bit signed integer and become doubles. Null
    // and empty objects store nothing, so an object holding only those is null as well. A list
    // becomes an object keyed by index, and its null element leaves a gap: "0" and "2" with no
    // "1".
    const Case cases[] = {
        {"3", Type::Integer, "3"},
        {"3.0", Type::Integer, "3"},
        {"-0.0", Type::Integer, "0"},
        {"2.5", Type::Double, "2.5"},
        {"-1e3", Type::Integer, "-1000"},
        {"1e20", Type::Double, "1e+20"},
        {"9223372036854775807", Type::Integer, "9223372036854775807"},
        {"18446744073709551615", Type::Double, "1.8446744073709552e+19"},
        {"true", Type::Bool, "true"},
        {"\"3\"", Type::String, "\"3\""},
        {"null", Type::Null, "null"},
        {"{}", Type::Null, "null"},
        {"{\"a\":null,\"b\":{}}", Type::Null, "null"},
        {"[7,null,\"x\"]", Type::Object, "{\"0\":7,\"2\":\"x\"}"},
    };
    Open();
    for (const auto& c : cases) {
        Ref("v").SetRawJsonValue(c.json);
        const DatabaseEvent e = Read("v");
        ASSERT_FALSE(e.failed()) << c.json << ": " << e.error;
        EXPECT_EQ(e.snapshot.type(), c.type) << c.json;
        EXPECT_EQ(e.snapshot.exists(), c.type != Type::Null) << c.json;
        EXPECT_EQ(e.snapshot.ToJson(), c.asJson) << c.json;
        EXPECT_EQ(e.snapshot.key(), "v");
    }
    // The text after << is evaluated only when the check fails, so front() is not reached on an
    // empty log.
    EXPECT_TRUE(log_.empty()) << log_.front();
}

TEST_F(Database, SnapshotReadersChildrenAndMissingNodes) {
    Open();
    // "07" is there because its leading zero keeps it from counting as an integer key. It sorts
    // with the text keys, where the digit 0 comes before the letter a.
    Ref("n").SetRawJsonValue(R"({"b":1,"a":{"y":2.5,"x":"t"},"10":true,"9":false,"-1":0,"07":0})");
    const DataSnapshot n = Read("n").snapshot;
    // Integer keys first, by number; then the rest by their bytes.
    EXPECT_EQ(Keys(n), (std::vector<std::string>{"-1", "9", "10", "07", "a", "b"}));
    EXPECT_EQ(Keys(n.Child("a")), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(n.Child("a/x").StringValue(), "t");
    EXPECT_EQ(n.Child("a/y").DoubleValue(), 2.5);
    // A double read as an integer loses its fraction, 2.5 to 2. A node of another kind, such as
    // the object at "a" below, gives the caller's fallback.
    EXPECT_EQ(n.Child("a/y").IntValue(), 2);
    EXPECT_EQ(n.Child("b").DoubleValue(), 1.0);
    EXPECT_TRUE(n.Child("10").BoolValue());
    EXPECT_EQ(n.Child("a").IntValue(-4), -4);
    EXPECT_EQ(n.Child("b").StringValue("none"), "none");
    EXPECT_TRUE(n.HasChild("a/y"));
    EXPECT_TRUE(n.HasChild("/a//y/"));

    // The paths fail in different places: at the first step, at the second, below a plain value,
    // and several steps past anything that exists. Each still gives a snapshot that carries the
    // last part of its path as key and can be read with a fallback.
    for (const char* missing : {"z", "a/z", "b/deeper", "nothing/at/all"}) {
        const DataSnapshot m = n.Child(missing);
        EXPECT_FALSE(m.exists()) << missing;
        EXPECT_FALSE(n.HasChild(missing)) << missing;
        EXPECT_EQ(m.key(), tw::db::SplitPath(missing).back()) << missing;
        EXPECT_EQ(m.IntValue(5), 5);
    }
    // A node that isn't there still gets a first event. It carries a snapshot that does not exist,
    // and not an error.
    const DataSnapshot absent = Read("nowhere").snapshot;
    EXPECT_FALSE(absent.exists());
    EXPECT_EQ(absent.key(), "nowhere");
}

TEST_F(Database, ReferencesNormaliseTheirPaths) {
    Open();
    const auto root = db_->RootReference();
    EXPECT_EQ(root.path(), "");
    EXPECT_EQ(root.key(), "");
    // Empty parts from leading, doubled or trailing slashes are dropped, so different spellings of
    // a path lead to the same node.
    const auto r = root.Child("/users//abc/").Child("s");
    EXPECT_EQ(r.path(), "users/abc/s");
    EXPECT_EQ(r.key(), "s");
    const auto pushed = root.Child("users").Push();
    EXPECT_EQ(pushed.key().size(), 20u);
    EXPECT_EQ(pushed.path(), "users/" + pushed.key());
}

// --- push keys ------------------------------------------------------------------------

std::int64_t DecodeTime(const std::string& key) {
    // The first eight letters are the time in milliseconds as base-64 digits, highest first. 1000
    // is 15 * 64 + 40, so its key starts with six letters of index 0, then those of index 15 and
    // 40. The key must have at least eight letters, all from the alphabet.
    const std::string alphabet = tw::PushIdGenerator::kAlphabet;
    std::int64_t t = 0;
    for (int i = 0; i < 8; ++i) t = t * 64 + static_cast<std::int64_t>(alphabet.find(key[i]));
    return t;
}

TEST(PushIds, LengthAlphabetAndTime) {
    std::int64_t now = 1'766'500'000'123;
    tw::PushIdGenerator ids([&] { return now; }, std::mt19937_64(7));
    const std::string alphabet = tw::PushIdGenerator::kAlphabet;
    ASSERT_EQ(alphabet.size(), 64u);
    ASSERT_TRUE(std::is_sorted(alphabet.begin(), alphabet.end()));  // keys sort as their times
    std::string last;
    for (int i = 0; i < 300; ++i) {
        // The step runs 0, 1, 2, so every third key falls in the same millisecond as the one
        // before it. Those keys have equal time parts, and the strict comparison below holds for
        // them only because the random part grows.
        now += i % 3;  // some in the same millisecond, some not
        const std::string key = ids.Next();
        ASSERT_EQ(key.size(), 20u);
        EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
        EXPECT_EQ(DecodeTime(key), now) << key;
        EXPECT_LT(last, key);
        last = key;
    }
    // The default clock is the system's.
    const auto system = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The generator reads the clock a little after the test does, so the times are compared with
    // five seconds to spare.
    EXPECT_NEAR(static_cast<double>(DecodeTime(tw::PushIdGenerator().Next())), static_cast<double>(system), 5000.0);
}

TEST(PushIds, SameMillisecondIncrementsTheRandomPartWithCarry) {
    // Random parts that end in the last letters, so the increment has to carry.
    std::uint64_t draw = 0;
    // The random part has 12 letters of 6 bits, 72 in all, which takes two 64-bit draws. The first
    // two set every bit, which gives twelve times the last letter; the zeros serve the draw after
    // that.
    const std::uint64_t draws[] = {~0ull, 0xfffull, 0ull, 0ull};
    tw::PushIdGenerator ids([] { return std::int64_t{1000}; }, [&] { return draws[draw++ % 4]; });
    const std::string a = ids.Next();
    EXPECT_EQ(a.substr(8), std::string(12, 'z'));
    const std::string b = ids.Next();  // the 72 bits overflow: the key moves to the next millisecond
    EXPECT_LT(a, b);
    EXPECT_EQ(DecodeTime(b), 1001);
    // The clock still says 1000, behind the 1001 that the last key moved to. The generator stays
    // at 1001 and adds one to the random part, so only the last letter changes, by one place in
    // the alphabet.
    const std::string c = ids.Next();
    EXPECT_LT(b, c);
    EXPECT_EQ(DecodeTime(c), 1001);
    EXPECT_EQ(c.substr(8, 11), b.substr(8, 11));
    EXPECT_EQ(static_cast<int>(std::string(tw::PushIdGenerator::kAlphabet).find(c.back())),
              static_cast<int>(std::string(tw::PushIdGenerator::kAlphabet).find(b.back())) + 1);

    // A clock that steps back still gives increasing keys.
    std::int64_t now = 5000;
    // The time goes back from 5000 to 4000 between the two keys. A key made from the clock alone
    // would sort before the first one.
    tw::PushIdGenerator back([&] { return now; }, std::mt19937_64(3));
    const std::string before = back.Next();
    now = 4000;
    EXPECT_LT(before, back.Next());
}

TEST(PushIds, EveryOneOfTheSeventyTwoRandomBitsVaries) {
    std::int64_t now = 1'700'000'000'000;
    // The clock moves on with each call, so no key is made by adding one to the last. The counts
    // below therefore measure fresh random draws.
    tw::PushIdGenerator ids([&] { return now++; }, std::mt19937_64(11));
    const std::string alphabet = tw::PushIdGenerator::kAlphabet;
    std::vector<int> ones(72, 0);
    std::set<std::string> randomParts;
    const int n = 400;
    for (int i = 0; i < n; ++i) {
        const std::string key = ids.Next();
        randomParts.insert(key.substr(8));
        for (int c = 0; c < 12; ++c) {
            const auto digit = alphabet.find(key[8 + c]);
            // Bits are counted from the lowest of each letter, so bit 0 of the second letter lands
            // in ones[6].
            for (int bit = 0; bit < 6; ++bit) ones[c * 6 + bit] += (digit >> bit) & 1;
        }
    }
    EXPECT_EQ(randomParts.size(), static_cast<std::size_t>(n));
    for (int bit = 0; bit < 72; ++bit) {
        // A fair bit is set in about 200 of 400 keys, with a standard deviation of 10, so the
        // range from 100 to 300 fails only for a bit that is stuck or badly skewed. The fixed seed
        // makes each run the same.
        EXPECT_GT(ones[bit], n / 4) << "bit " << bit;
        EXPECT_LT(ones[bit], 3 * n / 4) << "bit " << bit;
    }
}

// --- query order ------------------------------------------------------------------------

// The same children under an indexed parent (answered by SQLite) and a plain one (sorted in
// memory) come back in the hosted database's order.
TEST_F(Database, OrderByChildFollowsTheHostedOrder) {
    const char* children = R"({
        "obj":   {"s": {"x": 1}},
        "str-B": {"s": "B"},
        "str-a": {"s": "a"},
        "str10": {"s": "10"},
        "n10":   {"s": 10},
        "n2_5":  {"s": 2.5},
        "nneg":  {"s": -5},
        "tie-b": {"s": 1},
        "tie-a": {"s": 1},
        "10":    {"s": 1},
        "9":     {"s": 1},
        "t":     {"s": true},
        "f":     {"s": false},
        "none":  {"other": 1},
        "nul":   {"s": null, "x": 1},
        "3":     {"x": 1},
        "leaf":  7
    })";
    // A missing or null "s" comes first, and that includes "leaf", a plain value that can have no
    // children. Then come false, true, numbers by value, strings by their bytes (so "B" before
    // "a") and objects. Equal values fall back to key order, integer keys first: the four children
    // with s = 1 come as 9, 10, tie-a, tie-b.
    const std::vector<std::string> expected = {"3",     "leaf",  "none", "nul", "f",     "t",     "nneg",  "9",  "10",
                                               "tie-a", "tie-b", "n2_5", "n10", "str10", "str-B", "str-a", "obj"};
    Open();
    Ref("users").SetRawJsonValue(children);
    Ref("plain").SetRawJsonValue(children);
    EXPECT_TRUE(log_.empty()) << log_.front();
    for (const char* parent : {"users", "plain"}) {
        const DatabaseEvent e = Read(parent, "s");
        ASSERT_FALSE(e.failed()) << e.error;
        EXPECT_EQ(Keys(e.snapshot), expected) << parent;
    }
    // After reopening with the index on the other parent too, nothing changes.
    Open({{"users", "s"}, {"plain", "s"}});
    for (const char* parent : {"users", "plain"}) EXPECT_EQ(Keys(Read(parent, "s").snapshot), expected) << parent;
    // A nested ordering child.
    Ref("deep").SetRawJsonValue(R"({"a":{"p":{"q":3}},"b":{"p":{"q":1}},"c":{"p":2}})");
    // "c" has a plain 2 at "p" and so nothing at "p/q". It sorts as missing, before 1 and 3.
    EXPECT_EQ(Keys(Read("deep", "p/q").snapshot), (std::vector<std::string>{"c", "b", "a"}));
}

// --- limited queries --------------------------------------------------------------------

class Leaderboard : public Database {
protected:
    struct Entry {
        std::int64_t s;
        std::string key;
        // Repeats the order the query must give, smaller s first and then the key, so the sorted
        // entries_ can be compared with a result position by position.
        bool operator<(const Entry& o) const { return s != o.s ? s < o.s : key < o.key; }
    };

    // Needs an open database. Afterwards entries_[i] is the child expected at place i of an
    // ordered query.
    void Fill(int count) {
        std::mt19937 rng(5);
        // Dividing by three gives groups of three keys the same millisecond, so keys that differ
        // only in their random part are in the data as well.
        tw::PushIdGenerator ids([n = std::int64_t{1'700'000'000'000}]() mutable { return n++ / 3; }, std::mt19937_64(9));
        nlohmann::json users = nlohmann::json::object();
        for (int i = 0; i < count; ++i) {
            // Scores are stored negated so that the highest sorts first. 2000 draws from only 5000
            // values make equal scores all but certain, which tests the order by key at the cut.
            const Entry e{-static_cast<std::int64_t>(rng() % 5000), ids.Next()};  // ties on purpose
            users[e.key] = {{"s", e.s}, {"n", "player " + std::to_string(i)}};
            entries_.push_back(e);
        }
        Ref("users").SetRawJsonValue(users.dump());
        std::sort(entries_.begin(), entries_.end());
    }

    std::vector<Entry> entries_;
};

TEST_F(Leaderboard, TopFiveHundredOfTwoThousandAndNeverTheNext) {
    Open();
    Fill(2000);
    std::vector<DatabaseEvent> events;
    auto sub = Ref("users").OrderByChild("s").LimitToFirst(500).ValueChanged(
        [&](const DatabaseEvent& e) { events.push_back(e); });
    db_->Pump();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_FALSE(events[0].failed()) << events[0].error;
    const DataSnapshot& top = events[0].snapshot;
    ASSERT_EQ(top.childrenCount(), 500u);
    for (std::size_t i = 0; i < 500; ++i) {
        EXPECT_EQ(top.children()[i].key(), entries_[i].key) << i;
        EXPECT_EQ(top.children()[i].Child("s").IntValue(), entries_[i].s) << i;
    }

    // A score just below the 500th (a larger s, or the same s with a later key) stays out,
    // and no event comes for it.
    const Entry last = entries_[499];
    // z is the alphabet's last letter, so twenty of them sort after any push key with the same s.
    // The new child lands behind the 500th.
    Ref("users/" + std::string(20, 'z')).SetRawJsonValue(R"({"s":)" + std::to_string(last.s) + "}");
    // The last entry moves from zero or below to 1. It was outside the first 500 and stays there,
    // so a changed record under "users" alone must not cause an event.
    Ref("users/" + entries_[1999].key + "/s").SetRawJsonValue("1");
    db_->Pump();
    EXPECT_EQ(events.size(), 1u);

    // A new best comes first, and the 500th drops out.
    Ref("users/best").SetRawJsonValue(R"({"s":-99999,"n":"best"})");
    db_->Pump();
    ASSERT_EQ(events.size(), 2u);
    const DataSnapshot& now = events[1].snapshot;
    ASSERT_EQ(now.childrenCount(), 500u);
    EXPECT_EQ(now.children()[0].key(), "best");
    // All old entries moved down one place, so the former 499th, at index 498, is now the last.
    EXPECT_EQ(now.children()[499].key(), entries_[498].key);
    EXPECT_FALSE(now.HasChild(last.key));
}

TEST_F(Leaderboard, TheOrderedQueryWalksTheTableInOrder) {
    Open();
    Fill(300);
    // One search in the table's own order: no sorting step, no scan of other parents.
    const auto plan = db_->OrderedQueryPlan("users");
    ASSERT_FALSE(plan.empty());
    std::string all;
    for (const auto& line : plan) all += line + "\n";
    // SQLite names a temporary B-tree in its plan when it has to sort the rows itself. Without
    // that line the rows already come out of the table in query order, so a limited query can stop
    // early.
    EXPECT_EQ(all.find("TEMP B-TREE"), std::string::npos) << all;
    // SEARCH with parent=? means that only this parent's rows are read. A SCAN would go through
    // the records of every parent.
    EXPECT_NE(all.find("SEARCH records USING PRIMARY KEY (parent=?)"), std::string::npos) << all;
}

// --- events -------------------------------------------------------------------------------

TEST_F(Database, EventsArriveOnlyAtPumpAndOnlyForChanges) {
    Open();
    int count = 0;
    DataSnapshot last;
    auto sub = Ref("users").OrderByChild("s").LimitToFirst(10).ValueChanged([&](const DatabaseEvent& e) {
        ++count;
        last = e.snapshot;
    });
    EXPECT_EQ(count, 0);  // not from ValueChanged itself
    db_->Pump();
    EXPECT_EQ(count, 1);
    // Nothing has been written yet, and the first event comes all the same, with an empty
    // snapshot.
    EXPECT_FALSE(last.exists());

    Ref("users/a").SetRawJsonValue(R"({"s":-5})");
    EXPECT_EQ(count, 1);  // not from the write itself
    db_->Pump();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(last.Child("a/s").IntValue(), -5);
    // The second Pump in a row has nothing new to tell, so an event is sent once and not repeated
    // each frame.
    db_->Pump();
    EXPECT_EQ(count, 2);

    // Two writes in one frame: one event with both.
    Ref("users/b").SetRawJsonValue(R"({"s":-6})");
    Ref("users/c").SetRawJsonValue(R"({"s":-7})");
    db_->Pump();
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Keys(last), (std::vector<std::string>{"c", "b", "a"}));

    // Writes elsewhere, and a write of the same value, say nothing.
    Ref("other/x").SetRawJsonValue("1");
    // -5.0 reads as the integer -5 that is already there, so the result is equal and there is no
    // event, although a write took place.
    Ref("users/a").SetRawJsonValue(R"({"s":-5.0})");
    db_->Pump();
    EXPECT_EQ(count, 3);

    // A write above the query (the root) reaches it.
    db_->RootReference().SetRawJsonValue(R"({"users":{"z":{"s":1}}})");
    db_->Pump();
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Keys(last), (std::vector<std::string>{"z"}));

    // A write from inside a callback is seen at the next Pump.
    auto writer = Ref("other").OrderByChild("s").ValueChanged(
        [&](const DatabaseEvent&) { Ref("users/w").SetRawJsonValue(R"({"s":0})"); });
    // This Pump gives the writer its first event, and only then does the write to "users" happen,
    // so the count stands still until the next Pump. The writer listens to "other" and is not
    // woken by its own write, so this can't go on for ever.
    db_->Pump();
    EXPECT_EQ(count, 4);
    db_->Pump();
    EXPECT_EQ(count, 5);
    EXPECT_EQ(Keys(last), (std::vector<std::string>{"w", "z"}));
}

TEST_F(Database, WritesReplaceTheNode) {
    Open();
    struct Step {
        const char* path;
        const char* json;
        const char* users;  // "users" afterwards
        const char* cfg;    // "cfg" afterwards
    };
    // The steps run on one database without clearing it, so each starts from what the one before
    // left and their order matters. Both columns are checked after each step, which shows that a
    // write to one node leaves its neighbour alone.
    const Step steps[] = {
        {"users/a", R"({"s":1,"n":"x"})", R"({"a":{"n":"x","s":1}})", "null"},
        {"users/a", R"({"s":2})", R"({"a":{"s":2}})", "null"},        // "n" is gone
        {"users/a/n", R"("y")", R"({"a":{"n":"y","s":2}})", "null"},  // inside a record
        {"users/a/s", "null", R"({"a":{"n":"y"}})", "null"},
        {"users/a/n", "null", "null", "null"},           // the record went empty
        {"users", "7", "7", "null"},                     // a plain value at the parent
        {"users/b/s", "3", R"({"b":{"s":3}})", "null"},  // ... replaced by an object
        {"cfg", "5", R"({"b":{"s":3}})", "5"},
        {"cfg/x/y", "1", R"({"b":{"s":3}})", R"({"x":{"y":1}})"},
        {"", R"({"cfg":true,"users":{"c":{"s":0}}})", R"({"c":{"s":0}})", "true"},
        {"", "5", "null", "null"},
        {"users/d", R"({"s":1})", R"({"d":{"s":1}})", "null"},  // the root's plain value goes
    };
    for (const auto& step : steps) {
        Ref(step.path).SetRawJsonValue(step.json);
        EXPECT_EQ(Read("users").snapshot.ToJson(), step.users) << step.path << " = " << step.json;
        EXPECT_EQ(Read("cfg").snapshot.ToJson(), step.cfg) << step.path << " = " << step.json;
    }
    EXPECT_EQ(Read("").snapshot.ToJson(), R"({"users":{"d":{"s":1}}})");
    EXPECT_TRUE(log_.empty()) << log_.front();
}

TEST_F(Database, MalformedWritesAreRefusedWhole) {
    Open();
    Ref("users/a").SetRawJsonValue(R"({"s":1})");
    const std::string before = Read("").snapshot.ToJson();
    struct Case {
        const char* path;
        std::string json;
        const char* says;
    };
    // The cases fail in the text, in a key, in the depth or in the path of the reference. One puts
    // a good record next to a bad key: "b" must not be stored when "c.d" is refused. 33 nested
    // lists are already too many, and the 100000 show that the depth is caught before it can
    // exhaust the stack.
    const Case cases[] = {
        {"users/a", "{", "malformed JSON"},
        {"users/a", R"({"s":})", "malformed JSON"},
        {"users/a", "", "malformed JSON"},
        {"users/a", "nul", "malformed JSON"},
        {"users/a", R"({"s":1} {"s":2})", "malformed JSON"},
        {"users/a", "NaN", "malformed JSON"},
        {"users", R"({"b":{"s":1},"c.d":{"s":2}})", "'.'"},
        {"users/a", R"({"":1})", "an empty key"},
        {"users/a", R"({"x":{"y[":1}})", "at /x"},
        {"users/a", std::string(33, '[') + std::string(33, ']'), "levels of nesting"},
        {"users/a", std::string(100000, '[') + std::string(100000, ']'), "levels of nesting"},
        {"users/a.b", "1", "'.'"},
        {"users/a$", "1", "'$'"},
    };
    int events = 0;
    // Subscribed at the root, where any stored change would show. Its one event is the first
    // value, so the count must still be 1 after all the refused writes.
    auto sub = Ref("").OrderByChild("s").ValueChanged([&](const DatabaseEvent&) { ++events; });
    db_->Pump();
    for (const auto& c : cases) {
        log_.clear();
        Ref(c.path).SetRawJsonValue(c.json);
        db_->Pump();
        ASSERT_EQ(log_.size(), 1u) << c.json.substr(0, 40);
        EXPECT_NE(log_[0].find(file_.string()), std::string::npos) << log_[0];
        // The path is logged as it was given, with a slash before it and in quotes, so the line
        // tells which write was refused.
        EXPECT_NE(log_[0].find(std::string("'/") + c.path + "'"), std::string::npos) << log_[0];
        EXPECT_NE(log_[0].find(c.says), std::string::npos) << log_[0];
        EXPECT_LT(log_[0].size(), 400u) << log_[0];
    }
    EXPECT_EQ(events, 1);
    EXPECT_EQ(Read("").snapshot.ToJson(), before);
}

// Keys are UTF-8 text without control characters: a key that is not would be stored but
// could never be written out as JSON again.
TEST(DbKeys, KeysAreUtf8WithoutControlCharacters) {
    struct Case {
        const char* what;
        std::string key;
        const char* says;  // nullptr: the key is valid
    };
    // The bad sequences sit on the edges of what UTF-8 allows. F4 8F BF BF is U+10FFFF, the last
    // code point, and F4 90 80 80 would be the one after it. ED A0 80 and ED BF BF are the first
    // and last surrogate. C0 AF spells a slash in two bytes; accepted as a key, it could pass for
    // a path separator.
    const Case cases[] = {
        {"plain", "player-1_A", nullptr},
        {"two-byte", "caf\xC3\xA9", nullptr},
        {"three-byte", "\xE2\x82\xAC", nullptr},
        {"four-byte", "\xF0\x9F\x98\x80", nullptr},
        {"the last code point", "\xF4\x8F\xBF\xBF", nullptr},
        {"a lone 0xFF", "\xFF", "not UTF-8"},
        {"0xFF after text", "abc\xFF", "not UTF-8"},
        {"a lone continuation byte", "a\x80", "not UTF-8"},
        {"a two-byte sequence cut short", "caf\xC3", "not UTF-8"},
        {"a three-byte sequence cut short", "\xE2\x82", "not UTF-8"},
        {"a four-byte sequence cut short", "\xF0\x9F\x98x", "not UTF-8"},
        {"an overlong '/'", "\xC0\xAF", "not UTF-8"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "not UTF-8"},
        {"an overlong four-byte form", "\xF0\x80\x80\xAF", "not UTF-8"},
        {"a high surrogate", "\xED\xA0\x80", "not UTF-8"},
        {"a low surrogate", "a\xED\xBF\xBF-", "not UTF-8"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "not UTF-8"},
        {"a five-byte form", "\xF8\x88\x80\x80\x80", "not UTF-8"},
        {"a control character", "a\x01", "control character"},
        {"a newline", "a\nb", "control character"},
        {"DEL", "\x7F", "control character"},
    };
    for (const auto& c : cases) {
        std::string error;
        const bool valid = tw::db::ValidKey(c.key, error);
        if (!c.says) {
            EXPECT_TRUE(valid) << c.what << ": " << error;
            continue;
        }
        EXPECT_FALSE(valid) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
        std::string pathError;
        // "users" is a valid part, so only the key can fail the path: the rule holds for each part
        // and not just the first.
        EXPECT_FALSE(tw::db::ValidPath({"users", c.key}, pathError)) << c.what;
    }
}

// What a client sent, quoted in an error or a log line: text stays, loose bytes and control
// characters are written as \xNN, so the line is itself valid UTF-8.
TEST(DbKeys, RawBytesAreEscapedInTextForPeople) {
    // Each loose byte is escaped by itself and reading goes on with the next one, so the z after a
    // sequence cut short is kept. Backslashes stay as they are, which means the result is for
    // reading and can't be turned back into the bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain 'text' / with \\ and \"", "plain 'text' / with \\ and \""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xFF", "\\xFF"},
        {"ab\xC3", "ab\\xC3"},                // cut short at the end
        {"\xE2\x82z", "\\xE2\\x82z"},         // cut short before more text
        {"\xC0\xAF", "\\xC0\\xAF"},           // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\x80\xC3\xA9", "\\x80\xC3\xA9"},    // a stray continuation, then text
        {"a\nb\tc\x01\x7F", "a\\x0Ab\\x09c\\x01\\x7F"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(tw::db::EscapeRawBytes(text), expected) << expected;
}

// A write that throws half-way (here a string that cannot be written out as JSON) is rolled
// back: the next write still commits, and nothing of the failed one is kept.
TEST_F(Database, AWriteThatThrowsLeavesTheStoreWritable) {
    Open();
    using nlohmann::json;
    // nlohmann::json takes any bytes into a string and throws only when it is written out as text.
    // The error therefore comes while storing and not while building the value. Each pair goes to
    // a different place in the store.
    const std::pair<const char*, json> throwing[] = {
        {"loose", json("\xFF")},                      // the rest of the tree
        {"users/a", json{{"s", -1}, {"n", "\xFF"}}},  // a record of the indexed parent
    };
    int n = 0;
    for (const auto& [path, value] : throwing) {
        std::string error;
        EXPECT_ANY_THROW(db_->Put(path, value, error)) << path;
        const std::string ok = "ok" + std::to_string(n++);
        // Fails if the write before it left its transaction open.
        EXPECT_TRUE(db_->Put(ok, 1, error)) << path << ": " << error;
        EXPECT_TRUE(db_->Update("", {{"users/b/s", -2}}, error)) << path << ": " << error;
    }
    EXPECT_EQ(Read("").snapshot.ToJson(), R"({"ok0":1,"ok1":1,"users":{"b":{"s":-2}}})");
    // Reading again from the reopened file shows that the good writes were committed and not just
    // held in memory.
    Open();
    EXPECT_EQ(Read("").snapshot.ToJson(), R"({"ok0":1,"ok1":1,"users":{"b":{"s":-2}}})");
}

TEST_F(Database, CancelledSubscriptionsHearNothing) {
    Open();
    int a = 0, b = 0, c = 0, d = 0;
    auto subA = Ref("users").OrderByChild("s").ValueChanged([&](const DatabaseEvent&) { ++a; });
    tw::ValueSubscription subB = Ref("users").OrderByChild("s").ValueChanged([&](const DatabaseEvent&) { ++b; });
    tw::ValueSubscription subC;
    // The first to be told cancels itself and the next one, in the same Pump.
    auto subD = Ref("users").OrderByChild("s").ValueChanged([&](const DatabaseEvent&) {
        ++d;
        subC.Cancel();
    });
    // Assigned after subD so that subD is told first and can cancel this one while the Pump that
    // would have told it is running. The variable stands above subD because its callback refers to
    // it.
    subC = Ref("users").OrderByChild("s").ValueChanged([&](const DatabaseEvent&) { ++c; });
    {
        // The handle is destroyed at the end of the block, which cancels the subscription before
        // the first Pump, so the callback must not run.
        auto scoped = Ref("users").OrderByChild("s").ValueChanged([&](const DatabaseEvent&) { ADD_FAILURE(); });
    }
    subA.Cancel();
    EXPECT_FALSE(subA.active());
    EXPECT_TRUE(subB.active());
    db_->Pump();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(d, 1);
    EXPECT_FALSE(subC.active());

    // Moved handles keep the subscription; one that outlives the database is harmless, and so
    // is a reference: its write does nothing.
    tw::ValueSubscription moved = std::move(subB);
    Ref("users/x").SetRawJsonValue(R"({"s":1})");
    db_->Pump();
    EXPECT_EQ(b, 2);
    const auto ref = Ref("users/y");
    // moved and ref now point at a database that is gone. They have to notice this themselves,
    // because game objects may be destroyed later than the database.
    db_.reset();
    EXPECT_FALSE(moved.active());
    moved.Cancel();
    ref.SetRawJsonValue("1");
    // Subscribing through such a reference gives a handle that is not active, where one might
    // expect a crash or an exception.
    EXPECT_FALSE(ref.OrderByChild("s").ValueChanged([](const DatabaseEvent&) {}).active());
}

TEST_F(Database, CallbacksThatThrowOrDestroyTheDatabaseTakeNothingDown) {
    Open();
    int later = 0;
    auto thrower = Ref("users").OrderByChild("s").ValueChanged(
        [](const DatabaseEvent&) { throw std::runtime_error("leaderboard view is gone"); });
    auto next = Ref("users").OrderByChild("s").ValueChanged([&](const DatabaseEvent&) { ++later; });
    db_->Pump();
    EXPECT_EQ(later, 1);
    // Pump catches what the callback throws, logs its message and goes on with the next
    // subscriber.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("leaderboard view is gone"), std::string::npos) << log_[0];

    // The first subscriber's callback destroys the database in the middle of a Pump.
    auto destroyer = Ref("cfg").OrderByChild("s").ValueChanged([&](const DatabaseEvent&) { db_.reset(); });
    auto after = Ref("cfg").OrderByChild("s").ValueChanged([](const DatabaseEvent&) {});
    // The callback empties db_ while Pump is running, so the call goes through a plain pointer.
    // Once that callback returns, Pump may not touch a member of the database any more.
    EmbeddedDatabase* db = db_.get();
    db->Pump();
    EXPECT_EQ(db_, nullptr);
}

// --- the file -------------------------------------------------------------------------------

TEST_F(Database, DataSurvivesReopeningAndChangedIndexes) {
    Open();
    Ref("users").SetRawJsonValue(R"({"a":{"s":3},"b":{"s":1},"c":{"s":2}})");
    Ref("cfg/v").SetRawJsonValue("2.5");
    // The data was written with "users" indexed. The reopenings keep that index, drop it, index
    // "cfg" in its place and go back, so the children have to be found and ordered both with and
    // without an index.
    for (auto indexes :
         std::vector<std::vector<tw::DatabaseIndex>>{{{"users", "s"}}, {}, {{"cfg", "v"}}, {{"users", "s"}}}) {
        Open(indexes);
        EXPECT_EQ(Keys(Read("users", "s").snapshot), (std::vector<std::string>{"b", "c", "a"}));
        EXPECT_EQ(Read("cfg/v").snapshot.DoubleValue(), 2.5);
    }
    EXPECT_TRUE(log_.empty()) << log_.front();
    EXPECT_TRUE(db_->available());
}

struct Damage {
    const char* name;
    // Called with the database closed, and given the path of its file.
    std::function<void(const fs::path&)> apply;
};

class DamagedFile : public Database, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedFile, GivesAnErrorEventAndStartsEmpty) {
    Open();
    nlohmann::json users;
    // 400 records of over 100 bytes make the file long enough for the damage below, which reaches
    // up to byte 28672.
    for (int i = 0; i < 400; ++i) users["u" + std::to_string(i)] = {{"s", -i}, {"n", std::string(100, 'x')}};
    Ref("users").SetRawJsonValue(users.dump());
    // Closes the file first, so the damage is done to the finished file and not undone by a later
    // write.
    db_.reset();
    GetParam().apply(file_);
    log_.clear();

    Open();
    ASSERT_FALSE(log_.empty());
    EXPECT_NE(log_[0].find(file_.string()), std::string::npos) << log_[0];
    EXPECT_NE(log_[0].find("damaged"), std::string::npos) << log_[0];
    std::vector<DatabaseEvent> events;
    auto sub = Ref("users").OrderByChild("s").LimitToFirst(5).ValueChanged(
        [&](const DatabaseEvent& e) { events.push_back(e); });
    db_->Pump();
    // The subscriber hears of the loss once, as an error, and then gets the value of the new,
    // empty database. Both come in the same Pump.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].failed());
    EXPECT_NE(events[0].error.find("damaged"), std::string::npos);
    EXPECT_FALSE(events[1].failed());
    EXPECT_FALSE(events[1].snapshot.exists());
    // The damaged file is kept under another name, so its data is not destroyed by starting
    // afresh.
    EXPECT_TRUE(fs::exists(file_.string() + ".corrupt-1"));

    // The new file works and is kept.
    Ref("users/a").SetRawJsonValue(R"({"s":1})");
    db_->Pump();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[2].snapshot.HasChild("a"));
    // A second opening must find the replacement in order, with the record just written.
    Open();
    EXPECT_TRUE(Read("users/a").snapshot.HasChild("s"));
}

void Overwrite(const fs::path& file, std::size_t at, const std::string& bytes) {
    std::string all = tw::test::ReadAll(file);
    // The damage has to lie within the file, so that replacing bytes leaves its length unchanged.
    // A shorter file would mean that the case tests something else.
    ASSERT_LE(at + bytes.size(), all.size());
    all.replace(at, bytes.size(), bytes);
    tw::test::WriteAll(file, all);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    ::testing::Values(Damage{"Garbage", [](const fs::path& f) { tw::test::WriteAll(f, std::string(70000, '\x5a')); }},
                      Damage{"Header", [](const fs::path& f) { Overwrite(f, 0, "not a database at all!"); }},
                      Damage{"Pages", [](const fs::path& f) { Overwrite(f, 4096 * 3, std::string(4096 * 4, '\x07')); }},
                      Damage{"Cut", [](const fs::path& f) { std::filesystem::resize_file(f, 4096 * 5 + 100); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Database, AnUnreadableRecordIsAnErrorEvent) {
    Open();
    Ref("users").SetRawJsonValue(R"({"a":{"s":1},"b":{"s":2}})");
    db_.reset();
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file_.c_str(), &raw), SQLITE_OK);
        // The row stays valid for SQLite and only the JSON in it is cut short, so opening the file
        // succeeds and the fault shows when the record is read.
        ASSERT_EQ(sqlite3_exec(raw, "UPDATE records SET json = '{\"s\":' WHERE key = 'b'", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    log_.clear();
    Open();
    const DatabaseEvent e = Read("users", "s");
    // One bad record fails the whole read. The good "a" is not handed out alone, since the caller
    // could not tell that something was left out.
    EXPECT_TRUE(e.failed());
    EXPECT_NE(e.error.find("'b'"), std::string::npos) << e.error;
    EXPECT_NE(e.error.find(file_.string()), std::string::npos) << e.error;
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], e.error);
    // Writing the record again mends it.
    Ref("users/b").SetRawJsonValue(R"({"s":0})");
    EXPECT_EQ(Keys(Read("users", "s").snapshot), (std::vector<std::string>{"b", "a"}));
}

TEST_F(Database, AFileThatCannotBeUsedLeavesTheDatabaseUnavailable) {
    // Another program's SQLite file is left alone; a folder that does not exist cannot hold one.
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file_.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE prefs(key TEXT); INSERT INTO prefs VALUES('keep')", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    // Read before the first opening, to show at the end that not a byte was changed.
    const std::string original = tw::test::ReadAll(file_);
    for (const fs::path& file : {file_, dir_ / "missing" / "realtime.sqlite"}) {
        log_.clear();
        // Built directly because Open always uses file_. In the second round the new database
        // exists before the old one is destroyed, which does no harm as their files differ.
        db_ = std::make_unique<EmbeddedDatabase>(
            file, [this](const std::string& line) { log_.push_back(line); },
            std::vector<tw::DatabaseIndex>{{"users", "s"}});
        EXPECT_FALSE(db_->available());
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_NE(log_[0].find(file.string()), std::string::npos) << log_[0];
        const DatabaseEvent e = Read("users", "s");
        EXPECT_TRUE(e.failed());
        EXPECT_EQ(e.error, log_[0]);
        log_.clear();
        Ref("users/a").SetRawJsonValue(R"({"s":1})");
        // Each write to an unavailable database logs one line and is dropped without an exception.
        EXPECT_EQ(log_.size(), 1u);
    }
    // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
    EXPECT_TRUE(tw::test::ReadAll(file_) == original) << "the other program's file changed";
    EXPECT_FALSE(fs::exists(file_.string() + ".corrupt-1"));
}

}  // namespace

// --- the engine's database ----------------------------------------------------------------

#include "support/Support.h"

namespace {

// What the game reaches through Engine::database(): the launch's store in the data folder,
// its events in the frame, and what was written still there after a relaunch.
TEST(EngineDatabase, TheGameReachesTheLaunchsStoreAndItOutlivesTheLaunch) {
    tw::Harness h(tw::test::TestAssets());
    h.Load("Empty");
    tw::RealtimeDatabase& db = h.runtime().database();
    db.RootReference().Child("users/ann").SetRawJsonValue(R"({"n":"Ann","f":3,"s":-240,"i":"ann"})");
    std::vector<std::string> seen;
    auto sub = db.RootReference().Child("users").OrderByChild("s").LimitToFirst(500).ValueChanged(
        [&](const tw::DatabaseEvent& e) { seen.push_back(e.failed() ? "error " + e.error : e.snapshot.ToJson()); });
    EXPECT_TRUE(seen.empty()) << "events come in the frame";
    // One frame is enough, since the engine pumps the database as part of it; the test never calls
    // Pump itself.
    h.Frames(1);
    ASSERT_EQ(seen.size(), 1u);
    // The fields come back in key order and not in the order they were written.
    EXPECT_EQ(seen[0], R"({"ann":{"f":3,"i":"ann","n":"Ann","s":-240}})");
    EXPECT_TRUE(fs::exists(h.dataDir() / "realtime.sqlite"));
    sub.Cancel();
    h.Relaunch();
    h.Load("Empty");
    std::string again;
    // Asks the harness for the database again, as the reference from before belongs to the earlier
    // launch. The path ends at a plain string, so the ordering child has no effect here.
    auto sub2 = h.runtime()
                    .database()
                    .RootReference()
                    .Child("users/ann/n")
                    .OrderByChild("s")
                    .ValueChanged([&](const tw::DatabaseEvent& e) { again = e.snapshot.StringValue(); });
    h.Frames(1);
    EXPECT_EQ(again, "Ann");
}

}  // namespace
