// The identity service: sign-up, token refresh, their errors, the key that outlives a
// restart; and the ways the server refuses to start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dbserver/DbServerFixture.h"
#include "dbserver/Identity.h"
#include "engine/db/DbTree.h"
#include "support/Files.h"

namespace tw::test {
namespace {

using nlohmann::json;

// Checks the identity endpoints over HTTP against a server running in the test's own process, then
// the starts that must fail. Most cases follow one path: start a server, sign up for a uid, an ID
// token and a refresh token, then spend those on a write below /users or at /v1/token. The server
// takes its time from now_, in milliseconds, so a token is aged by adding to it, not by waiting.
// The token encoding is tested apart, with no server at all.
class DbIdentity : public DbServerTest {
protected:
    // The key and the body go out exactly as given, so the caller escapes whatever a query or a
    // form needs escaped. The default key "k" will do wherever the options name no key of their
    // own.
    httplib::Result Refresh(const std::string& body, const std::string& key = "k") {
        return Client().Post(("/v1/token?key=" + key).c_str(), body, "application/x-www-form-urlencoded");
    }
    // Fits the identity endpoints only: there "error" is an object with a message, while the
    // database's own errors put a plain string under "error", on which value() would throw.
    static std::string Message(const httplib::Result& res) {
        return json::parse(res->body)["error"].value("message", "");
    }
};

TEST_F(DbIdentity, SignUpGivesAnAccountWhoseTokenWritesItsOwnRecord) {
    StartServer();
    auto res = Client().Post("/v1/accounts:signUp?key=k", R"({"returnSecureToken":true})", "application/json");
    ASSERT_EQ(res->status, 200);
    const json body = json::parse(res->body);
    EXPECT_EQ(body["kind"], "identitytoolkit#SignupNewUserResponse");
    EXPECT_EQ(body["expiresIn"], "3600");
    const std::string uid = body["localId"];
    EXPECT_EQ(uid.size(), 28u);
    std::string problem;
    // The uid becomes a key below /users, so it has to pass the tree's own check for keys.
    EXPECT_TRUE(db::ValidKey(uid, problem)) << problem;
    EXPECT_EQ(Put("/users/" + uid + ".json", Record(uid).dump(), body["idToken"])->status, 200);
    // The token is a JWT of HS256 whose payload names the account.
    const std::string token = body["idToken"];
    const auto dot = token.find('.');
    std::string payload;
    // Takes what lies between the first two dots: in "aa.bbb.cc" they are at 2 and 6, so the
    // length is 6 - 2 - 1 = 3.
    ASSERT_TRUE(dbserver::FromBase64Url(token.substr(dot + 1, token.find('.', dot + 1) - dot - 1), payload));
    const json claims = json::parse(payload);
    EXPECT_EQ(claims["uid"], uid);
    // Comparing the difference keeps the check free of the clock's start value; it must agree with
    // expiresIn above, in seconds.
    EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 3600);
    EXPECT_NE(SignUp().uid, uid);
}

TEST_F(DbIdentity, RefreshGivesATokenForTheSameAccount) {
    StartServer();
    const Account me = SignUp();
    // This is 4,000,000 seconds, about 46 days, against a token lifetime of 3600 seconds; the
    // refresh token has to survive the jump.
    now_ += 4'000'000'000;  // long after the first token expired
    auto res = Refresh("grant_type=refresh_token&refresh_token=" + me.refreshToken);
    ASSERT_EQ(res->status, 200) << res->body;
    const json body = json::parse(res->body);
    EXPECT_EQ(body["user_id"], me.uid);
    EXPECT_EQ(body["token_type"], "Bearer");
    EXPECT_EQ(body["expires_in"], "3600");
    EXPECT_EQ(body["project_id"], "twirlaxy-db");
    EXPECT_EQ(body["refresh_token"], me.refreshToken);  // kept, not rotated
    // The old token's 401 proves that the jump reached the server, so the 200 on the same path
    // below can only be the new token's doing.
    EXPECT_EQ(Put("/users/" + me.uid + ".json", Record(me.uid).dump(), me.idToken)->status, 401);
    EXPECT_EQ(Put("/users/" + me.uid + ".json", Record(me.uid).dump(), body["id_token"])->status, 200);
}

TEST_F(DbIdentity, BadRequestsGetTheServicesErrors) {
    StartServer();
    const Account me = SignUp();
    // The row with "x" appended shows that the refresh token is matched whole, not by its
    // beginning.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"grant_type=refresh_token&refresh_token=nope", "INVALID_REFRESH_TOKEN"},
        {"grant_type=refresh_token&refresh_token=" + me.refreshToken + "x", "INVALID_REFRESH_TOKEN"},
        {"grant_type=refresh_token", "MISSING_REFRESH_TOKEN"},
        {"grant_type=password&refresh_token=" + me.refreshToken, "INVALID_GRANT_TYPE"},
        {"refresh_token=" + me.refreshToken, "MISSING_GRANT_TYPE"},
    };
    for (const auto& [body, message] : cases) {
        auto res = Refresh(body);
        EXPECT_EQ(res->status, 400) << body;
        EXPECT_EQ(Message(res), message) << body;
        EXPECT_EQ(json::parse(res->body)["error"]["code"], 400);
    }
    const std::string noKey = "API key not valid. Please pass a valid API key.";
    EXPECT_EQ(Message(Client().Post("/v1/accounts:signUp", "{}", "application/json")), noKey);
    EXPECT_EQ(Message(Client().Post("/v1/accounts:signUp?key=", "{}", "application/json")), noKey);
    // The grant and the refresh token are good here, so only the absent key can be the reason for
    // the refusal.
    EXPECT_EQ(Message(Client().Post("/v1/token", "grant_type=refresh_token&refresh_token=" + me.refreshToken,
                                    "application/x-www-form-urlencoded")),
              noKey);
    EXPECT_EQ(Client().Post("/v1/accounts:signUp?key=k", "{nope", "application/json")->status, 400);
}

