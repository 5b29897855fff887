// Cross-origin requests from the game's browser build: preflights, the page's origin named on
// every reply to it (errors and event streams too), and everyone else served as before.
#include <gtest/gtest.h>

#include <functional>

#include "dbserver/DbServerFixture.h"

namespace tw::test {
namespace {

using nlohmann::json;

constexpr const char* kGame = "http://127.0.0.1:8080";
// Anyone may write anywhere and read "keep" and "users"; nothing else may be read.
constexpr const char* kRules = R"({"rules": {".write": true, "keep": {".read": true}, "users": {".read": true}}})";

// The reply's Access-Control-* headers, by lower-case name.
std::map<std::string, std::string> CorsHeaders(const httplib::Headers& headers) {
    // A map keeps one value per name, so a repeated header does not show here and has to be
    // counted on the reply itself. In return, tests can compare the whole set at once and catch
    // any header too many.
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : headers) {
        std::string lower = name;
        // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
        // char first.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("access-control-", 0) == 0) out[lower] = value;
    }
    return out;
}

class DbCors : public DbServerTest {
protected:
    // The origins must be in the options before the server is built, so this replaces StartServer
    // in tests that allow any. It uses kRules, under which writes and the reads of "users" need no
    // token.
    void StartAllowing(std::vector<std::string> origins) {
        auto options = Options(kRules);
        options.allowedOrigins = std::move(origins);
        StartWith(std::move(options));
    }
    // Sends just the headers given and adds no Origin of its own, so a case can leave out any part
    // of a preflight.
    httplib::Result Preflight(const httplib::Headers& headers, const std::string& path = "/users.json") {
        return Client().Options(path.c_str(), headers);
    }
};

TEST_F(DbCors, PreflightsAreGrantedToTheAllowedOriginsAndNoOthers) {
    // The second origin is written as a person might; a browser sends it in lower case, without the port.
    StartAllowing({kGame, "https://Game.Example:443"});
    struct Case {
        const char* what;
        httplib::Headers request;
        int status;
        std::string allowOrigin;   // empty: no Access-Control-* header at all
        std::string allowHeaders;  // on a 204: empty for none
        // Defaults to false, so the rows that do not expect the private network grant can leave it
        // out.
        bool privateNetwork = false;
    };
    // The rows cover three outcomes. An allowed origin asking for a listed method gets 204; an
    // allowed origin with another method, or with none named, gets 405 but is still named in the
    // reply; a foreign origin gets 403 and no grant. Without an Origin the answer is a plain 405.
    // The refused origins differ from kGame in one part, such as port 8081 for 8080, or https for
    // http. Requested headers come back filtered, in the order and letter case asked for, joined
    // by a comma and a space.
    const std::vector<Case> cases = {
        {"a write with a JSON body",
         {{"Origin", kGame},
          {"Access-Control-Request-Method", "PUT"},
          {"Access-Control-Request-Headers", "content-type"}},
         204,
         kGame,
         "content-type"},
        {"an event stream's headers",
         {{"Origin", kGame},
          {"Access-Control-Request-Method", "GET"},
          {"Access-Control-Request-Headers", "accept,cache-control, last-event-id"}},
         204,
         kGame,
         "accept, cache-control, last-event-id"},
        {"headers outside the set get no allow",
         {{"Origin", kGame},
          {"Access-Control-Request-Method", "PATCH"},
          {"Access-Control-Request-Headers", "content-type, x-firebase-gmpid, Authorization"}},
         204,
         kGame,
         "content-type, Authorization"},
        {"only headers outside the set",
         {{"Origin", kGame}, {"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", "x-custom"}},
         204,
         kGame,
         ""},
        {"no headers asked for", {{"Origin", kGame}, {"Access-Control-Request-Method", "DELETE"}}, 204, kGame, ""},
        {"the other origin, as a browser writes it",
         {{"Origin", "https://game.example"}, {"Access-Control-Request-Method", "PUT"}},
         204,
         "https://game.example",
         ""},
        {"from a page on a public address to the LAN",
         {{"Origin", kGame},
          {"Access-Control-Request-Method", "GET"},
          {"Access-Control-Request-Private-Network", "true"}},
         204,
         kGame,
         "",
         true},
        {"a method the server has not", {{"Origin", kGame}, {"Access-Control-Request-Method", "TRACE"}}, 405, kGame, ""},
        {"patch in lower case is another method",
         {{"Origin", kGame}, {"Access-Control-Request-Method", "patch"}},
         405,
         kGame,
         ""},
        {"an OPTIONS that is no preflight", {{"Origin", kGame}}, 405, kGame, ""},
        {"another port", {{"Origin", "http://127.0.0.1:8081"}, {"Access-Control-Request-Method", "GET"}}, 403, "", ""},
        {"another scheme",
         {{"Origin", "https://127.0.0.1:8080"}, {"Access-Control-Request-Method", "GET"}},
         403,
         "",
         ""},
        {"another host, asking for the LAN",
         {{"Origin", "http://evil.example"},
          {"Access-Control-Request-Method", "GET"},
          {"Access-Control-Request-Private-Network", "true"}},
         403,
         "",
         ""},
        {"a page of no origin", {{"Origin", "null"}, {"Access-Control-Request-Method", "GET"}}, 403, "", ""},
        {"no Origin", {{"Access-Control-Request-Method", "PUT"}}, 405, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = Preflight(c.request);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        const auto cors = CorsHeaders(res->headers);
        // A caller without a grant must not see even Vary, so the reply gives no sign that origins
        // matter.
        if (c.allowOrigin.empty()) {
            EXPECT_TRUE(cors.empty()) << (cors.empty() ? "" : cors.begin()->first);
            EXPECT_FALSE(res->has_header("Vary"));
        } else {
            EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), c.allowOrigin);
            // The reply names one origin, so a cache must not hand it to a page from another; Vary
            // says so.
            EXPECT_EQ(res->get_header_value("Vary"), "Origin");
            // get_header_value reads a single entry, so a second copy would pass the check above.
            // Browsers refuse a reply that carries this header twice.
            EXPECT_EQ(res->get_header_value_count("Access-Control-Allow-Origin"), 1u);
        }
        if (c.status == 204) {
            EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "GET, PUT, PATCH, POST, DELETE");
            EXPECT_EQ(res->get_header_value("Access-Control-Max-Age"), "600");
            EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), c.allowHeaders);
            // get_header_value gives an empty string both for a missing header and for an empty
            // one. This check tells them apart: when no requested header is granted, the header
            // must be absent.
            EXPECT_EQ(res->has_header("Access-Control-Allow-Headers"), !c.allowHeaders.empty());
            EXPECT_EQ(res->get_header_value("Access-Control-Allow-Private-Network"), c.privateNetwork ? "true" : "");
            EXPECT_TRUE(res->body.empty());
        } else {
            // A refusal must not carry the parts of a grant, even when it names the origin, as the
            // 405 rows do.
            EXPECT_FALSE(res->has_header("Access-Control-Allow-Methods"));
            EXPECT_FALSE(res->has_header("Access-Control-Allow-Private-Network"));
            EXPECT_TRUE(json::parse(res->body).contains("error")) << res->body;
        }
        // Allow goes with 405 alone; for 204 and 403 the expected value is empty.
        EXPECT_EQ(res->get_header_value("Allow"), c.status == 405 ? "GET, PUT, PATCH, POST, DELETE" : "");
    }
}

