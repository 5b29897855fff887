// A whole timed game, headless: load the play scene, a pattern of touches, and
// frames until the game-over popup appears.
#include <benchmark/benchmark.h>

#include "app/Harness.h"

namespace tw {
namespace {

// Runs one game; returns the frames it took.
int PlayOneGame(Harness& h) {
    h.Load("PlayerScene");
    int frames = 0;
    GameObject& popup = h.Object("Canvas/GameOverPopUp");
    while (!popup.activeSelf() && frames < 60 * 60) {
        // Four quick touches at the start, then one every three seconds, as a player would.
        if (frames < 4 || (frames % 180 == 0 && frames < 60 * 20)) {
            h.Tap({540, 1150});
        } else {
            h.Frames(1);
        }
        ++frames;
    }
    return frames;
}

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
