// A screenshot as the game takes one, in a 1080 x 2400 offscreen window: the frame read
// back, encoded as PNG and written to its file (a temporary file, flushed to the disk and
// renamed), against libpng's default encode of the same frame in the same run. The
// budget is one 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <filesystem>

#include "LibpngBaseline.h"
#include "app/WindowApp.h"
#include "engine/core/Runtime.h"
#include "platform/Files.h"

namespace tw {
namespace {

WindowGame& Game() {
    static std::unique_ptr<WindowGame> game = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        WindowOptions o;
        o.width = 1080;
        o.height = 2400;
        o.hidden = true;
        o.echoLog = false;
        o.scene = "PlayerScene";
        o.dataDir = (std::filesystem::temp_directory_path() / "twirlaxy-bench-capture").string();
        auto g = std::make_unique<WindowGame>(o);
        for (int i = 0; i < 30; ++i) g->Frame(1.0f / 60, {});
        glFinish();
        return g;
    }();
    return *game;
}

void BM_Baseline_LibpngDefaultEncode(benchmark::State& state) {
    const RgbImage frame = Game().runtime().capture().ReadScreen();
    size_t bytes = 0;
    for (auto _ : state) bytes = bench::EncodeWithLibpngDefaults(frame).size();
    state.counters["bytes"] = double(bytes);
    state.SetLabel(std::to_string(frame.width) + "x" + std::to_string(frame.height));
}
BENCHMARK(BM_Baseline_LibpngDefaultEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureEncodeWrite(benchmark::State& state) {
    Runtime& rt = Game().runtime();
    const std::string file = (std::filesystem::temp_directory_path() / "twirlaxy-bench-capture.png").string();
    size_t bytes = 0;
    for (auto _ : state) {
        RgbImage image = rt.capture().ReadScreen();
        auto png = rt.capture().EncodePNG(image);
        bytes = png.size();
        if (!WriteFileReplacing(file, png).empty()) state.SkipWithError("the write failed");
    }
    state.counters["bytes"] = double(bytes);
    std::filesystem::remove(file);
}
BENCHMARK(BM_CaptureEncodeWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read-back alone, to tell its share of a capture.
void BM_CaptureReadBackOnly(benchmark::State& state) {
    Runtime& rt = Game().runtime();
    for (auto _ : state) benchmark::DoNotOptimize(rt.capture().ReadScreen());
}
BENCHMARK(BM_CaptureReadBackOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace tw
