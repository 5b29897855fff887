// PeerText: what a server sends, made safe for one log line, and ordinary text kept.
#include <gtest/gtest.h>

#include <string>

#include "services/http/PeerText.h"

namespace tw {
namespace {

TEST(PeerText, ControlsAndBrokenUtf8AreWrittenVisiblyAndTheRestIsKept) {
    const struct {
        const char* name;
        // These are std::string and not const char* because the NUL row gives its length, 4; a C
        // string would end at the first zero byte.
        std::string in, out;
    } cases[] = {
        {"plain text", "HTTP 400: Index not defined", "HTTP 400: Index not defined"},
        {"UTF-8 of every length", "Zoë 日本 🌀", "Zoë 日本 🌀"},
        {"the highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"just past the C1 controls", "\xC2\xA0", "\xC2\xA0"},
        {"a clear screen", "\x1b[2Jgone", "\\x1B[2Jgone"},
        {"a window title and a bell", "\x1b]0;owned\x07!", "\\x1B]0;owned\\x07!"},
        {"CR, LF and tab", "one\r\ntwo\tthree", "one\\x0D\\x0Atwo\\x09three"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
        {"C1 controls", "\xC2\x80 \xC2\x85 \xC2\x9B[2J \xC2\x9F", "\\u0080 \\u0085 \\u009B[2J \\u009F"},
        {"a bare C1 byte", "\x9b[2J", "\xEF\xBF\xBD[2J"},
        {"a stray continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
        {"a cut-off sequence at the end", "ab\xE6\x97", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a lead byte before ASCII", "\xC3(", "\xEF\xBF\xBD("},
        {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"bytes never in UTF-8", "\xFE\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PeerText(c.in), c.out);
        // A second pass must change nothing, so a backslash is itself left as it is. The escapes
        // are plain ASCII and U+FFFD is valid UTF-8, so text that has been through once can go
        // through again.
        EXPECT_EQ(PeerText(c.out), c.out) << "what it gives is left alone";
    }
}

}  // namespace
}  // namespace tw
