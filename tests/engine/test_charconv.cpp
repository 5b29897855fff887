// The <charconv> stand-ins of the browser build, held against the library's own here: the
// leaderboard's records carry their scores as this text, so a web game and a desktop one
// must write the same bytes for the same number.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "platform/Charconv.h"

namespace tw {
namespace {

// Holds ShortestChars and ParseDouble against std::to_chars and std::from_chars. Library and
// Fallback write one number by the two routes, and the first two tests want equal strings, first
// for chosen values and then for random bits, each as double and as float. The last two tests
// cover refusals: a null end when the buffer is too small, and false when the text is not a number
// from its first character to its last.
template <class T>
std::string Library(T v) {
    char buf[64];
    // Without a format, to_chars picks the shorter of fixed and scientific text that reads back to
    // the same value, and fixed on a tie: 100000.0 gives "1e+05".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    EXPECT_EQ(ec, std::errc());
    return std::string(buf, end);
}

template <class T>
std::string Fallback(T v) {
    char buf[64];
    // The flag marks a float, which needs fewer digits to read back: 0.1f is "0.1", but the same
    // value as a double is 0.10000000149011612.
    char* end = charconv_detail::ShortestChars(buf, buf + sizeof buf, v, std::is_same_v<T, float>);
    EXPECT_NE(end, nullptr);
    // A null end must not reach the string constructor, so a refusal becomes empty text after the
    // failed expectation.
    return end ? std::string(buf, end) : std::string();
}

TEST(Charconv, ShortestTextMatchesTheLibrarysForATableOfValues) {
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -240.0,
                             0.1,
                             0.5,
                             1e7,
                             1.5e7,
                             123456789.0,
                             1e21,
                             1e22,
                             1e-5,
                             3.5e-5,
                             -2147483647.5,
                             2147483647.0,
                             3e9,
                             1e100,
                             5e-324,
                             1.7976931348623157e308,
                             0.30000000000000004,
                             100.0,
                             1e15,
                             1e16,
                             1e17,
                             123.456,
                             9.999e-7,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double v : values) {
        EXPECT_EQ(Fallback(v), Library(v)) << "double " << v;
        // Narrowing can change the number, so the float text is compared with the library's for
        // the float: 123456789.0 becomes 123456792.
        const float f = static_cast<float>(v);
        EXPECT_EQ(Fallback(f), Library(f)) << "float " << f;
    }
}

TEST(Charconv, ShortestTextMatchesTheLibrarysForRandomBitPatterns) {
    // A fixed seed, so a failure at round i comes back at round i.
    std::mt19937_64 random(20270104);
    for (int i = 0; i < 20000; ++i) {
        // Random bits reach all exponents, tiny and huge alike, which evenly spread values would
        // hardly do.
        const double d = BitCast<double>(random());
        const float f = BitCast<float>(static_cast<std::uint32_t>(random()));
        // Skips NaN and the infinities; the table above has the infinities.
        if (std::isfinite(d)) {
            ASSERT_EQ(Fallback(d), Library(d)) << "bits of double " << i;
        }
        if (std::isfinite(f)) {
            ASSERT_EQ(Fallback(f), Library(f)) << "bits of float " << i;
        }
    }
}

TEST(Charconv, ShortestTextRefusesABufferTooSmall) {
    // "1234" fills the four bytes exactly, as no terminator is written; "123456" needs six.
    char buf[4];
    EXPECT_EQ(charconv_detail::ShortestChars(buf, buf + sizeof buf, 123456.0, false), nullptr);
    EXPECT_NE(charconv_detail::ShortestChars(buf, buf + sizeof buf, 1234.0, false), nullptr);
}

TEST(Charconv, ParseReadsWhatTheLibraryReadsAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"-12.5", true, -12.5},
        {"1e3", true, 1000},
        {".5", true, 0.5},
        {"2147483647", true, 2147483647.0},
        {"", false, 0},
        {" 1", false, 0},
        {"+1", false, 0},
        {"1 ", false, 0},
        {"0x10", false, 0},
        {"abc", false, 0},
        {"1e999", false, 0},
        {"-", false, 0},
        {"1.2.3", false, 0},
    };
    for (const Case& c : cases) {
        const std::string t = c.text;
        // No case expects -1, so an accepted text whose value was never stored shows up.
        double fallback = -1, library = -1;
        const bool fallbackOk = charconv_detail::ParseDouble(t.data(), t.data() + t.size(), fallback);
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), library);
        // from_chars is content with a prefix: "1.2.3" gives 1.2 without an error and stops at the
        // second point. Only the check of `end` refuses it, as it does "1 " and "0x10".
        const bool libraryOk = !t.empty() && ec == std::errc() && end == t.data() + t.size();
        EXPECT_EQ(fallbackOk, c.ok) << "'" << t << "'";
        EXPECT_EQ(libraryOk, c.ok) << "'" << t << "' (the library)";
        if (c.ok) {
            EXPECT_EQ(fallback, c.value) << "'" << t << "'";
        }
    }
}

}  // namespace
}  // namespace tw
