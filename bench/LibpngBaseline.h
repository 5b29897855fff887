/*
 * Feeds a top-down image of packed 8-bit RGB to libpng row by row, gathers the encoded bytes in a
 * vector, and turns libpng's failures into std::runtime_error.
 */
#pragma once
// The baseline of the PNG benchmarks: libpng at its default settings, into memory.
#include <png.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/Engine.h"

namespace tw::bench {

inline std::vector<std::uint8_t> EncodeWithLibpngDefaults(const RgbImage& img) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Also catches a failed first create, since info stays null whenever png is.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("libpng: out of memory");
    }
    // No error handler was given, so a libpng error in the calls below jumps back here with a
    // nonzero value.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng: write failed");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows have no padding: at width 1080 a row is 3240 bytes, so row 2 starts at byte 6480.
    const std::size_t stride = static_cast<std::size_t>(img.width) * 3;
    for (int y = 0; y < img.height; ++y) png_write_row(png, img.pixels.data() + stride * y);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace tw::bench
