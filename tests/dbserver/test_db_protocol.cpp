// The database's REST protocol as a client meets it: reads, writes, queries and their errors.
#include <gtest/gtest.h>

#include <set>

#include "dbserver/DbServerFixture.h"

namespace tw::test {
namespace {

using nlohmann::json;

// Anyone may read and write; "items" is indexed in the store, "rooms/$r" only by the rules.
constexpr const char* kOpenRules = R"({"rules": {".read": true, ".write": true,
    "items": {".indexOn": ["v", "w"]}, "rooms": {"$r": {".indexOn": "v"}}}})";

// The open rules let every request through without a token, so an error seen in these tests comes
// from the request itself and not from a missing permission.
class DbProtocol : public DbServerTest {
protected:
    void SetUp() override {
        DbServerTest::SetUp();
        StartServer(kOpenRules);
    }
    // Collects the member names of an object reply; a null reply gives an empty set. A set forgets
    // the order, so the callers check which records a query picks, not how the reply arranges
    // them.
    std::set<std::string> Keys(const std::string& target) {
        auto res = Get(target);
        EXPECT_EQ(res->status, 200) << res->body;
        std::set<std::string> keys;
        const json body = json::parse(res->body);
        for (auto it = body.begin(); it != body.end(); ++it) keys.insert(it.key());
        return keys;
    }
};

TEST_F(DbProtocol, PutPatchAndGetRoundTripWithWholeNumbersAsIntegers) {
    // Each member tests one conversion: 2.0 is kept as 2, a list becomes an object keyed by
    // position, a null member is not stored, and 9007199254740993 is 2^53 + 1, the first whole
    // number a double cannot hold.
    auto put = Put("/a/b.json", R"({"x": 1, "y": 2.0, "z": 2.5, "list": [7, 8], "gone": null, "big": 9007199254740993})");
    ASSERT_EQ(put->status, 200) << put->body;
    const json stored = {{"x", 1}, {"y", 2}, {"z", 2.5}, {"list", {{"0", 7}, {"1", 8}}}, {"big", 9007199254740993LL}};
    EXPECT_EQ(json::parse(put->body), stored);
    auto get = Get("/a/b.json");
    // rfind with position 0 is a test for a prefix, so a charset after the type does no harm.
    EXPECT_EQ(get->get_header_value("Content-Type").rfind("application/json", 0), 0u);
    const json read = json::parse(get->body);
    EXPECT_EQ(read, stored);
    // Comparing JSON values treats 2 and 2.0 as equal, so the check above would miss a double; the
    // type needs its own check.
    EXPECT_TRUE(read["y"].is_number_integer());
    EXPECT_EQ(read["big"].get<std::int64_t>(), 9007199254740993LL);  // no trip through a double

    // The keys of an update may be paths. Here "b/x" is removed, "b/list/0" changes without
    // touching "b/list/1", and "c" is written as a new subtree.
    auto patch = Patch("/a.json", R"({"b/x": null, "b/list/0": 70, "c": {"d": true}})");
    ASSERT_EQ(patch->status, 200) << patch->body;
    // The reply repeats the update as it was sent, path keys and null included, not the tree that
    // results from it.
    EXPECT_EQ(json::parse(patch->body), json({{"b/x", nullptr}, {"b/list/0", 70}, {"c", {{"d", true}}}}));
    EXPECT_EQ(json::parse(Get("/a.json")->body),
              json({{"b", {{"y", 2}, {"z", 2.5}, {"list", {{"0", 70}, {"1", 8}}}, {"big", 9007199254740993LL}}},
                    {"c", {{"d", true}}}}));
    EXPECT_EQ(Get("/a/nothing.json")->body, "null");
    EXPECT_EQ(Client().Delete("/a/c.json")->status, 200);
    EXPECT_EQ(Get("/a/c.json")->body, "null");
    // A push key under the node, as POST makes it.
    auto post = Client().Post("/a/log.json", "5", "application/json");
    ASSERT_EQ(post->status, 200);
    const std::string name = json::parse(post->body)["name"];
    EXPECT_EQ(name.size(), 20u);
    EXPECT_EQ(Get("/a/log/" + name + ".json")->body, "5");
    // With print=silent the write succeeds without a body to return, hence 204 in place of 200.
    EXPECT_EQ(Client().Put("/a/q.json?print=silent", "1", "application/json")->status, 204);
}