// With "*" configured, the server repeats the caller's own origin in the reply. That includes
// "null", which the list of named origins refuses with 403. Both the preflight and the real
// request are checked, since a browser needs the grant on each.
TEST_F(DbCors, AnyOriginIsGrantedByNameNeverAsAStar) {
    StartAllowing({"*"});
    for (const std::string origin : {"http://anything.example:1234", "null"}) {
        auto res = Preflight({{"Origin", origin}, {"Access-Control-Request-Method", "PUT"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 204) << origin;
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), origin);
        auto get = Client().Get("/users.json", httplib::Headers{{"Origin", origin}});
        EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), origin);
    }
}

TEST_F(DbCors, EveryReplyToAnAllowedOriginNamesItAndOthersAreServedAsBefore) {
    StartAllowing({kGame});
    ASSERT_EQ(Put("/keep.json", "1")->status, 200);
    using Call = std::function<httplib::Result(const httplib::Headers&)>;
    struct Case {
        const char* what;
        Call call;
        int status;
    };
    // Each row runs three times: from the allowed origin, from a foreign one and with no Origin.
    // Its status must therefore not depend on earlier runs. The delete, for instance, expects 200
    // again although its first run has already removed what the update row wrote to "w2".
    const std::vector<Case> cases = {
        {"a read", [&](const auto& h) { return Client().Get("/keep.json", h); }, 200},
        {"a write", [&](const auto& h) { return Client().Put("/w.json", h, "2", "application/json"); }, 200},
        {"a silent write",
         [&](const auto& h) { return Client().Put("/w.json?print=silent", h, "3", "application/json"); }, 204},
        {"an update", [&](const auto& h) { return Client().Patch("/w2.json", h, R"({"a": 1})", "application/json"); },
         200},
        {"a push", [&](const auto& h) { return Client().Post("/log.json", h, "4", "application/json"); }, 200},
        {"a delete", [&](const auto& h) { return Client().Delete("/w2.json", h); }, 200},
        {"a malformed body", [&](const auto& h) { return Client().Put("/keep.json", h, "{", "application/json"); }, 400},
        {"a refused read", [&](const auto& h) { return Client().Get("/secret.json", h); }, 401},
        {"not a database path", [&](const auto& h) { return Client().Get("/keep", h); }, 404},
        {"a method no route has",
         [&](const auto& h) {
             // The request is built by hand to send TRACE as its real method. It gets 400, unlike
             // the preflight that merely asks about TRACE and gets 405.
             httplib::Request req;
             req.method = "TRACE";
             req.path = "/keep.json";
             req.headers = h;
             return Client().send(req);
         },
         400},
        {"a sign-up",
         [&](const auto& h) { return Client().Post("/v1/accounts:signUp?key=k", h, "{}", "application/json"); }, 200},
        {"a refresh with no grant",
         [&](const auto& h) {
             // The body has a refresh_token but no grant_type, so it is refused with 400; the row
             // shows that errors on the account paths name the origin too.
             return Client().Post("/v1/token?key=k", h, "refresh_token=x", "application/x-www-form-urlencoded");
         },
         400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto granted = c.call({{"Origin", kGame}});
        ASSERT_TRUE(granted);
        EXPECT_EQ(granted->status, c.status) << granted->body;
        // Comparing the whole map also proves that the headers meant for preflights, such as the
        // allowed methods, stay out of ordinary replies.
        EXPECT_EQ(CorsHeaders(granted->headers),
                  (std::map<std::string, std::string>{{"access-control-allow-origin", kGame}}));
        EXPECT_EQ(granted->get_header_value("Vary"), "Origin");

        // The same statuses are expected here as above: outside preflights, the origin changes the
        // headers and not whether the request is served.
        for (const httplib::Headers& other : {httplib::Headers{{"Origin", "http://127.0.0.1:9"}}, httplib::Headers{}}) {
            auto res = c.call(other);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status) << res->body;  // served, just not granted
            EXPECT_TRUE(CorsHeaders(res->headers).empty());
            EXPECT_FALSE(res->has_header("Vary"));
        }
    }
}

