// Screenshots must come out as PNG files that any reader opens to exactly the
// pixels that were on screen, and bad captures must fail with a message.
#include <gtest/gtest.h>
#include <png.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/image/PngEncoder.h"
#include "platform/Engine.h"
#include "support/GameFrame.h"

namespace tw {
namespace {

RgbImage GameFrame(int width, int height) { return test::MakeGameFrame(width, height); }


// Pure noise: deflate cannot shrink it, so the stream runs to several IDAT chunks.
RgbImage Noise(int width, int height) {
    RgbImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    for (auto& b : img.pixels) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        b = static_cast<std::uint8_t>(s >> 24);
    }
    return img;
}

// Reads a PNG with libpng. The file's own format is reported as well as the
// pixels, so a file that libpng silently converts (alpha, palette, 16-bit)
// is still caught.
struct Decoded {
    bool ok = false;
    std::string error;
    png_uint_32 fileFormat = 0;
    RgbImage image;
};

Decoded Decode(const std::vector<std::uint8_t>& file) {
    Decoded d;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) {
        d.error = img.message;
        return d;
    }
    d.fileFormat = img.format;
    img.format = PNG_FORMAT_RGB;
    d.image.width = int(img.width);
    d.image.height = int(img.height);
    d.image.pixels.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, d.image.pixels.data(), 0, nullptr)) {
        d.error = img.message;
        png_image_free(&img);
        return d;
    }
    d.ok = true;
    return d;
}

std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Bit-at-a-time CRC-32 straight from the PNG definition, independent of the
// table-driven one the encoder uses.
std::uint32_t ReferenceCrc(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

// The first differing pixel, to make a mismatch readable.
std::string FirstDifference(const RgbImage& want, const RgbImage& got) {
    for (std::size_t i = 0; i < want.pixels.size() && i < got.pixels.size(); ++i)
        if (want.pixels[i] != got.pixels[i]) {
            const std::size_t px = i / 3;
            return "pixel (" + std::to_string(px % want.width) + "," + std::to_string(px / want.width) + ") channel " +
                   std::to_string(i % 3) + ": want " + std::to_string(want.pixels[i]) + " got " +
                   std::to_string(got.pixels[i]);
        }
    return "sizes differ: " + std::to_string(want.pixels.size()) + " vs " + std::to_string(got.pixels.size());
}

void ExpectRoundTrip(const RgbImage& original, const std::vector<std::uint8_t>& file) {
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok) << "libpng rejected the file: " << d.error;
    EXPECT_EQ(d.fileFormat, png_uint_32(PNG_FORMAT_RGB)) << "not stored as 8-bit RGB";
    ASSERT_EQ(d.image.width, original.width);
    ASSERT_EQ(d.image.height, original.height);
    EXPECT_TRUE(d.image.pixels == original.pixels) << FirstDifference(original, d.image);
}

// --- every size and filter decodes to the same pixels -----------------------

struct Picture {
    const char* name;
    RgbImage (*make)(int, int);
    int width, height;
};

const Picture kPictures[] = {
    {"Pixel1x1", GameFrame, 1, 1},
    {"Column1x9", GameFrame, 1, 9},          // Sub has no left neighbour anywhere
    {"Odd3x5", GameFrame, 3, 5},
    {"OddWide1081x7", GameFrame, 1081, 7},
    {"GameFrame1080x2400", GameFrame, 1080, 2400},
    {"Noise1024x1024", Noise, 1024, 1024},   // several IDAT chunks
};

const PngRowFilter kFilters[] = {PngRowFilter::None, PngRowFilter::Sub, PngRowFilter::Up};

const char* FilterName(PngRowFilter f) {
    switch (f) {
    case PngRowFilter::None: return "None";
    case PngRowFilter::Sub: return "Sub";
    case PngRowFilter::Up: return "Up";
    }
    return "?";
}

class PngRoundTrip : public ::testing::TestWithParam<std::tuple<Picture, PngRowFilter>> {};

TEST_P(PngRoundTrip, DecodesToTheSamePixels) {
    const auto& [pic, filter] = GetParam();
    const RgbImage img = pic.make(pic.width, pic.height);
    PngEncodeOptions o;
    o.filter = filter;
    ExpectRoundTrip(img, EncodePng(img, o));
}

