#include "game/state/Numbers.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tw {

std::string FormatFloat(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7G", static_cast<double>(value));
    return buf;
}

std::int32_t SaturatingAdd(std::int32_t a, std::int32_t b) {
    std::int64_t s = std::int64_t{a} + std::int64_t{b};
    if (s > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (s < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(s);
}

} // namespace tw
