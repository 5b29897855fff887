// A screenshot as the game takes one, in a 1080 x 2400 offscreen window on the play
// scene: the frame read back, encoded as PNG and written to its file (a temporary file,
// flushed to the disk and renamed), against the same capture with libpng's default
// encode, in the same run. The budget is one 60 Hz frame (16.7 ms).
//
// The baselines run first and leave their medians behind, so each of ours reports
//   x_libpng       libpng's time over ours (higher is faster),
//   size_x_libpng  our file's size over libpng's,
//   x_budget60Hz   our time over 16.7 ms (the whole capture only).
// The read-back (the renderer's, kept buffer and banded conversion), the GL read inside
// it and the write run on their own to show their shares.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "LibpngBaseline.h"
#include "OffscreenWindow.h"
#include "app/WindowApp.h"
#include "engine/core/Runtime.h"
#include "platform/Files.h"

namespace tw {
namespace {

constexpr double kFrameBudgetSeconds = 1.0 / 60;

WindowGame& Game() {
    static std::unique_ptr<WindowGame> game = [] {
        WindowOptions o = bench::OffscreenWindow(1080, 2400, "twirlaxy-bench-capture");
        o.scene = "PlayerScene";
        auto g = std::make_unique<WindowGame>(o);
        for (int i = 0; i < 30; ++i) g->Frame(1.0f / 60, {});
        glFinish();
        return g;
    }();
    return *game;
}

std::string CaptureFile() { return (std::filesystem::temp_directory_path() / "twirlaxy-bench-capture.png").string(); }

// Times each iteration, so a run can report its median iteration (steadier than the
// mean on a shared machine) to the ratios of the runs after it.
class IterationTimes {
public:
    void Start() { start_ = std::chrono::steady_clock::now(); }
    void Stop() {
        seconds_.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    }
    double Median() {
        if (seconds_.empty()) return 0;
        std::nth_element(seconds_.begin(), seconds_.begin() + seconds_.size() / 2, seconds_.end());
        return seconds_[seconds_.size() / 2];
    }

private:
    std::chrono::steady_clock::time_point start_;
    std::vector<double> seconds_;
};

// libpng's figures from this run.
struct Baseline {
    double captureSeconds = 0;  // read back, encode, write
    double encodeSeconds = 0;
    double bytes = 0;
};
Baseline gLibpng;

void ReportAgainstLibpng(benchmark::State& state, double seconds, double baselineSeconds, double bytes) {
    state.counters["bytes"] = bytes;
    if (baselineSeconds > 0) state.counters["x_libpng"] = baselineSeconds / seconds;
    if (gLibpng.bytes > 0) state.counters["size_x_libpng"] = bytes / gLibpng.bytes;
}

void BM_Baseline_LibpngCapture(benchmark::State& state) {
    Runtime& rt = Game().runtime();
    const std::string file = CaptureFile();
    IterationTimes times;
    std::size_t bytes = 0;
    for (auto _ : state) {
        times.Start();
        const RgbImage image = rt.capture().ReadScreen();
        const auto png = bench::EncodeWithLibpngDefaults(image);
        if (std::string error; !WriteFileReplacing(file, png, error)) state.SkipWithError("the write failed");
        times.Stop();
        bytes = png.size();
    }
    gLibpng.captureSeconds = times.Median();
    gLibpng.bytes = double(bytes);
    state.counters["bytes"] = double(bytes);
    std::filesystem::remove(file);
}
BENCHMARK(BM_Baseline_LibpngCapture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Baseline_LibpngDefaultEncode(benchmark::State& state) {
    const RgbImage frame = Game().runtime().capture().ReadScreen();
    IterationTimes times;
    std::size_t bytes = 0;
    for (auto _ : state) {
        times.Start();
        bytes = bench::EncodeWithLibpngDefaults(frame).size();
        times.Stop();
    }
    gLibpng.encodeSeconds = times.Median();
    gLibpng.bytes = double(bytes);
    state.counters["bytes"] = double(bytes);
    state.SetLabel(std::to_string(frame.width) + "x" + std::to_string(frame.height));
}
BENCHMARK(BM_Baseline_LibpngDefaultEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The capture as the game takes one: ReadScreen, EncodePNG, WriteFileReplacing.
void BM_CaptureEncodeWrite(benchmark::State& state) {
    Runtime& rt = Game().runtime();
    const std::string file = CaptureFile();
    IterationTimes times, readBack, encode, write;
    std::size_t bytes = 0;
    for (auto _ : state) {
        times.Start();
        readBack.Start();
        const RgbImage image = rt.capture().ReadScreen();
        readBack.Stop();
        encode.Start();
        const auto png = rt.capture().EncodePNG(image);
        encode.Stop();
        write.Start();
        if (std::string error; !WriteFileReplacing(file, png, error)) state.SkipWithError("the write failed");
        write.Stop();
        times.Stop();
        bytes = png.size();
    }
    const double median = times.Median();
    ReportAgainstLibpng(state, median, gLibpng.captureSeconds, double(bytes));
    state.counters["x_budget60Hz"] = median / kFrameBudgetSeconds;
    // Each step's median within this same loop.
    state.counters["ms_readBack"] = readBack.Median() * 1e3;
    state.counters["ms_encode"] = encode.Median() * 1e3;
    state.counters["ms_write"] = write.Median() * 1e3;
    std::filesystem::remove(file);
}
BENCHMARK(BM_CaptureEncodeWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureEncodeOnly(benchmark::State& state) {
    Runtime& rt = Game().runtime();
    const RgbImage frame = rt.capture().ReadScreen();
    IterationTimes times;
    std::size_t bytes = 0;
    for (auto _ : state) {
        times.Start();
        bytes = rt.capture().EncodePNG(frame).size();
        times.Stop();
    }
    ReportAgainstLibpng(state, times.Median(), gLibpng.encodeSeconds, double(bytes));
}
BENCHMARK(BM_CaptureEncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read-back alone (ReadScreen: glReadPixels and the conversion to top-down RGB).
void BM_CaptureReadBackOnly(benchmark::State& state) {
    Runtime& rt = Game().runtime();
    for (auto _ : state) benchmark::DoNotOptimize(rt.capture().ReadScreen());
}
BENCHMARK(BM_CaptureReadBackOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Inside the read-back: glReadPixels of the default framebuffer as RGBA into a buffer
// that is already there, without the conversion.
void BM_CaptureGlReadPixelsOnly(benchmark::State& state) {
    Game();
    const GLint w = 1080, h = 2400;
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (auto _ : state) {
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        benchmark::DoNotOptimize(rgba.data());
    }
}
BENCHMARK(BM_CaptureGlReadPixelsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The write alone: our PNG of the frame through WriteFileReplacing (fsync included).
void BM_CaptureWriteOnly(benchmark::State& state) {
    Runtime& rt = Game().runtime();
    const auto png = rt.capture().EncodePNG(rt.capture().ReadScreen());
    const std::string file = CaptureFile();
    for (auto _ : state)
        if (std::string error; !WriteFileReplacing(file, png, error)) state.SkipWithError("the write failed");
    state.counters["bytes"] = double(png.size());
    std::filesystem::remove(file);
}
BENCHMARK(BM_CaptureWriteOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tw
