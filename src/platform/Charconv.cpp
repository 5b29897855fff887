#include "platform/Charconv.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tw::charconv_detail {

namespace {

// Whether the text of `digits` significant digits reads back as `value`.
bool ReadsBack(const char* text, double value, bool isFloat) {
    return isFloat ? std::strtof(text, nullptr) == static_cast<float>(value) : std::strtod(text, nullptr) == value;
}

char* Put(char* first, char* last, const std::string& s) {
    if (static_cast<std::size_t>(last - first) < s.size()) return nullptr;
    std::memcpy(first, s.data(), s.size());
    return first + s.size();
}

}  // namespace

char* ShortestChars(char* first, char* last, double value, bool isFloat) {
    if (std::isnan(value)) return Put(first, last, std::signbit(value) ? "-nan" : "nan");
    if (std::isinf(value)) return Put(first, last, value < 0 ? "-inf" : "inf");
    std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0) return Put(first, last, sign + "0");
    // The fewest significant digits that read back, from the scientific form "d.ddde±XX".
    char buf[64];
    int digits = 1;
    for (; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*e", digits - 1, value);
        if (ReadsBack(buf, value, isFloat)) break;
    }
    std::string sci = buf + sign.size();
    const std::size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    const int exponent = std::atoi(sci.c_str() + e + 1);
    std::string significant;
    for (char c : mantissa)
        if (c != '.') significant += c;
    while (significant.size() > 1 && significant.back() == '0') significant.pop_back();
    // Scientific: "d[.ddd]e±XX" with at least two exponent digits.
    std::string scientific = significant.substr(0, 1);
    if (significant.size() > 1) scientific += "." + significant.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    scientific += exp;
    // Fixed: the same digits with the point moved, zeros filled in.
    std::string fixed;
    const int n = static_cast<int>(significant.size());
    if (exponent >= 0) {
        if (exponent + 1 >= n) {
            // A whole number: of the texts of this length that read back, the one nearest the
            // value, which is its exact digits ("123456792", not "123456790").
            char whole[400];
            std::snprintf(whole, sizeof whole, "%.0f", std::fabs(value));
            fixed = whole;
        } else {
            fixed = significant.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
                    significant.substr(static_cast<std::size_t>(exponent + 1));
        }
    } else {
        fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + significant;
    }
    return Put(first, last, sign + (fixed.size() <= scientific.size() ? fixed : scientific));
}

bool ParseDouble(const char* first, const char* last, double& out) {
    if (first == last) return false;
    std::string text(first, last);
    const char* p = text.c_str();
    if (*p == '-') ++p;
    // What strtod takes and from_chars does not: space, a sign of '+', hex.
    if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '.' || *p == 'i' || *p == 'I' || *p == 'n' || *p == 'N'))
        return false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE) return false;
    out = v;
    return true;
}

}  // namespace tw::charconv_detail
