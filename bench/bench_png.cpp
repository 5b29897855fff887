// Encoding a screenshot of a 1080x2400 frame: libpng at its defaults against
// our encoder (a filter chosen per row, libdeflate's level 6 in segments on the
// worker pool), and variants of ours to back the chosen defaults: filters and
// levels, threads, and segment counts. Every run reports speed_x_libpng and
// size_x_libpng against the baseline of the same frame kind in the same run.
#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "LibpngBaseline.h"
#include "engine/image/PngEncoder.h"
#include "platform/Engine.h"
#include "support/GameFrame.h"

namespace tw {
namespace {

// Frame kinds, the first benchmark argument everywhere.
enum FrameKind { kGameFrame = 0, kGrainyFrame = 1 };

const RgbImage& Frame(std::int64_t kind) {
    static const RgbImage game = test::MakeGameFrame(1080, 2400);
    static const RgbImage grainy = test::MakeGameFrame(1080, 2400, true);
    return kind == kGrainyFrame ? grainy : game;
}

const char* FrameName(std::int64_t kind) { return kind == kGrainyFrame ? "grainy frame" : "game frame"; }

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
        for (int i = 0; i < kRuns; ++i) b.bytes = double(bench::EncodeWithLibpngDefaults(Frame(kind)).size());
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
    const double perFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                            double(state.iterations());
    if (isBaseline) gBaseline[kind] = {perFrame, double(bytes)};
    const Baseline& base = BaselineFor(kind);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.pixels.size()));
    state.counters["ms_per_frame"] = perFrame * 1e3;
    state.counters["png_KiB"] = double(bytes) / 1024;
    state.counters["speed_x_libpng"] = base.secondsPerFrame / perFrame;
    state.counters["size_x_libpng"] = double(bytes) / base.bytes;
    state.SetLabel(detail.empty() ? FrameName(kind) : std::string(FrameName(kind)) + ", " + detail);
}

void BM_Baseline_LibpngDefault(benchmark::State& state) { RunEncode(state, bench::EncodeWithLibpngDefaults, true); }
BENCHMARK(BM_Baseline_LibpngDefault)
    ->ArgName("frame")
    ->Arg(kGameFrame)
    ->Arg(kGrainyFrame)
    ->MinTime(1.5)  // a few iterations of a slow encoder, for a steadier baseline
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PngEncoder(benchmark::State& state) {
    RunEncode(
        state, [](const RgbImage& img) { return EncodePng(img); }, false);
}
BENCHMARK(BM_PngEncoder)->ArgName("frame")->Arg(kGameFrame)->Arg(kGrainyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// Args: frame kind, filter (0 None, 1 Sub, 2 Up, 4 Paeth, 128 PerRow), libdeflate level.
void BM_PngEncoder_Variant(benchmark::State& state) {
    PngEncodeOptions o;
    o.filter = PngRowFilter(state.range(1));
    o.compressionLevel = int(state.range(2));
    RunEncode(
        state, [&](const RgbImage& img) { return EncodePng(img, o); }, false,
        std::string(FilterName(o.filter)) + " level " + std::to_string(o.compressionLevel));
}
BENCHMARK(BM_PngEncoder_Variant)
    ->ArgsProduct({{kGameFrame, kGrainyFrame}, {0, 1, 2, 4, 128}, {4, 5, 6, 7}})
    ->ArgNames({"frame", "filter", "level"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Args: frame kind, threads in all (0: the whole shared pool). The file is the same
// whatever the count; only the time changes.
void BM_PngEncoder_Threads(benchmark::State& state) {
    PngEncodeOptions o;
    o.threads = int(state.range(1));
    RunEncode(
        state, [&](const RgbImage& img) { return EncodePng(img, o); }, false,
        o.threads == 0 ? "the shared pool" : std::to_string(o.threads) + " threads");
}
BENCHMARK(BM_PngEncoder_Threads)
    ->ArgsProduct({{kGameFrame, kGrainyFrame}, {1, 2, 4, 8, 0}})
    ->ArgNames({"frame", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Args: frame kind, segments (0: picked from the size, 30 for this frame). Each segment
// starts with an empty window: more of them share the work wider for a slightly bigger file.
void BM_PngEncoder_Segments(benchmark::State& state) {
    PngEncodeOptions o;
    o.segments = int(state.range(1));
    RunEncode(
        state, [&](const RgbImage& img) { return EncodePng(img, o); }, false,
        o.segments == 0 ? "segments by size" : std::to_string(o.segments) + " segments");
}
BENCHMARK(BM_PngEncoder_Segments)
    ->ArgsProduct({{kGameFrame, kGrainyFrame}, {1, 8, 16, 0, 64}})
    ->ArgNames({"frame", "segments"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tw
