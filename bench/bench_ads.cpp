// The house ads' cost on the main thread: a frame of the play scene with the rewarded
// video on screen (its animated drawing, progress bar and texts, laid out and drawn over
// the scene) against the same frame without it. SDL's offscreen driver gives a real GLES 3
// context with no display; the GPU's work is waited for outside the timing.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <filesystem>

#include "OffscreenWindow.h"
#include "app/WindowApp.h"
#include "backends/sdl/GlRenderer.h"
#include "engine/core/Runtime.h"

namespace tw {
namespace {

void PlaySceneFrames(benchmark::State& state, bool withVideo) {
    WindowOptions o = bench::OffscreenWindow(540, 960, "twirlaxy-bench-ads");
    o.scene = "PlayerScene";
    WindowGame game(o);
    RewardedVideoService& rewarded = game.runtime().rewardedAds();
    // A video that ran to its end starts again, so every timed frame has one on screen.
    auto keepShowing = [&] {
        if (withVideo && rewarded.IsReady()) rewarded.Show("rewardedVideo", {});
    };
    for (int i = 0; i < 30; ++i) game.Frame(1.0f / 60, {});  // the ad manager has started
    keepShowing();
    for (int i = 0; i < 30; ++i) game.Frame(1.0f / 60, {});
    glFinish();
    for (auto _ : state) {
        game.Frame(1.0f / 60, {});
        state.PauseTiming();
        glFinish();
        keepShowing();
        state.ResumeTiming();
    }
    state.counters["uiQuads"] = game.renderer().stats().uiQuads;
    state.counters["uiBatches"] = game.renderer().stats().uiBatches;
}

void BM_Baseline_PlaySceneFrame_Cpu(benchmark::State& state) { PlaySceneFrames(state, false); }
BENCHMARK(BM_Baseline_PlaySceneFrame_Cpu)->Unit(benchmark::kMicrosecond);

void BM_PlaySceneFrame_HouseVideo_Cpu(benchmark::State& state) { PlaySceneFrames(state, true); }
BENCHMARK(BM_PlaySceneFrame_HouseVideo_Cpu)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tw
