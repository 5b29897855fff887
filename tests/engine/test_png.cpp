// Screenshots must come out as PNG files that any reader opens to exactly the
// pixels that were on screen, and bad captures must fail with a message.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/image/PngEncoder.h"
#include "platform/Engine.h"
#include "support/Files.h"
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

// One colour everywhere: every filter but None leaves zeros.
RgbImage Flat(int width, int height) {
    RgbImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < img.pixels.size(); i += 3)
        img.pixels[i] = 40, img.pixels[i + 1] = 20, img.pixels[i + 2] = 90;
    return img;
}

// Gradients with translucent layers blended over them, as the UI draws its panels and
// glows: a diagonal sky, a soft radial glow whose alpha falls off with distance, and
// bands at a few fixed alphas.
RgbImage AlphaGradients(int width, int height) {
    RgbImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    const auto blend = [](float dst, float src, float alpha) { return src * alpha + dst * (1 - alpha); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float u = width > 1 ? float(x) / float(width - 1) : 0.f,
                        v = height > 1 ? float(y) / float(height - 1) : 0.f;
            float rgb[3] = {30 + 150 * u * v, 10 + 60 * v, 90 + 100 * (1 - u)};
            const float dx = u - 0.6f, dy = v - 0.3f;
            const float glow = std::max(0.f, 1.f - std::sqrt(dx * dx + dy * dy) * 2.5f);  // alpha 0..1
            const float bandAlpha = y % 40 < 12 ? 0.25f : y % 40 < 20 ? 0.6f : 0.f;
            const float glowColour[3] = {220, 180, 255}, bandColour[3] = {250, 250, 250};
            for (int c = 0; c < 3; ++c) {
                rgb[c] = blend(rgb[c], glowColour[c], glow * glow);
                rgb[c] = blend(rgb[c], bandColour[c], bandAlpha * u);
            }
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(std::clamp(rgb[c], 0.f, 255.f)));
        }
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
    {"Column1x9", GameFrame, 1, 9},  // Sub has no left neighbour anywhere
    {"Odd3x5", GameFrame, 3, 5},
    {"OddWide1081x7", GameFrame, 1081, 7},
    {"GameFrame1080x2400", GameFrame, 1080, 2400},
    {"Noise1024x1024", Noise, 1024, 1024},  // several IDAT chunks
    {"Flat200x150", Flat, 200, 150},
    {"AlphaGradients333x197", AlphaGradients, 333, 197},
};

const PngRowFilter kFilters[] = {PngRowFilter::None, PngRowFilter::Sub, PngRowFilter::Up, PngRowFilter::Paeth,
                                 PngRowFilter::PerRow};

const char* FilterName(PngRowFilter f) {
    switch (f) {
    case PngRowFilter::None: return "None";
    case PngRowFilter::Sub: return "Sub";
    case PngRowFilter::Up: return "Up";
    case PngRowFilter::Paeth: return "Paeth";
    case PngRowFilter::PerRow: return "PerRow";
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
                             return std::string(std::get<0>(info.param).name) + "_" + FilterName(std::get<1>(info.param));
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

// --- the zlib stream inside, read with zlib itself ----------------------------------

// The IDAT chunks' data joined: the file's one zlib stream.
std::vector<std::uint8_t> ZlibStreamOf(const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> stream;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t len = U32At(file, at);
        if (at + 12 + len > file.size()) break;
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) stream.insert(stream.end(), &file[at + 8], &file[at + 8 + len]);
        at += 12 + len;
    }
    return stream;
}

struct Inflated {
    int status = Z_OK;  // Z_STREAM_END when the stream ended, its Adler-32 checked
    std::size_t bytesAfterEnd = 0;
    std::vector<std::uint8_t> scanlines;  // each row's filter type byte, then its bytes
    int emptyBlocks = 0;                  // blocks that hold nothing: the joins between segments
};