TEST_F(DbCors, AnEventStreamNamesTheOriginInItsHeaders) {
    StartAllowing({kGame});
    EventReader granted(server_->port(), "/users.json", {{"Origin", kGame}});
    EventReader other(server_->port(), "/users.json", {{"Origin", "http://127.0.0.1:9"}});
    // Waiting for the first event also makes the status and headers below ready, because the
    // reader stores them before any body bytes arrive. Asked earlier, status() could still return
    // 0.
    ASSERT_EQ(granted.Next().name, "put");
    ASSERT_EQ(other.Next().name, "put");
    EXPECT_EQ(granted.status(), 200);
    EXPECT_EQ(other.status(), 200);
    EXPECT_EQ(CorsHeaders(granted.headers()),
              (std::map<std::string, std::string>{{"access-control-allow-origin", kGame}}));
    EXPECT_TRUE(CorsHeaders(other.headers()).empty());
    for (auto* stream : {&granted, &other}) {
        const auto headers = stream->headers();
        auto type = headers.find("Content-Type");
        ASSERT_NE(type, headers.end());
        EXPECT_EQ(type->second, "text/event-stream");
    }
    // Headers is a multimap, so a count of 1 shows that Vary is there and is not repeated.
    EXPECT_EQ(granted.headers().count("Vary"), 1u);
    EXPECT_EQ(other.headers().count("Vary"), 0u);

    ASSERT_EQ(Put("/users/x.json", "1")->status, 200);
    // The path is relative to what the stream watches: a write to /users/x.json arrives on the
    // /users.json stream as "/x". Next skips any keep-alives that came in between.
    EXPECT_EQ(granted.Next().data, json({{"path", "/x"}, {"data", 1}}));
}

