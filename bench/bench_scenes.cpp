// Opening the shop's scenes against opening the play scene: the load with its creation
// callbacks and the first frame, headless and in the window (where a catalogue's first
// frame also renders its item pictures).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <filesystem>

#include "app/Harness.h"
#include "app/WindowApp.h"
#include "backends/sdl/GlRenderer.h"
#include "engine/core/Runtime.h"

namespace tw {
namespace {

constexpr const char* kOpened[] = {"PlayerScene", "ShopScene", "FidgetSelectionScene", "EffectSelectionScene"};

// Headless: a load (every object, every Awake) and the frame after it.
void BM_OpenSceneHeadless(benchmark::State& state) {
    const char* scene = kOpened[state.range(0)];
    Harness h;
    h.Load("HomeScene");
    h.Frames(2);
    for (auto _ : state) {
        h.Load(scene);
        h.Frames(1);
    }
    state.SetLabel(state.range(0) == 0 ? std::string("baseline ") + scene : scene);
}
BENCHMARK(BM_OpenSceneHeadless)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The window at the phone's full size: the load and its first frame drawn and finished on
// the GPU. Cold (second argument 0): the renderer forgets every picture before each open,
// so the open renders the pictures on screen itself, as it would with nothing rendered
// ahead. Warm (1): the pictures were rendered ahead, as the window does one a frame from
// its second frame on, so the open finds them ready.
void BM_OpenSceneWindow(benchmark::State& state) {
    const char* scene = kOpened[state.range(0)];
    const bool warm = state.range(1) == 1;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    WindowOptions o;
    o.width = 1080;
    o.height = 1920;
    o.hidden = true;
    o.echoLog = false;
    o.prewarmPictures = false;  // the benchmark decides
    o.dataDir = (std::filesystem::temp_directory_path() / "twirlaxy-bench-scenes").string();
    WindowGame game(o);
    for (int i = 0; i < 3; ++i) game.Frame(1.0f / 60, {});
    if (warm) game.renderer().PrewarmPictures(game.runtime(), 1000);
    glFinish();
    int pictures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!warm) game.renderer().ClearPictures();
        const int before = game.renderer().stats().picturesRendered;
        state.ResumeTiming();
        game.runtime().LoadSceneNow(scene);
        game.Frame(1.0f / 60, {});
        glFinish();
        pictures = game.renderer().stats().picturesRendered - before;
    }
    state.counters["pictures"] = pictures;
    state.SetLabel((state.range(0) == 0 ? std::string("baseline ") + scene : std::string(scene)) +
                   (warm ? " (pictures ready)" : " (pictures from cold)"));
}
BENCHMARK(BM_OpenSceneWindow)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw
