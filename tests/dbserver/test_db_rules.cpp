// The rules language: the shipped rules against a table of records, the cascade, the
// expression evaluator, and rules documents that must not start the server.
#include <gtest/gtest.h>

#include <map>

#include "dbserver/DbServerFixture.h"
#include "dbserver/Rules.h"
#include "support/Files.h"

namespace tw::test {
namespace {

using nlohmann::json;

// --- the shipped rules, over HTTP --------------------------------------------------

class ShippedRules : public DbServerTest {
protected:
    // Started without an argument, the server runs on the shipped rules. The sign-ups need it
    // running, so they come last.
    void SetUp() override {
        DbServerTest::SetUp();
        StartServer();
        me_ = SignUp();
        other_ = SignUp();
    }
    // me_ does the writing; other_ lends a uid that is real but not the writer's own, so a refusal
    // cannot be put down to an unknown account.
    Account me_, other_;
};

// Every row starts from a valid record and makes one change, so the status answers for that change
// alone. The bounds are tried from both sides: n from 1 to 40 units, f from 1 to 12, s from
// -2147483648 to 0.
TEST_F(ShippedRules, EachFieldOfARecordIsCheckedAtItsBounds) {
    const std::string forty(40, 'x');
    // 20 emoji are 40 UTF-16 units (two each), 21 are 42.
    std::string emoji20, emoji21;
    // Each of these characters takes four bytes in UTF-8 and two units in UTF-16. Twenty of them
    // are 80 bytes, which a limit on bytes would refuse, and 21 are still under 40 characters,
    // which a limit on characters would let pass; only counting units gives both expected answers.
    for (int i = 0; i < 20; ++i) emoji20 += "\xF0\x9F\x98\x80";
    emoji21 = emoji20 + "\xF0\x9F\x98\x80";
    struct Case {
        const char* what;
        // Edits a valid record in place. The rows that use forty, the emoji strings or other_
        // capture by reference, so those must live as long as the table.
        std::function<void(json&)> change;
        int status;
    };
    const std::vector<Case> cases = {
        {"a whole record", [](json&) {}, 200},
        {"n empty", [](json& r) { r["n"] = ""; }, 401},
        {"n of 1", [](json& r) { r["n"] = "A"; }, 200},
        {"n of 40", [&](json& r) { r["n"] = forty; }, 200},
        {"n of 41", [&](json& r) { r["n"] = forty + "y"; }, 401},
        {"n of 40 UTF-16 units", [&](json& r) { r["n"] = emoji20; }, 200},
        {"n of 42 UTF-16 units in 21 characters", [&](json& r) { r["n"] = emoji21; }, 401},
        {"n a number", [](json& r) { r["n"] = 5; }, 401},
        {"f 0", [](json& r) { r["f"] = 0; }, 401},
        {"f 1", [](json& r) { r["f"] = 1; }, 200},
        {"f 12", [](json& r) { r["f"] = 12; }, 200},
        {"f 13", [](json& r) { r["f"] = 13; }, 401},
        {"f 2.5", [](json& r) { r["f"] = 2.5; }, 401},
        {"f \"3\"", [](json& r) { r["f"] = "3"; }, 401},
        {"s 1", [](json& r) { r["s"] = 1; }, 401},
        {"s 0", [](json& r) { r["s"] = 0; }, 200},
        {"s -2147483648", [](json& r) { r["s"] = -2147483648LL; }, 200},
        {"s -2147483649", [](json& r) { r["s"] = -2147483649LL; }, 401},
        // A total that is not whole would end the board's listing for everyone below it.
        {"s -0.5", [](json& r) { r["s"] = -0.5; }, 401},
        {"s -2147483647.5", [](json& r) { r["s"] = -2147483647.5; }, 401},
        {"s -1e-9", [](json& r) { r["s"] = -1e-9; }, 401},
        {"s \"x\"", [](json& r) { r["s"] = "x"; }, 401},
        {"i another player's id", [&](json& r) { r["i"] = other_.uid; }, 401},
        {"no i", [](json& r) { r.erase("i"); }, 401},
        {"no n", [](json& r) { r.erase("n"); }, 401},
        {"an extra member", [](json& r) { r["x"] = 1; }, 401},
    };
    for (const auto& c : cases) {
        json record = Record(me_.uid);
        // Built anew for each row, so no change leaks into the next one. A PUT replaces the stored
        // record as a whole, so what an earlier row left there does not matter either.
        c.change(record);
        auto res = Put("/users/" + me_.uid + ".json", record.dump(), me_.idToken);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        // A value out of range gets the same words as a forbidden write: the reply does not say
        // which field was at fault.
        if (c.status == 401) {
            EXPECT_EQ(json::parse(res->body), json({{"error", "Permission denied"}})) << c.what;
        }
    }
}

TEST_F(ShippedRules, WritesArePlayersOwnRecordsAndNothingElse) {
    // The later rows patch this record and remove members from it, so it has to exist before they
    // run.
    ASSERT_EQ(Put("/users/" + me_.uid + ".json", Record(me_.uid).dump(), me_.idToken)->status, 200);
    struct Case {
        const char* what;
        std::string path;
        std::string body;
        std::string token;
        bool patch;
        int status;
    };
    // The rows run in order on one stored record, so the row that removes it has to stay last.
    // Removing only n is refused because the record left behind lacks a required member, while
    // removing the whole record leaves nothing to validate.
    const std::vector<Case> cases = {
        {"another player's record", "/users/" + other_.uid + ".json", Record(other_.uid).dump(), me_.idToken, false, 401},
        {"no token", "/users/" + me_.uid + ".json", Record(me_.uid).dump(), "", false, 401},
        {"outside users", "/scores/" + me_.uid + ".json", Record(me_.uid).dump(), me_.idToken, false, 401},
        {"the whole of users", "/users.json", json{{me_.uid, Record(me_.uid)}}.dump(), me_.idToken, false, 401},
        // One member changed: the record it leaves is checked as a whole.
        {"one member, valid", "/users/" + me_.uid + ".json", R"j({"s": -500})j", me_.idToken, true, 200},
        {"one member, out of range", "/users/" + me_.uid + ".json", R"j({"f": 13})j", me_.idToken, true, 401},
        {"a member that is not one", "/users/" + me_.uid + "/x.json", "1", me_.idToken, false, 401},
        {"a member removed", "/users/" + me_.uid + "/n.json", "null", me_.idToken, false, 401},
        {"the record removed", "/users/" + me_.uid + ".json", "null", me_.idToken, false, 200},
    };
    for (const auto& c : cases) {
        auto res = c.patch ? Patch(c.path, c.body, c.token) : Put(c.path, c.body, c.token);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    }
    // Confirms that the last row really took the record away and did not merely answer 200.
    EXPECT_EQ(Get("/users/" + me_.uid + ".json")->body, "null");
}

TEST_F(ShippedRules, OnlyUsersCanBeRead) {
    ASSERT_EQ(Put("/users/" + me_.uid + ".json", Record(me_.uid).dump(), me_.idToken)->status, 200);
    EXPECT_EQ(Get("/users.json")->status, 200);
    EXPECT_EQ(Get("/users/" + me_.uid + "/n.json")->body, "\"Ann\"");  // granted above it
    // These reads carry a valid token, so they are refused for their place in the tree and not for
    // want of an account.
    for (const char* path : {"/.json", "/scores.json", "/secret/x.json"}) {
        auto res = Get(path, me_.idToken);
        EXPECT_EQ(res->status, 401) << path;
        EXPECT_EQ(json::parse(res->body), json({{"error", "Permission denied"}})) << path;
    }
}

TEST(DbRulesFile, TheShippedFileIsTheServersDefault) {
    const std::string file = ReadAll(std::filesystem::path(TW_TEST_DATA_DIR) / ".." / ".." / "database.rules.json");
    // Stops here with a plain failure if the file was not found, before the parser is given an
    // empty text.
    ASSERT_FALSE(file.empty());
    // Both sides are parsed first, so layout and the order of members may differ; the rules
    // themselves may not.
    EXPECT_EQ(json::parse(file), json::parse(DbServer::DefaultRules()));
}

// --- the language ------------------------------------------------------------------

class MapTree : public dbserver::RuleTree {
public:
    // The two states a rule can see: before holds the tree as it stands and after the tree as the
    // write would leave it. A test fills in just the one its rules look at.
    json before, after;
    // A path with no node gives null, which rules see as a node that does not exist. The flag
    // later picks the tree after the write.
    json Node(const db::Path& path, bool later) override {
        const json* node = db::Get(later ? after : before, path);
        return node ? *node : json();
    }
};

// Makes the expression the read rule of the root and asks to read the root, so the answer is the
// expression's own value. False may also stand for an error during evaluation; the caller cannot
// tell the two apart.
bool ReadGranted(const std::string& expression, const json& tree, const dbserver::RuleAuth& auth = {}) {
    dbserver::Rules rules;
    std::string error;
    if (!rules.Parse(json{{"rules", {{".read", expression}}}}.dump(), error)) {
        // A parse failure must be reported here: returning false alone would let the rows that
        // expect false pass for the wrong reason.
        ADD_FAILURE() << expression << ": " << error;
        return false;
    }
    MapTree view;
    // A read changes nothing, so only the tree before is filled.
    view.before = tree;
    // The empty path is the root, and 1000 is the time that an expression sees as now.
    return rules.CanRead({}, auth, view, 1000);
}

TEST(DbRulesExpressions, EvaluateAsTheLanguageSays) {
    const json tree = {{"a", {{"b", 3}, {"s", "text"}}}, {"flag", true}};
    // A row joined by && passes only if all its parts hold. Where false is expected, the table
    // often has a negated partner: exists() on a missing node is false, and its negation in the
    // next row is true, which shows a real false and not a type error. In "1 + 2 * 3 === 7" the
    // product comes first; adding first would give 9.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1 + 2 * 3 === 7", true},
        {"(1 + 2) * 3 === 9", true},
        {"10 % 3 === 1 && 2.5 % 1 !== 0", true},
        {"-0.5 % 1 === -0.5 && -2147483647.5 % 1 === -0.5 && -7 % 3 === -1", true},  // the dividend's sign
        {"-2147483648 % 1 === 0 && 0 % 1 === 0 && -0 % 1 === 0", true},              // -0 is 0
        {"-2 < -1 && !(2 <= 1) && 3 >= 3 && 4 > 3", true},
        {"1 < 2 === true", true},     // relational before equality
        {"true || 1 / 0 > 0", true},  // the right side is never evaluated
        {"1 / 0 > 0", false},         // a type error is false
        {"1 === '1'", false},
        {"1 == 1.0 && null == null", true},
        {"'abc'.length === 3 && '\xF0\x9F\x98\x80'.length === 2", true},
        {"'abc' + 1 === 'abc1'", true},
        {"'abc'.contains('b') && 'abc'.beginsWith('ab') && 'abc'.endsWith('bc')", true},
        {"'abc'.beginsWith(1)", false},
        {"'x' < 'y' && !('b' < 'a')", true},
        {"1 < 'y'", false},
        {"true ? 1 === 1 : false", true},
        {"false ? true : 1 > 2", false},
        {"auth == null", true},
        {"auth.uid == null", false},  // auth is null: a type error
        {"now === 1000", true},
        {"root.child('a/b').val() === 3 && root.child('a').child('b').val() === 3", true},
        {"root.child('a').hasChildren(['b', 's']) && !root.child('a').hasChildren(['b', 'c'])", true},
        {"root.child('a').hasChildren() && !root.child('a/b').hasChildren()", true},
        {"root.child('a/b').parent().hasChild('s') && root.hasChild('flag')", true},
        {"root.child('a').val() === 1", false},  // an object's value compares with nothing
        {"root.child('a/b').isNumber() && root.child('a/s').isString() && root.child('flag').isBoolean()", true},
        {"root.child('missing').exists()", false},
        {"!root.child('missing').exists() && root.child('missing').val() === null", true},
        {"root.child('flag').val()", true},
        {"root.child('a/b').val()", false},  // not a boolean
        {"root.parent().exists()", false},
    };
    for (const auto& [expression, expected] : cases) EXPECT_EQ(ReadGranted(expression, tree), expected) << expression;
    // The table runs with a default RuleAuth, for which auth is null; this call is signed in as
    // u1, so auth.uid has a value to compare.
    EXPECT_TRUE(ReadGranted("auth.uid === 'u1' && auth != null", tree, {true, "u1"}));
}

TEST(DbRulesCascade, ReadsAndWritesAreGrantedFromAboveValidationIsNot) {
    dbserver::Rules rules;
    std::string error;
    // Three branches for three questions: open denies below a grant, closed grants only below, and
    // checked grants writes but puts a check on each child.
    ASSERT_TRUE(rules.Parse(R"j({"rules": {
        "open": {".read": true, ".write": true, "deep": {".read": false, ".write": false}},
        "closed": {"inner": {".read": true, ".write": true}},
        "checked": {".write": true, "$k": {".validate": "newData.isNumber()"}, "fixed": {".validate": "newData.isString()"}}
    }})j",
                            error))
        << error;
    MapTree view;
    const dbserver::RuleAuth nobody;
    EXPECT_TRUE(rules.CanRead({"open", "deep", "x"}, nobody, view, 0));  // false below does not take it back
    // CanWrite takes a list of paths, so the inner braces are one path of two keys. Its own .write
    // is false, but the grant at open has already settled it.
    EXPECT_TRUE(rules.CanWrite({{"open", "deep"}}, nobody, view, 0));
    // Reading closed would hand out all of its children, so a grant on inner alone cannot cover
    // it.
    EXPECT_FALSE(rules.CanRead({"closed"}, nobody, view, 0));  // granted deeper only
    EXPECT_TRUE(rules.CanRead({"closed", "inner"}, nobody, view, 0));
    EXPECT_FALSE(rules.CanRead({}, nobody, view, 0));  // default deny

    // Each written child is validated by its own rule; a fixed child wins over the wildcard.
    view.after = {{"checked", {{"a", 1}, {"fixed", "text"}}}};
    // The write names only checked, yet the rules of the children below it are applied: a is 1 and
    // passes $k, and fixed is a string and passes its own rule.
    EXPECT_TRUE(rules.CanWrite({{"checked"}}, nobody, view, 0));
    view.after = {{"checked", {{"a", "1"}, {"fixed", "text"}}}};
    // Now a is the string "1". The write permission at checked still holds, but it does not stand
    // in for the check that $k makes.
    EXPECT_FALSE(rules.CanWrite({{"checked"}}, nobody, view, 0));
    view.after = {{"checked", {{"a", 1}, {"fixed", 2}}}};
    // The 2 in fixed would satisfy $k, which asks for a number, so this refusal shows that fixed
    // is judged by its own rule.
    EXPECT_FALSE(rules.CanWrite({{"checked"}}, nobody, view, 0));
    // A removed node is not validated.
    view.after = json::object();
    // With a gone, newData.isNumber() would be false; the write passes because the check is
    // skipped for a node that no longer exists.
    EXPECT_TRUE(rules.CanWrite({{"checked", "a"}}, nobody, view, 0));
}