// Inflates block by block (Z_BLOCK stops after each one), counting the blocks that add
// no bytes: the encoder writes one empty stored block at the end of every segment but
// the last, and libdeflate writes none of its own.
Inflated InflateScanlines(const std::vector<std::uint8_t>& file, std::size_t expected) {
    Inflated r;
    const std::vector<std::uint8_t> stream = ZlibStreamOf(file);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return r;
    r.scanlines.resize(expected + 1);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = r.scanlines.data();
    z.avail_out = static_cast<uInt>(r.scanlines.size());
    bool afterBlock = false;
    uLong outAtLastBoundary = 0;
    for (;;) {
        r.status = inflate(&z, Z_BLOCK);
        if (r.status != Z_OK) break;
        if (z.data_type & 128) {  // just after a block, or after the zlib header
            if (afterBlock && z.total_out == outAtLastBoundary) ++r.emptyBlocks;
            afterBlock = true;
            outAtLastBoundary = z.total_out;
        }
    }
    r.bytesAfterEnd = z.avail_in;
    r.scanlines.resize(z.total_out);
    inflateEnd(&z);
    return r;
}

// Decodes with libpng and, independently, inflates with zlib: the stream must be one
// whole zlib stream of exactly the image's scanlines, made of `segments` segments.
void ExpectOneStreamOfSegments(const RgbImage& img, const std::vector<std::uint8_t>& file, int segments) {
    ExpectRoundTrip(img, file);
    const std::size_t scanlineBytes = (std::size_t(img.width) * 3 + 1) * std::size_t(img.height);
    const Inflated r = InflateScanlines(file, scanlineBytes);
    EXPECT_EQ(r.status, Z_STREAM_END) << "zlib: " << r.status
                                      << " (a final block too early, a bad Adler-32, or a torn join)";
    EXPECT_EQ(r.bytesAfterEnd, 0u);
    EXPECT_EQ(r.scanlines.size(), scanlineBytes);
    EXPECT_EQ(r.emptyBlocks, segments - 1) << "segment joins";
}

// Every count of segments, from one to more than there are rows, on pictures of every
// kind, on the calling thread and on the shared pool: one valid stream each time, with
// as many segments as asked for (at most one a row), and the same bytes either way.
TEST(PngSegments, EveryCountMakesOneValidStream) {
    const struct {
        const char* name;
        RgbImage image;
    } pictures[] = {
        {"game frame 301x203", test::MakeGameFrame(301, 203)},
        {"grainy frame 160x90", test::MakeGameFrame(160, 90, true)},
        {"noise 257x61", Noise(257, 61)},
        {"flat 64x64", Flat(64, 64)},
        {"alpha gradients 333x97", AlphaGradients(333, 97)},
        {"pixel 1x1", test::MakeGameFrame(1, 1)},
        {"column 1x9", test::MakeGameFrame(1, 9)},
        {"one row 977x1", test::MakeGameFrame(977, 1)},
    };
    for (const auto& p : pictures) {
        const int rows = p.image.height;
        for (int segments : {1, 2, 3, 7, 64, rows, rows + 1, kPngMaxSegments}) {
            std::vector<std::uint8_t> first;
            for (int threads : {1, 0, 3}) {
                SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(segments) + " segments, " +
                             std::to_string(threads) + " threads");
                PngEncodeOptions o;
                o.segments = segments;
                o.threads = threads;
                const std::vector<std::uint8_t> file = EncodePng(p.image, o);
                ExpectOneStreamOfSegments(p.image, file, std::min(segments, rows));
                if (first.empty()) first = file;
                EXPECT_TRUE(file == first) << "the file changed with the number of threads";
            }
        }
    }
}

// A full-size frame with the segments picked from its size: the same file on one thread,
// two, and the whole pool, and as many segments as its size calls for.
TEST(PngSegments, AFullFrameIsTheSameFileOnAnyNumberOfThreads) {
    const RgbImage frame = test::MakeGameFrame(1080, 2400);
    const int segments = int(((1080 * 3 + 1) * std::size_t(2400) + kPngSegmentBytes - 1) / kPngSegmentBytes);
    std::vector<std::uint8_t> first;
    for (int threads : {1, 2, 0}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        PngEncodeOptions o;
        o.threads = threads;
        const std::vector<std::uint8_t> file = EncodePng(frame, o);
        ExpectOneStreamOfSegments(frame, file, segments);
        if (first.empty()) first = file;
        EXPECT_TRUE(file == first) << "the file changed with the number of threads";
    }
}