INSTANTIATE_TEST_SUITE_P(SizesAndFilters, PngRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kPictures), ::testing::ValuesIn(kFilters)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    FilterName(std::get<1>(info.param));
                         });

TEST(PngEncode, DefaultOptionsDecodeToTheSamePixels) {
    for (const Picture& pic : kPictures) {
        SCOPED_TRACE(pic.name);
        const RgbImage img = pic.make(pic.width, pic.height);
        ExpectRoundTrip(img, EncodePng(img));
    }
}

TEST(PngEncode, EveryCompressionLevelDecodesToTheSamePixels) {
    const RgbImage img = test::MakeGameFrame(301, 203);
    for (int level = 0; level <= 12; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        PngEncodeOptions o;
        o.compressionLevel = level;
        o.deflater = PngDeflater::Libdeflate;
        ExpectRoundTrip(img, EncodePng(img, o));
    }
}

// The strips are compressed apart and joined into one stream: every split of the rows,
// from one strip to more threads than rows, must decode to the same pixels.
TEST(PngEncode, AnySplitIntoStripsDecodesToTheSamePixels) {
    const struct {
        const char* name;
        RgbImage image;
    } pictures[] = {
        {"game frame", test::MakeGameFrame(1080, 2400)},
        {"noise", Noise(700, 300)},
        {"one row", test::MakeGameFrame(977, 1)},
        {"five rows", Noise(64, 5)},
    };
    for (auto& p : pictures) {
        for (int threads : {1, 2, 3, 4, 7, 16}) {
            SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(threads) + " threads");
            PngEncodeOptions o;
            o.threads = threads;
            ExpectRoundTrip(p.image, EncodePng(p.image, o));
        }
    }
}

// libpng tolerates some things other readers do not: interlacing, odd chunk
// order, bytes after IEND, a bad CRC on a chunk it skips. Walk the chunks and
// hold the file to the plain layout.
TEST(PngEncode, FileIsSignatureIhdrIdatsIendAndNothingElse) {
    const RgbImage img = Noise(1024, 1024);
    const std::vector<std::uint8_t> file = EncodePng(img);
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GE(file.size(), 8u);
    ASSERT_EQ(std::memcmp(file.data(), signature, 8), 0);

    std::vector<std::string> types;
    std::size_t at = 8, idatChunks = 0;
    while (at + 12 <= file.size()) {
        const std::uint32_t len = U32At(file, at);
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        ASSERT_LE(at + 12 + len, file.size()) << type << " chunk runs past the end";
        EXPECT_EQ(U32At(file, at + 8 + len), ReferenceCrc(&file[at + 4], 4 + len)) << type << " CRC";
        if (type == "IHDR") {
            ASSERT_EQ(len, 13u);
            EXPECT_EQ(U32At(file, at + 8), 1024u);
            EXPECT_EQ(U32At(file, at + 12), 1024u);
            EXPECT_EQ(file[at + 16], 8) << "bit depth";
            EXPECT_EQ(file[at + 17], 2) << "colour type";
            EXPECT_EQ(file[at + 18], 0) << "compression method";
            EXPECT_EQ(file[at + 19], 0) << "filter method";
            EXPECT_EQ(file[at + 20], 0) << "interlace";
        }
        if (type == "IDAT") {
            ++idatChunks;
            EXPECT_GT(len, 0u);
            EXPECT_LE(len, 1u << 20) << "IDAT chunks should stay a moderate size";
        }
        if (types.empty() || types.back() != type) types.push_back(type);
        at += 12 + len;
    }
    EXPECT_EQ(at, file.size()) << "bytes after the last chunk";
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_GT(idatChunks, 1u) << "3 MB of noise should need several chunks";
    ExpectRoundTrip(img, file);
}