TEST(DbRulesParser, BadDocumentsNameThePlaceAndTheFault) {
    // Apart from the first two rows, where the document as a whole is at fault, each message
    // starts with the path of the rule and then names the fault. The rows cover the document's
    // shape, the syntax of expressions and names used where they mean nothing, such as newData in
    // a read rule or $id below $uid.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{", "the rules document is not JSON"},
        {R"j({"rule": {}})j", "must be an object with \"rules\""},
        {R"j({"rules": {".read": 5}})j", "rules/.read: must be true, false or an expression"},
        {R"j({"rules": {".read": "5"}})j", "rules/.read: the expression is not a boolean"},
        {R"j({"rules": {"users": {"$uid": {".write": "auth.uid === $id"}}}})j",
         "rules/users/$uid/.write: '$id' is not a wildcard on this rule's path"},
        {R"j({"rules": {"users": {".read": "newData.exists()"}}})j",
         "rules/users/.read: 'newData' is only known to write rules"},
        {R"j({"rules": {"x": {".write": "auth != null &&"}}})j", "rules/x/.write: the expression ends too early"},
        {R"j({"rules": {"x": {".write": "auth.uid == 'a"}}})j", "rules/x/.write: a string that is not closed"},
        {R"j({"rules": {"x": {".write": "foo == 1"}}})j", "rules/x/.write: unknown name 'foo'"},
        {R"j({"rules": {"x": {".write": "data.bogus()"}}})j", "rules/x/.write: no method 'bogus'"},
        {R"j({"rules": {"x": {".write": "(true"}}})j", "rules/x/.write: expected ')'"},
        {R"j({"rules": {"x": {".write": "true true"}}})j", "rules/x/.write: unexpected 'true'"},
        {R"j({"rules": {"x": {".write": "1 # 2"}}})j", "rules/x/.write: an unexpected character '#'"},
        {R"j({"rules": {"users": {".indexOn": 5}}})j",
         "rules/users/.indexOn: must be a child's name or a list of them"},
        {R"j({"rules": {"users": {".indexOn": ["s", "a.b"]}}})j", "rules/users/.indexOn: a key with '.'"},
        {R"j({"rules": {"users": {"$a": {}, "$b": {}}}})j", "rules/users/$b: a second wildcard beside '$a'"},
        {R"j({"rules": {"users": {".foo": true}}})j", "rules/users/.foo: an unknown rule"},
        {R"j({"rules": {"users": "yes"}})j", "rules/users: must be an object of rules"},
    };
    for (const auto& [document, expected] : cases) {
        // A new object for each row, so nothing parsed earlier can affect the result.
        dbserver::Rules rules;
        std::string error;
        EXPECT_FALSE(rules.Parse(document, error)) << document;
        EXPECT_NE(error.find(expected), std::string::npos) << document << "\n  gave: " << error;
        // Keeps the message short enough to read as one line, whatever part of the document it
        // quotes.
        EXPECT_LT(error.size(), 300u) << error;
    }
}

TEST_F(DbServerTest, BadRulesStopTheStartAndSayWhere) {
    // Builds the server by hand, to call Start and look at its failure and its text. The
    // expression breaks off after ===, where an operand has to follow.
    server_ = std::make_unique<DbServer>(Options(R"j({"rules": {"users": {"$uid": {".write": "auth.uid ==="}}}})j"));
    std::string error;
    EXPECT_FALSE(server_->Start(error));
    // The text must begin with the rule's place, so Start passes the parser's message on with
    // nothing put before it.
    EXPECT_EQ(error.rfind("rules/users/$uid/.write: ", 0), 0u) << error;
}

}  // namespace
}  // namespace tw::test
