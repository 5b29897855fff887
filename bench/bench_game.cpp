// A whole timed game, headless: load the play scene, a pattern of touches, and
// frames until the game-over popup appears.
#include <benchmark/benchmark.h>

#include "WholeGame.h"
#include "app/Harness.h"

namespace tw {
namespace {

using bench::PlayOneGame;

// Game seconds played per second of the benchmark's time: how many times faster than
// real time the game runs (set on a benchmark whose every iteration plays `frames`).
void CountRealTime(benchmark::State& state, int frames) {
    const double gameSeconds = double(frames) / double(HarnessOptions{}.framesPerSecond);
    state.counters["x_realtime"] = benchmark::Counter(gameSeconds * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

// Baseline: as many frames of the demo scene.
void BM_Baseline_DemoSceneFrames(benchmark::State& state) {
    Harness h;
    int frames = PlayOneGame(h);
    h.Load("DemoScene");
    for (auto _ : state) h.Frames(frames);
    state.counters["frames"] = frames;
    CountRealTime(state, frames);
}
BENCHMARK(BM_Baseline_DemoSceneFrames)->Unit(benchmark::kMillisecond);

void BM_WholeGameHeadless(benchmark::State& state) {
    Harness h;
    int frames = 0;
    for (auto _ : state) frames = PlayOneGame(h);
    state.counters["frames"] = frames;
    state.counters["games/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    CountRealTime(state, frames);
}
BENCHMARK(BM_WholeGameHeadless)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw
