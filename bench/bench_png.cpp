// Encoding a screenshot of a 1080x2400 frame: libpng at its defaults against
// our encoder (cheap row filter + libdeflate at a low level), and a few
// filter/level variants of ours to back the chosen defaults. Every run reports
// speed_x_libpng and size_x_libpng against the baseline of the same frame kind.
#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/image/PngEncoder.h"
#include "platform/Engine.h"

namespace tw {
namespace {

// A frame like the game draws: a smooth sky gradient with a soft vignette,
// shaded discs (the spinner and buttons), a textured floor band along the
// bottom and a scatter of sparkles. With grain=true every pixel also gets a
// few levels of noise, the worst case for filtering and compression.
RgbImage MakeFrame(int width, int height, bool grain = false) {
    RgbImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    struct Disc {
        float cx, cy, r;  // in widths, so the layout scales with the frame
        std::uint8_t rgb[3];
    };
    const Disc discs[] = {
        {0.50f, 0.90f, 0.30f, {230, 180, 40}},
        {0.20f, 1.70f, 0.08f, {40, 200, 120}},
        {0.80f, 1.70f, 0.08f, {220, 60, 90}},
        {0.50f, 0.16f, 0.05f, {250, 250, 250}},
    };
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const int floorTop = height - height / 4;
    for (int y = 0; y < height; ++y) {
        const float t = height > 1 ? float(y) / float(height - 1) : 0.f;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            const float u = width > 1 ? float(x) / float(width - 1) - 0.5f : 0.f;
            const float vignette = 1.f - 0.6f * u * u;
            float rgb[3] = {(20 + 120 * t) * vignette, (10 + 40 * t) * vignette, (70 - 40 * t) * vignette};
            if (y >= floorTop) {  // wood-like floor: streaks plus fine noise
                const float streak = 12.f * std::sin(float(y) * 0.35f + std::sin(float(x) * 0.02f) * 3.f);
                const float fine = float(int(next() >> 28) - 8);
                rgb[0] = 120 + streak + fine, rgb[1] = 80 + streak + fine, rgb[2] = 50 + streak * 0.5f + fine;
            }
            for (const Disc& d : discs) {
                const float dx = float(x) - d.cx * float(width), dy = float(y) - d.cy * float(width);
                const float dist = std::sqrt(dx * dx + dy * dy), r = d.r * float(width);
                if (dist <= r) {
                    const float shade = 1.f - 0.5f * dist / r;
                    for (int c = 0; c < 3; ++c) rgb[c] = float(d.rgb[c]) * shade;
                }
            }
            const int noise = grain ? int(next() >> 29) - 4 : 0;  // -4..3
            for (int c = 0; c < 3; ++c) {
                const int v = int(rgb[c]) + noise;
                p[c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    const std::size_t sparkles = img.pixels.size() / 3 / 1000;
    for (std::size_t i = 0; i < sparkles; ++i) {
        std::uint8_t* p = &img.pixels[(next() % (img.pixels.size() / 3)) * 3];
        p[0] = p[1] = p[2] = 255;
    }
    return img;
}

// Frame kinds, the first benchmark argument everywhere.
enum FrameKind { kGameFrame = 0, kGrainyFrame = 1 };

const RgbImage& Frame(std::int64_t kind) {
    static const RgbImage game = MakeFrame(1080, 2400);
    static const RgbImage grainy = MakeFrame(1080, 2400, true);
    return kind == kGrainyFrame ? grainy : game;
}

const char* FrameName(std::int64_t kind) { return kind == kGrainyFrame ? "grainy frame" : "game frame"; }

// libpng exactly as most code uses it: default compression level and filter
// heuristics, written into memory through a write callback.
std::vector<std::uint8_t> EncodeWithLibpngDefaults(const RgbImage& img) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("libpng: out of memory");
    }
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
    const std::size_t stride = static_cast<std::size_t>(img.width) * 3;
    for (int y = 0; y < img.height; ++y) png_write_row(png, img.pixels.data() + stride * y);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The baseline's figures from this run, per frame kind, so every variant can
// report itself as a ratio against it.
struct Baseline {
    double secondsPerFrame = 0;
    double bytes = 0;
};
Baseline gBaseline[2];

const Baseline& BaselineFor(std::int64_t kind) {
    Baseline& b = gBaseline[kind];
    if (b.secondsPerFrame == 0) {
        // Only reached when the baseline was filtered out of the run.
        constexpr int kRuns = 3;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRuns; ++i) b.bytes = double(EncodeWithLibpngDefaults(Frame(kind)).size());
        b.secondsPerFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRuns;
    }
    return b;
}

template <class Encode>
void RunEncode(benchmark::State& state, Encode encode, bool isBaseline, const std::string& detail = {}) {
    const std::int64_t kind = state.range(0);
    const RgbImage& frame = Frame(kind);
    std::size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<std::uint8_t> png = encode(frame);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
        benchmark::ClobberMemory();
    }
    const double perFrame =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
    if (isBaseline) gBaseline[kind] = {perFrame, double(bytes)};
    const Baseline& base = BaselineFor(kind);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.pixels.size()));
    state.counters["ms_per_frame"] = perFrame * 1e3;
    state.counters["png_KiB"] = double(bytes) / 1024;
    state.counters["speed_x_libpng"] = base.secondsPerFrame / perFrame;
    state.counters["size_x_libpng"] = double(bytes) / base.bytes;
    state.SetLabel(detail.empty() ? FrameName(kind) : std::string(FrameName(kind)) + ", " + detail);
}

void BM_Baseline_LibpngDefault(benchmark::State& state) { RunEncode(state, EncodeWithLibpngDefaults, true); }
BENCHMARK(BM_Baseline_LibpngDefault)
    ->ArgName("frame")
    ->Arg(kGameFrame)
    ->Arg(kGrainyFrame)
    ->MinTime(1.5)  // a few iterations of a slow encoder, for a steadier baseline
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PngEncoder(benchmark::State& state) {
    RunEncode(state, [](const RgbImage& img) { return EncodePng(img); }, false);
}
BENCHMARK(BM_PngEncoder)
    ->ArgName("frame")
    ->Arg(kGameFrame)
    ->Arg(kGrainyFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Args: frame kind, filter (0 None, 1 Sub, 2 Up), libdeflate level.
void BM_PngEncoder_Variant(benchmark::State& state) {
    PngEncodeOptions o;
    o.filter = PngRowFilter(state.range(1));
    o.compressionLevel = int(state.range(2));
    const char* filter = o.filter == PngRowFilter::None ? "None" : o.filter == PngRowFilter::Sub ? "Sub" : "Up";
    RunEncode(
        state, [&](const RgbImage& img) { return EncodePng(img, o); }, false,
        std::string(filter) + " level " + std::to_string(o.compressionLevel));
}
BENCHMARK(BM_PngEncoder_Variant)
    ->ArgsProduct({{kGameFrame, kGrainyFrame}, {0, 1, 2}, {1, 2, 3, 6}})
    ->ArgNames({"frame", "filter", "level"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace tw