// StartServer leaves allowedOrigins at its default. The preflight asks for everything a granted
// one could, including the private network, and must still get the plain 405 with its exact JSON
// body.
TEST_F(DbCors, WithNoOriginAllowedTheServerAnswersAsItAlwaysHas) {
    StartServer(kRules);
    auto preflight = Preflight({{"Origin", kGame},
                                {"Access-Control-Request-Method", "PUT"},
                                {"Access-Control-Request-Headers", "content-type"},
                                {"Access-Control-Request-Private-Network", "true"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 405);
    EXPECT_EQ(preflight->get_header_value("Allow"), "GET, PUT, PATCH, POST, DELETE");
    EXPECT_EQ(json::parse(preflight->body), json({{"error", "Method not allowed"}}));
    EXPECT_TRUE(CorsHeaders(preflight->headers).empty());
    auto get = Client().Get("/users.json", httplib::Headers{{"Origin", kGame}});
    // The Origin header alone must not get a read refused; the reply just carries no grant.
    EXPECT_EQ(get->status, 200);
    EXPECT_TRUE(CorsHeaders(get->headers).empty());
    EXPECT_FALSE(get->has_header("Vary"));
    // The start line about allowed origins must be missing too, since there are none to list.
    for (const auto& line : log_) EXPECT_EQ(line.find("origin"), std::string::npos) << line;
}

TEST_F(DbCors, TheAllowedOriginsAreLoggedOnceAtStart) {
    // Covers three things at once: the second entry is put in lower case and loses 443, the
    // default port of https; the repeated third entry is dropped; and the rest keep their given
    // order.
    StartAllowing({kGame, "HTTPS://Game.Example:443", kGame});
    std::vector<std::string> lines;
    for (const auto& line : log_)
        if (line.find("origin") != std::string::npos) lines.push_back(line);
    // Every log line that mentions "origin" was collected, so a second such line would fail this
    // as well.
    EXPECT_EQ(lines, std::vector<std::string>{
                         "allowing cross-origin requests from http://127.0.0.1:8080, https://game.example"});
}

TEST_F(DbCors, AnOriginThatIsNotOneFailsStartNamingIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"127.0.0.1:8080", "has no scheme (http:// or https://)"},
        {"", "has no scheme (http:// or https://)"},
        {"**", "has no scheme (http:// or https://)"},
        {"ftp://127.0.0.1", "has a scheme other than http or https"},
        {"file://", "has a scheme other than http or https"},
        {"http://127.0.0.1:8080/", "has a path, a query or a fragment"},
        {"http://game.example/play", "has a path, a query or a fragment"},
        {"http://game.example?x=1", "has a path, a query or a fragment"},
        {"http://game.example#top", "has a path, a query or a fragment"},
        {"http://me@game.example", "has a user name"},
        {"http://", "has no host"},
        {"http://:8080", "has no host"},
        {"http://game example", "has a host that is not a name or an address"},
        {"http://game.example:", "has a port that is not a number from 1 to 65535"},
        {"http://game.example:0", "has a port that is not a number from 1 to 65535"},
        {"http://game.example:65536", "has a port that is not a number from 1 to 65535"},
        {"http://game.example:80x", "has a port that is not a number from 1 to 65535"},
        {"http://[::1", "has a bad IPv6 address"},
        {"http://[xyz]:80", "has a bad IPv6 address"},
        {"http://[::1]8080", "has text after its host"},
    };
    for (const auto& [origin, problem] : cases) {
        SCOPED_TRACE(origin);
        auto options = Options();
        // The good entry comes first to show that one bad entry stops the whole start, and that
        // the message names the bad one.
        options.allowedOrigins = {kGame, origin};
        // A local server is used and not server_, so each row starts from a new object; all of
        // them share dir_, which the check after the loop relies on.
        DbServer server(std::move(options));
        std::string error;
        EXPECT_FALSE(server.Start(error));
        EXPECT_EQ(error,
                  "allowed origin '" + origin + "' " + problem + " (an allowed origin is * or scheme://host[:port])");
        EXPECT_EQ(server.port(), 0);
        std::string why;
        // ValidOrigin gives the bare reason without starting a server, and Start wraps that same
        // reason in its longer message, so the two must agree.
        EXPECT_FALSE(DbServer::ValidOrigin(origin, why));
        EXPECT_EQ(why, problem);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_));  // refused before anything was made
    // The accepted side of the same limits: the wildcard, a bracketed IPv6 address with a port,
    // upper case letters, and 65535 as the highest port, where 65536 was refused above.
    for (const std::string origin : {"*", "http://[::1]:8080", "HTTPS://Game.Example", "http://localhost:65535"}) {
        std::string why;
        EXPECT_TRUE(DbServer::ValidOrigin(origin, why)) << origin << ": " << why;
    }
}

}  // namespace
}  // namespace tw::test
