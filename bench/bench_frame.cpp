// The whole frame of the play scene at top spin on this machine's GPU (Mesa's llvmpipe
// software renderer here): update, drawing and the GPU's work, finished with glFinish,
// as a player's 540 x 960 window shows it. Each effect against the same frame without
// one; a frame must stay within 10% of the 16.7 ms of a 60 Hz display.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <string>

#include "TopSpinGame.h"
#include "backends/sdl/GlRenderer.h"

namespace tw {
namespace {

void TopSpinWholeFrames(benchmark::State& state, const std::string& effect, bool angled) {
    bench::TopSpinGame play(540, 960, effect, angled);
    for (auto _ : state) {
        play.Frame();
        glFinish();
        state.PauseTiming();
        play.Keep(state);
        state.ResumeTiming();
    }
    state.counters["particles"] = play.game().renderer().stats().particles;
    state.counters["meshDraws"] = play.game().renderer().stats().meshDraws;
}

void BM_Baseline_TopSpinWholeFrame_NoEffect(benchmark::State& state) { TopSpinWholeFrames(state, "none", false); }
BENCHMARK(BM_Baseline_TopSpinWholeFrame_NoEffect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_TopSpinWholeFrame(benchmark::State& state, const char* effect) { TopSpinWholeFrames(state, effect, false); }
BENCHMARK_CAPTURE(BM_TopSpinWholeFrame, effect1, "effect1")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_TopSpinWholeFrame, effect2, "effect2")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_TopSpinWholeFrame, effect3, "effect3")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_TopSpinWholeFrame, effect4, "effect4")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_TopSpinWholeFrame, effect5, "effect5")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_TopSpinWholeFrame, effect6, "effect6")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_TopSpinWholeFrame, effect7, "effect7")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_TopSpinWholeFrame, effect8, "effect8")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_TopSpinWholeFrame, effect9, "effect9")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_TopSpinWholeFrame_Angled(benchmark::State& state, const char* effect) {
    TopSpinWholeFrames(state, effect, true);
}
BENCHMARK_CAPTURE(BM_TopSpinWholeFrame_Angled, none, "none")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_TopSpinWholeFrame_Angled, effect5, "effect5")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace tw
