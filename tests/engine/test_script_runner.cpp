// The script runner: it runs flows, and a failed line stops the run and is named.
#include <gtest/gtest.h>

#include <sstream>

#include "app/ScriptRunner.h"
#include "support/Support.h"

namespace tw {
namespace {

struct ScriptResult {
    int code;
    std::string out;
};

ScriptResult RunText(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    int code = RunScript(in, "flow.tws", out, test::GameAssets());
    return {code, out.str()};
}

TEST(ScriptRunner, PassesAWholeFlowAndEchoesEachLine) {
    ScriptResult r = RunText("# a comment\nload DemoScene\n\ntap 10 1900\nexpect-text Canvas/Header/Taps \"Taps: 1\"\n");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("flow.tws:2: load DemoScene"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("all 3 commands passed"), std::string::npos) << r.out;
}

TEST(ScriptRunner, AFailureNamesTheLineAndStops) {
    struct Case {
        std::string script;
        std::string line;
        std::string why;
    };
    const Case cases[] = {
        {"load DemoScene\nexpect-text Canvas/Header/Taps \"Taps: 9\"\necho never\n", "flow.tws:2: FAILED",
         "shows \"Taps: 0\", expected \"Taps: 9\""},
        {"load DemoScene\nexpect-visible Canvas/Popup yes\n", "flow.tws:2: FAILED", "Canvas/Popup is hidden"},
        {"load Nowhere\n", "flow.tws:1: FAILED", "no scene 'Nowhere'"},
        {"load DemoScene\npress Canvas/Nope\n", "flow.tws:2: FAILED", "no object at 'Canvas/Nope'"},
        {"frobnicate\n", "flow.tws:1: FAILED", "unknown command 'frobnicate'"},
        {"wait soon\n", "flow.tws:1: FAILED", "'soon' is not a number"},
        {"load DemoScene\nexpect-text Canvas/Header/Taps \"open\n", "flow.tws:2: FAILED", "unterminated quote"},
    };
    for (const auto& c : cases) {
        ScriptResult r = RunText(c.script);
        EXPECT_EQ(r.code, 1) << c.script;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("never"), std::string::npos) << "ran past the failure";
    }
}

} // namespace
} // namespace tw
