// The icon the build draws: an opaque tile with clear corners at every size, the same
// drawing at every size, the same drawing as the hand-written SVG, and PNG files that
// read back to exactly what was drawn.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "SpinnerIcon.h"

namespace tw::icon {
namespace {

namespace fs = std::filesystem;

const std::uint8_t* At(const RgbaImage& img, int x, int y) {
    return &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
}

std::optional<RgbaImage> ReadPng(const fs::path& file) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str())) return std::nullopt;
    png.format = PNG_FORMAT_RGBA;
    RgbaImage img;
    img.width = static_cast<int>(png.width);
    img.height = static_cast<int>(png.height);
    img.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr)) return std::nullopt;
    return img;
}

// How far two images of one size are apart, in premultiplied 0..255 units: the mean over
// all channels, and the share of pixels where some channel is off by more than 32.
struct Difference {
    double mean = 0, farShare = 0;
};
Difference Compare(const RgbaImage& a, const RgbaImage& b) {
    Difference d;
    const std::size_t pixels = static_cast<std::size_t>(a.width) * a.height;
    std::size_t far = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        double worst = 0;
        for (int c = 0; c < 4; ++c) {
            const double pa = c == 3 ? a.pixels[i * 4 + 3] : a.pixels[i * 4 + c] * a.pixels[i * 4 + 3] / 255.0;
            const double pb = c == 3 ? b.pixels[i * 4 + 3] : b.pixels[i * 4 + c] * b.pixels[i * 4 + 3] / 255.0;
            d.mean += std::abs(pa - pb);
            worst = std::max(worst, std::abs(pa - pb));
        }
        if (worst > 32) ++far;
    }
    d.mean /= pixels * 4.0;
    d.farShare = static_cast<double>(far) / pixels;
    return d;
}

// Each `factor` x `factor` block averaged (premultiplied), as a viewer scales an icon down.
RgbaImage ScaleDown(const RgbaImage& big, int factor) {
    RgbaImage small;
    small.width = big.width / factor;
    small.height = big.height / factor;
    small.pixels.resize(static_cast<std::size_t>(small.width) * small.height * 4);
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < factor; ++j)
                for (int i = 0; i < factor; ++i) {
                    const std::uint8_t* p = At(big, x * factor + i, y * factor + j);
                    for (int c = 0; c < 3; ++c) sum[c] += p[c] * p[3] / 255.0;
                    sum[3] += p[3];
                }
            std::uint8_t* out = &small.pixels[(static_cast<std::size_t>(y) * small.width + x) * 4];
            const double a = sum[3] / (factor * factor);
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>(a > 0 ? std::lround(sum[c] / sum[3] * 255) : 0);
            out[3] = static_cast<std::uint8_t>(std::lround(a));
        }
    return small;
}

class IconSize : public ::testing::TestWithParam<int> {};

TEST_P(IconSize, IsAnOpaqueTileWithClearCornersAndSoftEdges) {
    const int s = GetParam();
    const RgbaImage img = DrawSpinnerIcon(s);
    ASSERT_EQ(img.width, s);
    ASSERT_EQ(img.pixels.size(), static_cast<std::size_t>(s) * s * 4);
    for (auto [x, y] : {std::pair{0, 0}, {s - 1, 0}, {0, s - 1}, {s - 1, s - 1}})
        EXPECT_EQ(At(img, x, y)[3], 0) << "corner " << x << "," << y << " at " << s << " px";
    // The middle half of the tile is solid: the icon is not see-through anywhere inside.
    int soft = 0;
    for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x) {
            const int a = At(img, x, y)[3];
            if (x >= s / 4 && x < s - s / 4 && y >= s / 4 && y < s - s / 4) {
                ASSERT_EQ(a, 255) << x << "," << y << " at " << s << " px";
            }
            soft += a > 0 && a < 255;
        }
    // The rounded corners are anti-aliased, not stair steps.
    EXPECT_GE(soft, 4) << s << " px";
    // The spinner's gold bearing is in the middle, on the silver body, on the night sky.
    const std::uint8_t* middle = At(img, s / 2, s / 2);
    EXPECT_GT(middle[0], middle[2] + 40) << "the bearing is gold";
    const std::uint8_t* sky = At(img, s / 2, s - 1 - s / 16);
    EXPECT_GT(sky[2], sky[0]) << "the sky is blue-violet";
}

INSTANTIATE_TEST_SUITE_P(HicolorSizes, IconSize, ::testing::Values(16, 24, 48, 512));

TEST(SpinnerIcon, EverySizeIsTheSameDrawing) {
    const RgbaImage big = DrawSpinnerIcon(512);
    for (int size : {256, 64, 32}) {
        const Difference d = Compare(DrawSpinnerIcon(size), ScaleDown(big, 512 / size));
        EXPECT_LT(d.mean, 1.5) << size << " px";
        EXPECT_LT(d.farShare, 0.01) << size << " px";
    }
}

TEST(SpinnerIcon, TheScalableIconIsTheSameDrawing) {
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsvg-convert is missing (scripts/setup installs librsvg2-bin)";
    const fs::path out = fs::temp_directory_path() / ("tw-icon-svg-" + std::to_string(::getpid()) + ".png");
    const std::string cmd = "rsvg-convert -w 128 -h 128 '" TW_ICON_SVG "' -o '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::optional<RgbaImage> svg = ReadPng(out);
    fs::remove(out);
    ASSERT_TRUE(svg);
    ASSERT_EQ(svg->width, 128);
    const Difference d = Compare(*svg, DrawSpinnerIcon(128));
    EXPECT_LT(d.mean, 1.0);
    EXPECT_LT(d.farShare, 0.002);
}

TEST(SpinnerIcon, WritesAnRgbaPngThatReadsBackExactly) {
    const fs::path dir = fs::temp_directory_path() / ("tw-icon-" + std::to_string(::getpid()));
    const RgbaImage img = DrawSpinnerIcon(48);
    WriteRgbaPng(dir / "48x48" / "apps" / "icon.png", img);
    const std::optional<RgbaImage> back = ReadPng(dir / "48x48" / "apps" / "icon.png");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 48);
    EXPECT_EQ(back->height, 48);
    EXPECT_TRUE(back->pixels == img.pixels);

    std::ofstream(dir / "file") << "not a folder";
    try {
        WriteRgbaPng(dir / "file" / "icon.png", img);
        ADD_FAILURE() << "wrote into a file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((dir / "file" / "icon.png").string()), std::string::npos) << e.what();
    }
    fs::remove_all(dir);
}

TEST(SpinnerIcon, ASizeOutOfRangeIsRefused) {
    for (int size : {0, -48, kMaxIconSize + 1}) EXPECT_THROW(DrawSpinnerIcon(size), std::invalid_argument) << size;
}

}  // namespace
}  // namespace tw::icon
