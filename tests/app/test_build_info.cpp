// What --version may show of the build's settings: every address, but never a key, a
// password in an address, or a secret query parameter.
#include <gtest/gtest.h>

#include <string>

#include "app/BuildSettings.h"

namespace tw {
namespace {

TEST(ShownUrl, HidesPasswordsAndSecretParametersOnly) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"", ""},
        {"https://db.example/", "https://db.example/"},
        {"http://127.0.0.1:8090", "http://127.0.0.1:8090"},
        {"https://user:hunter2@db.example/x", "https://user:(hidden)@db.example/x"},
        {"https://user@db.example/x", "https://user@db.example/x"},
        {"https://db.example/path@v2/x:y", "https://db.example/path@v2/x:y"},
        {"https://db.example/a.json?auth=abc&print=pretty", "https://db.example/a.json?auth=(hidden)&print=pretty"},
        {"https://x.example/?apiKey=K1&access_token=T2#top",
         "https://x.example/?apiKey=(hidden)&access_token=(hidden)#top"},
        {"https://x.example/?Password=p&sig=s&page=2", "https://x.example/?Password=(hidden)&sig=(hidden)&page=2"},
        {"https://x.example/?flag&key=", "https://x.example/?flag&key=(hidden)"},
        {"https://u:p@x.example:8443/?token=t", "https://u:(hidden)@x.example:8443/?token=(hidden)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShownUrl(c.url), c.shown) << c.url;
}

TEST(DescribeBuild, ShowsTheSettingsButNoSecret) {
    BuildInfo info;
    info.version = "1.2.3";
    info.buildType = "Release";
    info.compiler = "GNU 12.2.0";
    info.sanitizers = "off";
    BuildSettings s = BuildSettings::FromBuild();
    s.databaseUrl = "https://admin:pa55word@db.example/?auth=t0ken";
    s.databaseApiKey = "AIzaSyS3cr3t";
    s.identityUrl = "https://id.example/?key=AIzaSyS3cr3t";
    const std::string text = DescribeBuild(info, s);
    for (const char* secret : {"pa55word", "t0ken", "AIzaSyS3cr3t"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " shown in\n" << text;
    for (const char* line : {"build type: Release\n", "compiler: GNU 12.2.0\n", "sanitizers: off\n",
                             "leaderboard database: https://admin:(hidden)@db.example/?auth=(hidden)\n",
                             "database sign-in key: set (not shown)\n", "app id: "})
        EXPECT_NE(text.find(line), std::string::npos) << line << " missing from\n" << text;

    s.databaseUrl.clear();
    s.databaseApiKey.clear();
    const std::string plain = DescribeBuild(info, s);
    EXPECT_NE(plain.find("database sign-in key: none\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("leaderboard database: the embedded one"), std::string::npos) << plain;
}

}  // namespace
}  // namespace tw
