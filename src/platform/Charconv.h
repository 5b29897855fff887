#pragma once
// Numbers to text and back the way <charconv> does it, for the standard libraries that lack
// its floating-point half (the browser build's): the shortest text that reads back as the
// same value, and a strict parse of a whole number text. Where the library has them
// (__cpp_lib_to_chars), these are std::to_chars and std::from_chars themselves.
#include <bit>
#include <charconv>
#include <cstring>
#include <system_error>

namespace tw {

// std::bit_cast, or the compiler's own where the library has none.
template <class To, class From>
constexpr To BitCast(const From& from) noexcept {
#if defined(__cpp_lib_bit_cast)
    return std::bit_cast<To>(from);
#else
    return __builtin_bit_cast(To, from);
#endif
}

namespace charconv_detail {
// The fallbacks, always compiled so that a test can hold them against the library's own.
// The text of `value` in as few significant digits as read back exactly, in fixed or
// scientific notation, whichever is shorter (fixed on a tie), as std::to_chars without a
// format: "240", "0.1", "1e+07", "-3.5e-05", "inf", "nan". Null when it does not fit.
char* ShortestChars(char* first, char* last, double value, bool isFloat);
// A decimal number filling all of [first, last): no space, no '+', no hex; "inf" and "nan"
// as std::from_chars reads them. False when the text is not one, or is out of range.
bool ParseDouble(const char* first, const char* last, double& out);
}  // namespace charconv_detail

// The shortest text of `value`; null when [first, last) is too small.
inline char* ToShortestChars(char* first, char* last, double value) {
#if defined(__cpp_lib_to_chars)
    auto [end, ec] = std::to_chars(first, last, value);
    return ec == std::errc() ? end : nullptr;
#else
    return charconv_detail::ShortestChars(first, last, value, false);
#endif
}
inline char* ToShortestChars(char* first, char* last, float value) {
#if defined(__cpp_lib_to_chars)
    auto [end, ec] = std::to_chars(first, last, value);
    return ec == std::errc() ? end : nullptr;
#else
    return charconv_detail::ShortestChars(first, last, value, true);
#endif
}

// Whether all of [first, last) is a number (as std::from_chars reads one); `out` is set then.
inline bool ParseWholeDouble(const char* first, const char* last, double& out) {
#if defined(__cpp_lib_to_chars)
    double v = 0;
    auto [end, ec] = std::from_chars(first, last, v);
    if (first == last || ec != std::errc() || end != last) return false;
    out = v;
    return true;
#else
    return charconv_detail::ParseDouble(first, last, out);
#endif
}

}  // namespace tw