TEST_F(DbProtocol, OrderedLimitedQueriesGiveTheRightSet) {
    // v: the store's index; w: the store's second name, sorted in memory; rooms/a: a wildcard's index.
    json items = json::object(), room = json::object();
    // Sorted by v this gives k7 (-100), k1 and k4 (both -3), k3 (0), k0 (5), k5 (8), k2 (12), k6
    // (40). The double -3 is there on purpose: between equal values the key decides. As w is -v,
    // its order starts from the other end.
    const int values[] = {5, -3, 12, 0, -3, 8, 40, -100};
    for (int i = 0; i < 8; ++i) {
        const std::string key = "k" + std::to_string(i);
        items[key] = {{"v", values[i]}, {"w", -values[i]}};
        room[key] = {{"v", values[i]}};
    }
    items["novalue"] = {{"other", 1}};  // without the child: first of all
    ASSERT_EQ(Put("/items.json", items.dump())->status, 200);
    ASSERT_EQ(Put("/rooms/a.json", room.dump())->status, 200);

    EXPECT_EQ(Keys("/items.json?orderBy=%22v%22&limitToFirst=4"), (std::set<std::string>{"novalue", "k7", "k1", "k4"}));
    // A limit of 3 cuts between the equal k1 and k4, so k1 must win by its key. The quotes are
    // sent unescaped here, and have to work like %22.
    EXPECT_EQ(Keys("/items.json?orderBy=\"v\"&limitToFirst=3"), (std::set<std::string>{"novalue", "k7", "k1"}));
    // The smallest w are -40 for k6 and -12 for k2, after the record that has no w.
    EXPECT_EQ(Keys("/items.json?orderBy=%22w%22&limitToFirst=3"), (std::set<std::string>{"novalue", "k6", "k2"}));
    EXPECT_EQ(Keys("/rooms/a.json?orderBy=%22v%22&limitToFirst=2"), (std::set<std::string>{"k7", "k1"}));
    // Ordered by key, "novalue" loses its first place, as 'n' sorts after 'k'.
    EXPECT_EQ(Keys("/items.json?orderBy=%22%24key%22&limitToFirst=2"), (std::set<std::string>{"k0", "k1"}));
    EXPECT_EQ(Keys("/items.json?orderBy=%22v%22").size(), 9u);
    // A change moves a record into the first ones and another out.
    ASSERT_EQ(Put("/items/k6/v.json", "-1000")->status, 200);
    // k6 went from 40 to -1000 by a write to its child v alone, so the index has to follow writes
    // below the record too. k6 now comes before k7, and k1 falls out of the first three.
    EXPECT_EQ(Keys("/items.json?orderBy=%22v%22&limitToFirst=3"), (std::set<std::string>{"novalue", "k6", "k7"}));
}

TEST_F(DbProtocol, AnOrderWithoutAnIndexIsRefusedAsTheHostedDatabaseSaysIt) {
    auto res = Get("/things.json?orderBy=%22s%22&limitToFirst=5");
    EXPECT_EQ(res->status, 400);
    // Compared as a whole, because the text must name both the child and the path of this very
    // request.
    EXPECT_EQ(json::parse(res->body),
              json({{"error", "Index not defined, add \".indexOn\": \"s\", for path \"/things\", to the rules"}}));
    EXPECT_EQ(Get("/items.json?orderBy=%22s%22")->status, 400);  // indexed, but on other children
}

