// The window backend: a frame's CPU time in the demo scene, capture and encode of
// a 1080 x 2400 frame, and a cold start to the first frame. SDL's offscreen
// driver gives a real GLES 3 context with no display.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <filesystem>

#include "LibpngBaseline.h"
#include "OffscreenWindow.h"
#include "TopSpinGame.h"
#include "app/Harness.h"
#include "app/WindowApp.h"
#include "backends/sdl/GlRenderer.h"
#include "backends/sdl/SdlHost.h"
#include "engine/core/Runtime.h"
#include "engine/image/PngEncoder.h"
#include "engine/render/Pictures.h"
#include "platform/UI.h"

namespace tw {
namespace {

WindowOptions Offscreen(int w, int h) { return bench::OffscreenWindow(w, h); }

// Baseline: the same scene's frame with no drawing at all.
void BM_Baseline_HeadlessFrame_Demo(benchmark::State& state) {
    Harness h;
    h.Load("DemoScene");
    h.Frames(30);
    for (auto _ : state) h.runtime().Frame(1.0f / 60, {});
}
BENCHMARK(BM_Baseline_HeadlessFrame_Demo);

// Update plus draw submission; the GPU's work is waited for outside the timing.
void BM_WindowFrame_Demo_Cpu(benchmark::State& state) {
    WindowGame game(Offscreen(540, 960));
    for (int i = 0; i < 30; ++i) game.Frame(1.0f / 60, {});
    glFinish();
    for (auto _ : state) {
        game.Frame(1.0f / 60, {});
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
    state.counters["meshDraws"] = game.renderer().stats().meshDraws;
    state.counters["particles"] = game.renderer().stats().particles;
    state.counters["uiQuads"] = game.renderer().stats().uiQuads;
}
BENCHMARK(BM_WindowFrame_Demo_Cpu)->Unit(benchmark::kMicrosecond);

// A scroll list of 500 rows, each a panel with a text, laid out and drawn every frame.
void BM_WindowFrame_ScrollList500_Cpu(benchmark::State& state) {
    WindowGame game(Offscreen(540, 960));
    Runtime& rt = game.runtime();
    World& w = rt.world();
    const auto& reg = rt.registry();
    auto add = [&](GameObject& o, const char* type) -> Component& { return w.AddComponent(o, *reg.Find(type)); };
    GameObject& canvas = *w.FindPath("Canvas");
    GameObject& list = w.CreateObject("List", &canvas);
    auto& lrt = static_cast<RectTransform&>(add(list, "RectTransform"));
    lrt.anchorMin = {0, 0};
    lrt.anchorMax = {1, 1};
    static_cast<Image&>(add(list, "Image")).color = {0.05f, 0.04f, 0.12f, 0.95f};
    auto& scroll = static_cast<ScrollList&>(add(list, "ScrollList"));
    GameObject& content = w.CreateObject("Content", &list);
    add(content, "RectTransform");
    scroll.content = &content;
    for (int i = 0; i < 500; ++i) {
        GameObject& row = w.CreateObject("Row" + std::to_string(i), &content);
        static_cast<RectTransform&>(add(row, "RectTransform")).sizeDelta = {0, 110};
        auto& img = static_cast<Image&>(add(row, "Image"));
        img.color = {0.2f, 0.18f, 0.4f, 1};
        img.cornerRadius = 24;
        GameObject& label = w.CreateObject("Label", &row);
        auto& trt = static_cast<RectTransform&>(add(label, "RectTransform"));
        trt.anchorMin = {0, 0};
        trt.anchorMax = {1, 1};
        auto& text = static_cast<Text&>(add(label, "Text"));
        text.text = std::to_string(i + 1) + ". Player " + std::to_string(i * 7919 % 1000) + " - " +
                    std::to_string(100000 - i * 37);
        text.fontSize = 44;
        text.align = TextAlign::Left;
    }
    w.Awaken(list);
    float y = 0;
    for (int i = 0; i < 30; ++i) game.Frame(1.0f / 60, {});
    glFinish();
    for (auto _ : state) {
        scroll.SetScroll(y += 37);  // keeps scrolling, as a drag would
        if (y > 50000) y = 0;
        game.Frame(1.0f / 60, {});
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
    state.counters["uiQuads"] = game.renderer().stats().uiQuads;
}
BENCHMARK(BM_WindowFrame_ScrollList500_Cpu)->Unit(benchmark::kMicrosecond);

// The play scene at top spin, with an effect (or none, the baseline) showing: the time
// the main thread spends on a frame, the GPU's work waited for outside the timing.
void TopSpinFrames(benchmark::State& state, const char* effect) {
    bench::TopSpinGame play(540, 960, effect, false);
    for (auto _ : state) {
        play.Frame();
        state.PauseTiming();
        glFinish();
        play.Keep(state);
        state.ResumeTiming();
    }
    state.counters["particles"] = play.game().renderer().stats().particles;
    state.counters["particleDraws"] = play.game().renderer().stats().particleDraws;
}

void BM_Baseline_TopSpinNoEffect_Cpu(benchmark::State& state) { TopSpinFrames(state, "none"); }
BENCHMARK(BM_Baseline_TopSpinNoEffect_Cpu)->Unit(benchmark::kMicrosecond);

void BM_TopSpinEffect_Cpu(benchmark::State& state, const char* effect) { TopSpinFrames(state, effect); }
// effect1 covers the most of the screen with its sprites at the top (a sphere, two rings
// and its arcs, about 70 particles); effect4 and effect8 keep the most alive (about 90).
BENCHMARK_CAPTURE(BM_TopSpinEffect_Cpu, heaviest_effect1, "effect1")->Unit(benchmark::kMicrosecond);

// The engine's own share of that frame, without the GL driver: the game's and the
// engine's update and what the renderer asks of the engine (what to draw, and the UI in
// drawing order), headless, on the same scene at the same top spin.
void BM_TopSpinEffect_EngineShare(benchmark::State& state, const char* effect) {
    HarnessOptions ho;
    ho.dataDir = (std::filesystem::temp_directory_path() / "twirlaxy-bench-engine-share").string();
    Harness h(ho);
    h.Prefs().SetString("effect-prefs", effect);
    h.Prefs().SetString("isAngleChange-prefs", "no");
    const Vec2 tap{540, 1150};
    auto spinUp = [&] {
        h.Load("PlayerScene");
        for (int i = 0; i < 12; ++i) {
            h.Tap(tap);
            h.Frames(9);
        }
        h.Frames(60);
    };
    spinUp();
    Runtime& rt = h.runtime();
    int frames = 0;
    size_t particles = 0;
    for (auto _ : state) {
        if (++frames % 60 == 0) h.Tap(tap);
        else rt.Frame(1.0f / 60, {});
        Drawables what = CollectDrawables(rt.world());
        auto order = rt.ui().DrawOrder(rt.world());
        benchmark::DoNotOptimize(order.data());
        particles = 0;
        for (ParticleSystem* ps : what.particleSystems) particles += ps->particles().size();
        if (frames >= 600) {  // a timed game lasts twenty seconds: start another
            state.PauseTiming();
            spinUp();
            frames = 0;
            state.ResumeTiming();
        }
    }
    state.counters["particles"] = double(particles);
}
BENCHMARK_CAPTURE(BM_TopSpinEffect_EngineShare, heaviest_effect1, "effect1")->Unit(benchmark::kMicrosecond);

// The shop's 21 pictures (12 spinners, 9 effects) rendered from cold, each stage built
// and warmed up and drawn into its texture, the GPU's work included; against one
// ordinary frame of the play scene, drawn and finished the same way.
WindowOptions PlaySceneWindow() {
    WindowOptions o = Offscreen(540, 960);
    o.scene = "PlayerScene";
    o.dataDir = (std::filesystem::temp_directory_path() / "twirlaxy-bench-pictures").string();
    return o;
}

void BM_Baseline_PlayerSceneFrame(benchmark::State& state) {
    WindowGame game(PlaySceneWindow());
    for (int i = 0; i < 30; ++i) game.Frame(1.0f / 60, {});
    glFinish();
    for (auto _ : state) {
        game.Frame(1.0f / 60, {});
        glFinish();
    }
}
BENCHMARK(BM_Baseline_PlayerSceneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pictures_All21FromCold(benchmark::State& state) {
    WindowGame game(PlaySceneWindow());
    game.Frame(1.0f / 60, {});
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i) names.push_back("Pictures/fidget" + std::to_string(i));
    for (int i = 1; i <= 9; ++i) names.push_back("Pictures/effect" + std::to_string(i));
    GlRenderer& renderer = game.renderer();
    glFinish();
    for (auto _ : state) {
        state.PauseTiming();
        renderer.ClearPictures();
        glFinish();
        state.ResumeTiming();
        for (const std::string& name : names)
            if (!renderer.PictureTexture(game.runtime(), name)) state.SkipWithError(("cannot render " + name).c_str());
        glFinish();
    }
    state.counters["pictures"] = double(names.size());
}
BENCHMARK(BM_Pictures_All21FromCold)->Unit(benchmark::kMillisecond)->UseRealTime();

// A real 1080 x 2400 frame of the demo scene, read back and encoded.
struct CaptureFixture {
    std::unique_ptr<WindowGame> game;
    CaptureFixture() {
        game = std::make_unique<WindowGame>(Offscreen(1080, 2400));
        for (int i = 0; i < 30; ++i) game->Frame(1.0f / 60, {});
        glFinish();
    }
};

void BM_Baseline_CaptureLibpngDefault_1080x2400(benchmark::State& state) {
    CaptureFixture f;
    size_t bytes = 0;
    for (auto _ : state) {
        RgbImage img = f.game->runtime().capture().ReadScreen();
        bytes = bench::EncodeWithLibpngDefaults(img).size();
    }
    state.counters["pngKiB"] = double(bytes) / 1024;
}
BENCHMARK(BM_Baseline_CaptureLibpngDefault_1080x2400)->Unit(benchmark::kMillisecond);

void BM_CaptureAndEncode_1080x2400(benchmark::State& state) {
    CaptureFixture f;
    size_t bytes = 0;
    for (auto _ : state) {
        RgbImage img = f.game->runtime().capture().ReadScreen();
        bytes = f.game->runtime().capture().EncodePNG(img).size();
    }
    state.counters["pngKiB"] = double(bytes) / 1024;
}
BENCHMARK(BM_CaptureAndEncode_1080x2400)->Unit(benchmark::kMillisecond);

void BM_Baseline_HeadlessColdStart(benchmark::State& state) {
    for (auto _ : state) {
        Harness h;
        h.Load("DemoScene");
        h.Frames(1);
    }
}
BENCHMARK(BM_Baseline_HeadlessColdStart)->Unit(benchmark::kMillisecond);

void BM_WindowColdStartToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        WindowGame game(Offscreen(540, 960));
        game.Frame(1.0f / 60, {});
        glFinish();
    }
}
BENCHMARK(BM_WindowColdStartToFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw
