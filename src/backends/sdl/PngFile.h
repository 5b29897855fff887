#pragma once
// Reading a PNG file into pixels the way the UI's pictures hold them (with libpng).
#include <cstdint>
#include <string>
#include <vector>

namespace tw {

struct DecodedPng {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // premultiplied, bottom row first
};

// The PNG file at `path`, at most `maxSide` pixels a side and 64 MiB on disk. Throws
// std::runtime_error saying what is wrong.
DecodedPng DecodePngFile(const std::string& path, int maxSide);

}  // namespace tw