TEST_F(DbProtocol, BadQueriesAndPathsAreClearErrors) {
    // In the targets %22 is a quote, %24 is '$' and %5B is '['. The first three rows fail in
    // different ways: v is not JSON, 5 is JSON but no string, and "" is a string that names no
    // child. The expected text may be just a part of the message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/items.json?orderBy=v", "orderBy must be a valid JSON encoded path"},
        {"/items.json?orderBy=5", "orderBy must be a valid JSON encoded path"},
        {"/items.json?orderBy=%22%22", "orderBy must be a valid JSON encoded path"},
        {"/items.json?orderBy=%22v%22&limitToFirst=0", "limitToFirst must be a positive integer"},
        {"/items.json?orderBy=%22v%22&limitToFirst=-1", "limitToFirst must be a positive integer"},
        {"/items.json?orderBy=%22v%22&limitToFirst=ten", "limitToFirst must be a positive integer"},
        {"/items.json?limitToFirst=3", "orderBy must be defined when other query parameters are defined"},
        {"/items.json?orderBy=%22v%22&startAt=3", "startAt is not supported by this server"},
        {"/items.json?orderBy=%22%24value%22", "is not supported by this server"},
        {"/a%24b.json", "Invalid path: a key with '$'"},
        {"/a%5Bb.json", "Invalid path: a key with '['"},
    };
    for (const auto& [target, expected] : cases) {
        auto res = Get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 400) << target;
        const std::string error = json::parse(res->body).value("error", "");
        EXPECT_NE(error.find(expected), std::string::npos) << target << " gave " << error;
    }
    EXPECT_EQ(Get("/items")->status, 404);  // not a database path
    auto options = Client().Options("/items.json");
    EXPECT_EQ(options->status, 405);
}

// A key the store could not write out as JSON again is refused at the door, in the rest of
// the tree and in an indexed parent alike, and the writes after it still work. An error that
// quotes a key cut inside a character shows the loose byte escaped.
TEST_F(DbProtocol, KeysThatAreNotUtf8AreRefusedAndTheStoreKeepsWorking) {
    ASSERT_EQ(Put("/keep.json", "1")->status, 200);
    // The message quotes 40 bytes of the key: 39 letters and the first byte of a two-byte
    // character. That lone byte would make the error itself invalid JSON if it were not escaped.
    const std::string cut = std::string(39, 'a') + "%C3%A9.b";  // the quote ends after 0xC3
    // In turn: a byte that UTF-8 never uses, a two-byte and a three-byte character cut short, an
    // overlong '/', and a surrogate. The control character is valid UTF-8 and is refused for a
    // reason of its own.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%FF", "Invalid path: a key that is not UTF-8"},
        {"ab%C3", "Invalid path: a key that is not UTF-8"},
        {"%E2%82", "Invalid path: a key that is not UTF-8"},
        {"%C0%AF", "Invalid path: a key that is not UTF-8"},
        {"%ED%A0%80", "Invalid path: a key that is not UTF-8"},
        {"a%01", "Invalid path: a key with a control character"},
        {cut, "Invalid path: a key with '.' in it ('" + std::string(39, 'a') + "\\xC3')"},
    };
    int n = 0;
    for (const auto& [key, expected] : cases) {
        // The rules index /items and say nothing of /open, so each key meets both ways of storing.
        for (const std::string parent : {"/open", "/items"}) {
            const std::string target = parent + "/" + key + ".json";
            auto res = Put(target, R"({"v": 1})");
            ASSERT_TRUE(res) << target;
            EXPECT_EQ(res->status, 400) << target << ": " << res->body;
            // With exceptions off, a reply that is not JSON becomes a discarded value and fails
            // the comparison below with its text, instead of ending the test by a throw.
            const json body = json::parse(res->body, nullptr, false);
            EXPECT_EQ(body, json({{"error", expected}})) << target << ": " << res->body;

            const std::string next = parent + "/next" + std::to_string(n++) + ".json";
            auto after = Put(next, R"({"v": 2})");
            ASSERT_TRUE(after) << target;
            EXPECT_EQ(after->status, 200) << "after " << target << ": " << after->body;
            // Reading the whole parent makes the store write all its keys out as JSON, which a bad
            // key left behind would spoil.
            EXPECT_EQ(Get(parent + ".json")->status, 200) << "after " << target;
        }
    }
    EXPECT_EQ(Get("/keep.json")->body, "1");
    // Each case adds one good record to /items, so a larger count would mean that a refused key
    // was stored; the limit of 100 is well above it.
    EXPECT_EQ(Keys("/items.json?orderBy=%22v%22&limitToFirst=100").size(), cases.size());
}

