#pragma once
// The game's icon: a three-lobed fidget spinner on a rounded tile of the game's night
// sky, drawn from signed distances at any size. tools/icon/spinner.svg is the same
// drawing by hand, for the scalable icon; both keep to the figures in SpinnerIcon.cpp.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tw::icon {

// 8-bit RGBA, rows top first, alpha not premultiplied (as PNG stores it).
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4
};

inline constexpr int kMaxIconSize = 4096;

// The icon at `size` x `size` pixels. Throws std::invalid_argument for a size outside
// 1..kMaxIconSize.
RgbaImage DrawSpinnerIcon(int size);

// Writes the image as an RGBA PNG (libpng), making the folder if needed. Throws
// std::runtime_error naming the file when it cannot be written.
void WriteRgbaPng(const std::filesystem::path& file, const RgbaImage& image);

}  // namespace tw::icon
