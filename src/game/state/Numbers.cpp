#include "game/state/Numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tw {

std::string FormatFloat(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char buf[32];
    // A whole number of fewer than eight digits shows as its digits, as "%.7G" writes it;
    // the counters are such numbers, and this spares a printf on every spin.
    if (value == std::trunc(value) && std::fabs(value) < 1e7f && !(value == 0 && std::signbit(value))) {
        const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<std::int32_t>(value)).ptr;
        return std::string(buf, end);
    }
    std::snprintf(buf, sizeof buf, "%.7G", static_cast<double>(value));
    return buf;
}

std::int32_t SaturatingAdd(std::int32_t a, std::int32_t b) {
    std::int64_t s = std::int64_t{a} + std::int64_t{b};
    if (s > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (s < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(s);
}

}  // namespace tw
