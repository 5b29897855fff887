#pragma once
// How numbers are shown and added up.
#include <cstdint>
#include <string>

namespace tw {

// A 32-bit float in the general format with 7 significant digits: whole numbers
// show without a decimal point (1234), and from 10000000 on the exponent form
// takes over (1E+07, 1.234568E+07).
std::string FormatFloat(float value);

// a + b, held at the 32-bit limits instead of overflowing.
std::int32_t SaturatingAdd(std::int32_t a, std::int32_t b);

}  // namespace tw
