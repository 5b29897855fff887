/*
 * Loads a whole PNG file into memory, lets libpng's simplified API expand it to 8-bit RGBA, then
 * multiplies colour by alpha in place; every failure leaves as an exception.
 */
#include "backends/sdl/PngFile.h"

#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tw {

DecodedPng DecodePngFile(const std::string& path, int maxSide) {
    constexpr std::uintmax_t kMaxFileBytes = 64u << 20;
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec) throw std::runtime_error("the file cannot be read (" + ec.message() + ")");
    if (bytes > kMaxFileBytes) throw std::runtime_error("the file is larger than 64 MiB");
    std::vector<char> data(static_cast<size_t>(bytes));
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.read(data.data(), static_cast<std::streamsize>(data.size())))
        throw std::runtime_error("the file cannot be read");

    png_image image;
    // libpng requires a zeroed struct with its version set before reading begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        throw std::runtime_error(std::string("not a readable PNG (") + image.message + ")");
    // Releases libpng's state on each later exit, including the throws; after a finished read it
    // has nothing left to free.
    struct Free {
        png_image* i;
        ~Free() { png_image_free(i); }
    } guard{&image};
    // Checked from the header alone, before the pixel buffer is sized from these dimensions.
    if (image.width == 0 || image.height == 0 || image.width > unsigned(maxSide) || image.height > unsigned(maxSide))
        throw std::runtime_error("the picture is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                                 " pixels (at most " + std::to_string(maxSide) + " a side)");
    // Must precede the size and stride macros, which read the format; files without alpha come out
    // opaque.
    image.format = PNG_FORMAT_RGBA;
    DecodedPng out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A negative stride stores the rows bottom first, as GL textures want them.
    const png_int_32 stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), stride, nullptr))
        throw std::runtime_error(std::string("a broken PNG (") + image.message + ")");
    for (size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
        const unsigned a = out.rgba[i + 3];
        // Opaque pixels would come out unchanged.
        if (a == 255) continue;
        // Adding 127 rounds to nearest: 100 at alpha 130 gives 13127 / 255 = 51, where plain
        // division gives 50.
        for (size_t k = 0; k < 3; ++k) out.rgba[i + k] = static_cast<std::uint8_t>((out.rgba[i + k] * a + 127) / 255);
    }
    return out;
}

}  // namespace tw