// The per-row choice, seen in the filter type bytes. Three bands of rows, each made so
// that one filter predicts its rows best: random columns repeated down the rows (Up;
// Paeth predicts them as well, and the tie goes to Up); rows of one colour each below
// rows of noise (Sub: only the first pixel is left, while Up and Paeth look at the noise
// above); and rows whose left half repeats the columns above and whose right half is one
// colour a row (only Paeth predicts both halves). The first row of a band follows
// another band and is not checked, nor are the rows of noise.
TEST(PngEncode, PerRowPicksTheFilterThatPredictsEachRow) {
    constexpr int kWidth = 96, kBand = 12;
    RgbImage img;
    img.width = kWidth;
    img.height = 3 * kBand;
    img.pixels.resize(std::size_t(kWidth) * img.height * 3);
    std::uint64_t seed = 0x1234567;
    const auto next = [&] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return static_cast<std::uint8_t>(seed >> 24);
    };
    std::vector<std::uint8_t> columns(kWidth * 3);
    for (auto& c : columns) c = next();
    const auto isNoiseRow = [&](int y) { return y >= kBand && y < 2 * kBand && (y - kBand) % 2 == 0; };
    for (int y = 0; y < img.height; ++y) {
        std::uint8_t* row = &img.pixels[std::size_t(y) * kWidth * 3];
        const std::uint8_t colour[3] = {next(), next(), next()};
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                const bool columnsHere = y < kBand || (y >= 2 * kBand && x < kWidth / 2);
                row[x * 3 + c] = isNoiseRow(y) ? next() : columnsHere ? columns[x * 3 + c] : colour[c];
            }
    }
    const std::vector<std::uint8_t> file = EncodePng(img);
    ExpectRoundTrip(img, file);
    const std::size_t stride = kWidth * 3 + 1;
    const Inflated r = InflateScanlines(file, stride * img.height);
    ASSERT_EQ(r.scanlines.size(), stride * img.height);
    const struct {
        const char* band;
        int first;
        std::uint8_t filter;
    } bands[] = {{"repeated columns", 1, 2},
                 {"one colour below noise", kBand + 1, 1},
                 {"columns left, colour right", 2 * kBand + 1, 4}};
    for (const auto& b : bands)
        for (int y = b.first; y < b.first + kBand - 1; ++y)
            if (!isNoiseRow(y)) {
                EXPECT_EQ(int(r.scanlines[std::size_t(y) * stride]), int(b.filter)) << b.band << ", row " << y;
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

INSTANTIATE_TEST_SUITE_P(Sizes, PngBadImage,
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

INSTANTIATE_TEST_SUITE_P(
    Options, PngBadOptions,
    ::testing::Values(BadOptions{"LevelBelowZero", {-1, PngRowFilter::Up}, "level -1"},
                      BadOptions{"LevelAboveTwelve", {13, PngRowFilter::Up}, "level 13"},
                      BadOptions{"UnknownFilter", {1, PngRowFilter(7)}, "filter 7"},
                      BadOptions{"UnknownDeflater", {1, PngRowFilter::Sub, PngDeflater(9)}, "deflater 9"},
                      BadOptions{"NegativeThreads", {1, PngRowFilter::Sub, PngDeflater::Strips, -1}, "-1 threads"},
                      BadOptions{"TooManyThreads", {1, PngRowFilter::Sub, PngDeflater::Strips, 65}, "65 threads"},
                      BadOptions{"NegativeSegments", {1, PngRowFilter::Sub, PngDeflater::Strips, 0, -1}, "-1 segments"},
                      BadOptions{"TooManySegments",
                                 {1, PngRowFilter::Sub, PngDeflater::Strips, 0, kPngMaxSegments + 1},
                                 "1025 segments is outside 0..1024"},
                      BadOptions{"AverageFilterIsNotOffered", {1, PngRowFilter(3)}, "filter 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Writing the file: a path that cannot be written is named in the error; a good one
// (its folder made on the way) holds the same PNG that EncodePng gives.
TEST(PngWriteFile, WritesTheEncodedFileOrNamesThePathItCannotWrite) {
    const auto dir = std::filesystem::temp_directory_path() / ("tw-png-write-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const RgbImage img = AlphaGradients(40, 30);

    const auto good = dir / "new folder" / "shot.png";
    WritePngFile(good, img);
    const std::string bytes = test::ReadAll(good);
    EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin(), bytes.end()) == EncodePng(img));

    test::WriteAll(dir / "a file", "not a folder");
    const auto bad = dir / "a file" / "shot.png";
    try {
        WritePngFile(bad, img);
        ADD_FAILURE() << "wrote under a regular file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot write " + bad.string()), std::string::npos) << e.what();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tw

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

}  // namespace
}  // namespace tw