TEST_F(DbProtocol, MalformedBodiesAreRefusedWholeAndChangeNothing) {
    ASSERT_EQ(Put("/keep.json", "1")->status, 200);
    struct Case {
        bool patch;
        std::string body;
        std::string error;
    };
    const std::string bad = "Invalid data; couldn't parse JSON object, array, or value.";
    // The brackets balance and 1e999 is well formed, yet both are refused: one for its depth, the
    // other because it overflows a double. In the "overlap" row x/y lies inside x, so the two
    // writes would contradict each other.
    const std::vector<Case> cases = {
        {false, "{", bad},
        {false, "", bad},
        {false, "{\"a\": 1} trailing", bad},
        {false, std::string(40, '[') + std::string(40, ']'), bad},  // deeper than the tree may be
        {false, R"({"a.b": 1})", "Invalid data; at /: a key with '.'"},
        {false, "1e999", bad},
        {true, "[1, 2]", bad},
        {true, "5", bad},
        {true, "{", bad},
        {true, "{}", "Invalid data; an update needs at least one path"},
        {true, R"({"a#b": 1})", "Invalid data; a key with '#'"},
        {true, R"({"x": 1, "x/y": 2})", "overlap"},
        {true, R"({"x": {"bad$": 1}})", "Invalid data; at /: a key with '$'"},
    };
    for (const auto& c : cases) {
        auto res = c.patch ? Patch("/keep.json", c.body) : Put("/keep.json", c.body);
        ASSERT_TRUE(res) << c.body;
        EXPECT_EQ(res->status, 400) << c.body;
        const std::string error = json::parse(res->body).value("error", "");
        EXPECT_NE(error.find(c.error), std::string::npos) << c.body << " gave " << error;
        // Checked after every row, since even a part of one of these bodies would replace the 1.
        EXPECT_EQ(Get("/keep.json")->body, "1") << c.body;
    }
}

TEST_F(DbProtocol, ABodyOverTheLimitIs413) {
    // 17 MiB of text plus two quotes: valid JSON, so that size is the only ground for refusal.
    const std::string huge = "\"" + std::string(17u << 20, 'x') + "\"";
    auto res = Put("/big.json", huge);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(Get("/big.json")->body, "null");
}

// Starts no server in its setup, because the token lifetime has to be in the options before the
// start.
class DbAuth : public DbServerTest {};

TEST_F(DbAuth, BadAndExpiredTokensAre401) {
    auto options = Options();
    options.tokenLifetime = std::chrono::seconds(60);
    StartWith(options);
    const Account me = SignUp();
    const std::string path = "/users/" + me.uid + ".json";
    ASSERT_EQ(Put(path, Record(me.uid).dump(), me.idToken)->status, 200);

    std::string tampered = me.idToken;
    // A signature of 32 bytes takes 43 characters, 258 bits for 256, so the last character has two
    // spare bits that must be zero. Going from 'A' to 'B' sets a spare bit, which the decoder
    // refuses; going from another character to 'A' changes the signature.
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    std::string otherPayload = me.idToken;  // someone else's uid under my signature
    const auto dot = otherPayload.find('.');
    otherPayload.replace(dot + 1, otherPayload.find('.', dot + 1) - dot - 1, "eyJ1aWQiOiJ4In0");
    for (const std::string& token : {std::string("garbage"), std::string("a.b.c"), tampered, otherPayload}) {
        auto res = Put(path, Record(me.uid).dump(), token);
        EXPECT_EQ(res->status, 401) << token;
        EXPECT_EQ(json::parse(res->body), json({{"error", "Could not parse auth token."}})) << token;
        // /users can be read with no token at all, yet a bad token is refused rather than ignored.
        EXPECT_EQ(Get("/users.json", token)->status, 401) << token;
    }

    // At 59 of 60 seconds the token still works. The next step lands on 60 exactly, and there it
    // is already expired.
    now_ += 59'000;
    EXPECT_EQ(Put(path, Record(me.uid).dump(), me.idToken)->status, 200);
    now_ += 1'000;
    auto res = Put(path, Record(me.uid).dump(), me.idToken);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(json::parse(res->body), json({{"error", "Auth token is expired"}}));
    EXPECT_EQ(Get("/users.json", me.idToken)->status, 401);
    // Covers the accepted and the refused requests of this test alike: the token must not show up
    // in a log line for either.
    for (const auto& line : log_) EXPECT_EQ(line.find(me.idToken), std::string::npos) << line;
}

}  // namespace
}  // namespace tw::test