// Captures may come from worker threads; each must get its own compressor.
TEST(PngEncode, ConcurrentEncodesStayIndependent) {
    const RgbImage a = test::MakeGameFrame(640, 480), b = Noise(500, 300);
    std::vector<std::vector<std::uint8_t>> out(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < out.size(); ++i)
        threads.emplace_back([&, i] {
            PngEncodeOptions o;
            o.compressionLevel = int(i % 3);
            for (int n = 0; n < 4; ++n) out[i] = EncodePng(i % 2 ? b : a, o);
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        ExpectRoundTrip(i % 2 ? b : a, out[i]);
    }
}

// --- bad input: a clear message, never a crash --------------------------------

struct BadImage {
    const char* name;
    int width, height;
    std::size_t bytes;
    std::vector<const char*> mustMention;
};

class PngBadImage : public ::testing::TestWithParam<BadImage> {};

TEST_P(PngBadImage, ThrowsInvalidArgumentWithAClearMessage) {
    const BadImage& c = GetParam();
    RgbImage img;
    img.width = c.width;
    img.height = c.height;
    img.pixels.assign(c.bytes, 0x55);
    try {
        EncodePng(img);
        FAIL() << "encoded a bad image";
    } catch (const std::invalid_argument& e) {
        const std::string msg = e.what();
        for (const char* part : c.mustMention)
            EXPECT_NE(msg.find(part), std::string::npos) << "message: " << msg << "\nlacks: " << part;
    }
}

const std::string kIntMax = std::to_string(INT_MAX);

INSTANTIATE_TEST_SUITE_P(
    Sizes, PngBadImage,
    ::testing::Values(BadImage{"ZeroWidth", 0, 5, 0, {"0x5", "not positive"}},
                      BadImage{"ZeroHeight", 5, 0, 0, {"5x0", "not positive"}},
                      BadImage{"NegativeWidth", -3, 5, 45, {"-3x5", "not positive"}},
                      BadImage{"NegativeHeight", 3, -5, 45, {"3x-5", "not positive"}},
                      BadImage{"MostNegative", INT_MIN, INT_MIN, 0, {"not positive"}},
                      BadImage{"EmptyPixels", 4, 4, 0, {"4x4", "48", "got 0"}},
                      BadImage{"OneByteShort", 4, 4, 47, {"48", "got 47"}},
                      BadImage{"OneByteOver", 4, 4, 49, {"48", "got 49"}},
                      BadImage{"RgbaSizedBuffer", 4, 4, 64, {"48", "got 64"}},
                      // Sizes whose byte count overflows 32 bits, with almost no pixels behind them.
                      BadImage{"HugeSquare", INT_MAX, INT_MAX, 3, {"got 3"}},
                      BadImage{"HugeWide", INT_MAX, 1, 3, {"got 3"}},
                      BadImage{"OverflowsTo32BitZero", 65536, 65536 / 3 + 1, 0, {"got 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadOptions {
    const char* name;
    PngEncodeOptions options;
    const char* mustMention;
};

class PngBadOptions : public ::testing::TestWithParam<BadOptions> {};

TEST_P(PngBadOptions, ThrowsInvalidArgumentWithAClearMessage) {
    const BadOptions& c = GetParam();
    const RgbImage img = test::MakeGameFrame(4, 4);
    try {
        EncodePng(img, c.options);
        FAIL() << "accepted bad options";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.mustMention), std::string::npos) << "message: " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Options, PngBadOptions,
                         ::testing::Values(BadOptions{"LevelBelowZero", {-1, PngRowFilter::Up}, "level -1"},
                                           BadOptions{"LevelAboveTwelve", {13, PngRowFilter::Up}, "level 13"},
                                           BadOptions{"UnknownFilter", {1, PngRowFilter(7)}, "filter 7"},
                                           BadOptions{"UnknownDeflater", {1, PngRowFilter::Sub, PngDeflater(9)}, "deflater 9"},
                                           BadOptions{"NegativeThreads", {1, PngRowFilter::Sub, PngDeflater::Strips, -1}, "-1 threads"},
                                           BadOptions{"TooManyThreads", {1, PngRowFilter::Sub, PngDeflater::Strips, 65}, "65 threads"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tw

#include "app/Harness.h"

namespace tw {
namespace {

TEST(HeadlessCapture, EncodesTheScreenAsAPngOfItsSize) {
    Harness h;
    h.Load("DemoScene");
    h.Frames(1);
    RgbImage img = h.runtime().capture().ReadScreen();
    ASSERT_EQ(img.width, 1080);
    ASSERT_EQ(img.height, 1920);
    std::vector<std::uint8_t> png = h.runtime().capture().EncodePNG(img);
    ASSERT_GT(png.size(), 24u);
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
    // IHDR's width and height, big-endian, right after the signature and chunk header.
    EXPECT_EQ((png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19], 1080);
    EXPECT_EQ((png[20] << 24) | (png[21] << 16) | (png[22] << 8) | png[23], 1920);
}

} // namespace
} // namespace tw
