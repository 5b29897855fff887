#pragma once
// PNG writer for screenshots. The game grabs the framebuffer and encodes it
// inside a single frame, so this trades a little file size for speed: a cheap
// row filter, and by default ISA-L's fastest deflate over horizontal strips of
// the image on a few threads at once (libdeflate at a chosen level on request),
// instead of libpng's defaults.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/Engine.h"

namespace tw {

// The per-row PNG filter written in front of every scanline.
enum class PngRowFilter : std::uint8_t {
    None = 0,  // raw bytes
    Sub = 1,   // difference to the pixel on the left
    Up = 2,    // difference to the pixel above
};

// The defaults come from bench/bench_png.cpp on 1080x2400 frames: Sub with
// ISA-L in strips is 40-75x libpng's speed at 1.05-1.15x its size; libdeflate
// at level 1 is about as small as libpng at 10-20x the speed.
// None is faster still on flat, gradient-heavy frames but slower and ~20%
// bigger on textured ones; higher levels cost far more time than they save.
enum class PngDeflater : std::uint8_t {
    Strips = 0,      // ISA-L level 1, strips compressed side by side and joined into one stream
    Libdeflate = 1,  // libdeflate at compressionLevel, one thread
};

struct PngEncodeOptions {
    int compressionLevel = 1;                 // libdeflate level, 0 (stored) to 12 (smallest)
    PngRowFilter filter = PngRowFilter::Sub;  // the same filter on every row
    PngDeflater deflater = PngDeflater::Strips;
    int threads = 0;                          // for Strips: 0 picks up to 4 from the machine
};

// Encodes an 8-bit RGB image (colour type 2, no interlace) as a complete PNG
// file in memory. Throws std::invalid_argument when the size is not positive,
// does not fit, or does not match the pixel buffer, or when the options are
// out of range. Safe to call from several threads at once.
std::vector<std::uint8_t> EncodePng(const RgbImage& image);
std::vector<std::uint8_t> EncodePng(const RgbImage& image, const PngEncodeOptions& options);

// Encodes the image and writes it to `file`, making its folder if needed. Throws
// std::runtime_error naming the file when it cannot be written.
void WritePngFile(const std::filesystem::path& file, const RgbImage& image);

} // namespace tw
