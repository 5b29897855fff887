#pragma once
// PNG writer for screenshots. The game grabs the framebuffer and encodes it inside a
// single frame, so the work is spread over a few threads: the image is cut into
// horizontal segments, and each is filtered and deflated on its own (libdeflate) on a
// pool of workers that stays up between captures. The segments are joined into the one
// zlib stream PNG requires (see DeflateJoin.h), so any PNG reader opens the file.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/Engine.h"

namespace tw {

// The PNG filter written in front of every scanline (the values are the file's).
enum class PngRowFilter : std::uint8_t {
    None = 0,   // raw bytes
    Sub = 1,    // difference to the pixel on the left
    Up = 2,     // difference to the pixel above
    Paeth = 4,  // difference to the left, upper or upper-left pixel, whichever predicts best
    // For each row, whichever of Sub, Up and Paeth gives the smallest sum of the bytes'
    // absolute values (as signed bytes), the usual heuristic for photos and renders.
    PerRow = 0x80,
};

// The defaults come from bench/bench_png.cpp and bench/bench_capture.cpp on 1080x2400
// frames and on captures of every scene: per-row filters with libdeflate's level 6 in
// segments come within 0.5-3.5% of libpng's size (level 5 is 3-9% bigger for a tenth
// less time, 7 and up cost far more time than they save), and the segments, compressed
// side by side, bring the encode to a few milliseconds.
enum class PngDeflater : std::uint8_t {
    Strips = 0,      // horizontal segments compressed on the shared workers, joined into one stream
    Libdeflate = 1,  // one stream, compressed on the calling thread
};

struct PngEncodeOptions {
    int compressionLevel = 6;                    // libdeflate level, 0 (stored) to 12 (smallest)
    PngRowFilter filter = PngRowFilter::PerRow;  // PerRow, or one filter for every row
    PngDeflater deflater = PngDeflater::Strips;
    // For Strips: 0 uses the shared pool's workers beside the calling thread; n uses at
    // most n threads in all (1: the calling thread alone). The file does not depend on it.
    int threads = 0;
    // For Strips: how many segments the rows are cut into (at most one per row); 0 picks
    // one per kPngSegmentBytes of filtered rows. More segments spread the work wider and
    // make the file a little bigger (each segment starts with an empty window).
    int segments = 0;
};

inline constexpr int kPngMaxThreads = 64;
inline constexpr int kPngMaxSegments = 1024;
inline constexpr std::size_t kPngSegmentBytes = std::size_t{256} << 10;

// Encodes an 8-bit RGB image (colour type 2, no interlace) as a complete PNG
// file in memory. Throws std::invalid_argument when the size is not positive,
// does not fit, or does not match the pixel buffer, or when the options are
// out of range. Safe to call from several threads at once.
std::vector<std::uint8_t> EncodePng(const RgbImage& image);
std::vector<std::uint8_t> EncodePng(const RgbImage& image, const PngEncodeOptions& options);

// Encodes the image and writes it to `file`, making its folder if needed. Throws
// std::runtime_error naming the file when it cannot be written.
void WritePngFile(const std::filesystem::path& file, const RgbImage& image);

}  // namespace tw