TEST_F(DbIdentity, AGivenApiKeyIsTheOnlyOneAccepted) {
    auto options = Options();
    options.apiKey = "right";
    StartWith(options);
    EXPECT_EQ(Client().Post("/v1/accounts:signUp?key=wrong", "{}", "application/json")->status, 400);
    auto res = Client().Post("/v1/accounts:signUp?key=right", "{}", "application/json");
    ASSERT_EQ(res->status, 200);
    const std::string refresh = json::parse(res->body)["refreshToken"];
    // The same refresh token goes out with both keys, so the two answers differ by the key alone.
    EXPECT_EQ(Refresh("grant_type=refresh_token&refresh_token=" + refresh, "wrong")->status, 400);
    EXPECT_EQ(Refresh("grant_type=refresh_token&refresh_token=" + refresh, "right")->status, 200);
}

TEST_F(DbIdentity, TheKeyAndTheAccountsOutliveARestart) {
    StartServer();
    const Account me = SignUp();
    ASSERT_EQ(Put("/users/" + me.uid + ".json", Record(me.uid).dump(), me.idToken)->status, 200);
    // Ends the first server before its files are read, so that the next start has only the disk to
    // go by.
    server_.reset();

    const auto key = dir_ / "server.key";
    EXPECT_EQ(ReadAll(key).size(), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string keyBytes = ReadAll(key);
    // What is kept of the refresh token is its hash, never the token.
    EXPECT_EQ(ReadAll(dir_ / "accounts.sqlite").find(me.refreshToken), std::string::npos);

    StartServer();
    EXPECT_EQ(ReadAll(key), keyBytes);
    // The ID token was signed before the restart; it still verifies only because the signing key
    // was loaded again and not made anew.
    EXPECT_EQ(Put("/users/" + me.uid + ".json", Record(me.uid, "Again").dump(), me.idToken)->status, 200);
    EXPECT_EQ(json::parse(Get("/users/" + me.uid + "/n.json")->body), "Again");
    EXPECT_EQ(Refresh("grant_type=refresh_token&refresh_token=" + me.refreshToken)->status, 200);
}

TEST_F(DbIdentity, AServerThatCannotStartSaysWhy) {
    // A data folder under a regular file.
    const auto file = std::filesystem::temp_directory_path() / ("twdb-plain-" + std::to_string(::getpid()));
    WriteAll(file, "x");
    {
        // Each failed server lives in its own block, so it is gone before the files it was given
        // are removed or changed.
        auto options = Options();
        options.dataDir = file / "data";
        DbServer server(options);
        std::string error;
        EXPECT_FALSE(server.Start(error));
        EXPECT_NE(error.find(options.dataDir.string()), std::string::npos) << error;
    }
    std::filesystem::remove(file);
    // A key file that is not a key is kept, not replaced.
    std::filesystem::create_directories(dir_);
    // Five bytes, where a key made by the server has 32.
    WriteAll(dir_ / "server.key", "short");
    {
        DbServer server(Options());
        std::string error;
        EXPECT_FALSE(server.Start(error));
        EXPECT_NE(error.find("server.key"), std::string::npos) << error;
        EXPECT_EQ(ReadAll(dir_ / "server.key"), "short");
    }
    std::filesystem::remove(dir_ / "server.key");
    // A port that is taken.
    StartServer();
    auto options = Options();
    // With a data folder of its own, the second server has only the port left to fail on.
    options.dataDir = FreshFolder("second");
    options.port = server_->port();
    DbServer second(options);
    std::string error;
    EXPECT_FALSE(second.Start(error));
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(server_->port())), std::string::npos) << error;
    std::filesystem::remove_all(options.dataDir);
}

TEST(DbTokens, Base64UrlRoundTripsAndRejectsOtherText) {
    // Lengths 0 to 3 cover each remainder of a division by three, where the encoding's tail
    // differs. The last string needs its explicit length, since it holds a zero byte, and it
    // encodes to "_wD-", with both characters that set this alphabet apart.
    for (const std::string& bytes :
         {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string("\xff\x00\xfe", 3)}) {
        std::string back;
        ASSERT_TRUE(dbserver::FromBase64Url(dbserver::Base64Url(bytes), back));
        EXPECT_EQ(back, bytes);
    }
    std::string out;
    // In turn: six bits are too few for a byte, padding is refused, '+' and '/' belong to the
    // other alphabet, and '!' to neither. "AB" gives 12 bits for one byte, and the last of the
    // four spare ones is set.
    for (const char* bad : {"a", "ab=", "a+b/", "ab!c", "AB"})  // "AB": left-over bits set
        EXPECT_FALSE(dbserver::FromBase64Url(bad, out)) << bad;
}

}  // namespace
}  // namespace tw::test
