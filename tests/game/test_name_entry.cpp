// The leaderboard's name entry refuses a name that is only white space, Unicode's included.
#include <gtest/gtest.h>

#include <string>

#include "game/home/ButtonsControllerForHome.h"

namespace tw {
namespace {

// Blank and non-blank rows sit close together on purpose. U+200A ends the run of spaces, while
// U+200B, the very next code point, is already content. One visible character makes the whole text
// a name, whatever spaces surround it, and the lone lead byte C2, which decodes to no character at
// all, counts as content too.
TEST(NameEntry, ANameOfWhiteSpaceAloneIsBlankWhicheverSpacesItIsMadeOf) {
    const struct {
        const char* name;
        std::string text;
        bool blank;
    } cases[] = {
        {"empty", "", true},
        {"ASCII spaces, tabs and line breaks", " \t\r\n\f\v ", true},
        {"no-break space U+00A0", "\xC2\xA0", true},
        {"next line U+0085", "\xC2\x85", true},
        {"ideographic space U+3000 and no-break", "\xE3\x80\x80\xC2\xA0", true},
        {"en quad to hair space U+2000-U+200A", "\xE2\x80\x80\xE2\x80\x85\xE2\x80\x8A", true},
        {"line and paragraph separators, narrow no-break", "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF", true},
        {"medium mathematical space U+205F, ogham U+1680", "\xE2\x81\x9F\xE1\x9A\x80", true},
        {"a name", " Ann ", false},
        {"a name between ideographic spaces", "\xE3\x80\x80\xE5\xA4\xAA\xE9\x83\x8E\xE3\x80\x80", false},
        {"zero-width space is no white space", "\xE2\x80\x8B", false},
        {"a lone lead byte", "\xC2", false},
        {"U+2010, a hyphen beside the spaces", "\xE2\x80\x90", false},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's description identifies
    // which one failed.
    for (const auto& c : cases) EXPECT_EQ(IsBlank(c.text), c.blank) << c.name;
}

}  // namespace
}  // namespace tw
