// Text layout for the window's UI: the leaderboard's 500 rows as the renderer lays their
// texts out each frame (rank, name and score with best fit, as the row template sets them,
// and one wrapped line of words a row), 2,000 texts in all, through the FreeType atlas.
// - BM_Text_Board2000: a frame's layouts once every text has been laid out before (what
//   every frame after the first costs).
// - BM_Text_Board2000_Cold: the same with a fresh TextLayout each time, so nothing laid out
//   before is reused (the glyph images stay in the atlas): the first frame of a board.
// - BM_Text_Baseline_Decode2000: the floor, decoding the same texts' UTF-8 and looking each
//   character up in the atlas, with no breaking, fitting or placing.
// Reported as x_decode, the ratio to the baseline. BM_Text_* only (--benchmark_filter=Text).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backends/sdl/text/FontAtlas.h"
#include "backends/sdl/text/TextLayout.h"

namespace tw::text {
namespace {

constexpr int kRows = 500;

struct BoardText {
    std::string text;
    FontStyle style;
    float size;
    Rect rect;
    TextAlign align;
    TextOptions options;
};

std::string Thousands(long v) {
    std::string digits = std::to_string(v), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::vector<BoardText> BoardTexts() {
    const FontStyle display{FontFamily::Display, true}, bold{FontFamily::Sans, true}, body{FontFamily::Sans, false};
    std::vector<BoardText> texts;
    for (int k = 0; k < kRows; ++k) {
        const float y = 150.0f * static_cast<float>(k);
        texts.push_back(
            {"#" + std::to_string(k + 1), display, 52, {24, y, 150, 150}, TextAlign::Left, {.bestFit = true, .minSize = 28}});
        texts.push_back({"Player " + std::to_string(k),
                         bold,
                         46,
                         {326, y + 10, 394, 130},
                         TextAlign::Left,
                         {.bestFit = true, .minSize = 26}});
        texts.push_back({Thousands(90000 - k * 7),
                         display,
                         52,
                         {718, y + 10, 330, 130},
                         TextAlign::Right,
                         {.bestFit = true, .minSize = 26}});
        texts.push_back({"Top speed with fidget" + std::to_string(k % 12 + 1) + " after " + std::to_string(k % 40 + 3) +
                             " games, a new way to spin.",
                         body,
                         30,
                         {326, y, 600, 150},
                         TextAlign::TopLeft,
                         {}});
    }
    return texts;
}

struct Fixture {
    std::unique_ptr<FontAtlas> atlas;
    std::vector<BoardText> texts = BoardTexts();
    Fixture() {
        try {
            atlas = std::make_unique<FontAtlas>();
        } catch (const FontNotFoundError&) {}
    }
};

Fixture& Board() {
    static Fixture f;
    return f;
}

double gDecode = 0;  // seconds a round of the baseline

// Runs `round` for every iteration; reports its microseconds and its ratio to the baseline.
template <typename F>
double Time(benchmark::State& state, F&& round) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) round();
    const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                       double(state.iterations());
    state.counters["texts"] = static_cast<double>(Board().texts.size());
    state.counters["us"] = per * 1e6;
    if (gDecode > 0) state.counters["x_decode"] = per / gDecode;
    return per;
}

void LayOut(TextLayout& layout, const std::vector<BoardText>& texts, LaidOutText& out, std::size_t& quads) {
    for (const BoardText& t : texts) {
        layout.Layout(t.text, t.style, t.size, t.rect, t.align, t.options, out);
        quads += out.quads.size();
    }
}

void BM_Text_Baseline_Decode2000(benchmark::State& state) {
    Fixture& f = Board();
    if (!f.atlas) return state.SkipWithError("no font installed");
    float sum = 0;
    gDecode = Time(state, [&] {
        for (const BoardText& t : f.texts)
            for (std::size_t i = 0; i < t.text.size();) sum += f.atlas->Char(t.style, DecodeUtf8At(t.text, i)).advance;
    });
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Text_Baseline_Decode2000)->Unit(benchmark::kMicrosecond);

void BM_Text_Board2000(benchmark::State& state) {
    Fixture& f = Board();
    if (!f.atlas) return state.SkipWithError("no font installed");
    TextLayout layout(*f.atlas);
    LaidOutText out;
    std::size_t quads = 0;
    LayOut(layout, f.texts, out, quads);  // the first frame
    Time(state, [&] { LayOut(layout, f.texts, out, quads); });
    benchmark::DoNotOptimize(quads);
}
BENCHMARK(BM_Text_Board2000)->Unit(benchmark::kMicrosecond);

void BM_Text_Board2000_Cold(benchmark::State& state) {
    Fixture& f = Board();
    if (!f.atlas) return state.SkipWithError("no font installed");
    LaidOutText out;
    std::size_t quads = 0;
    LayOut(*std::make_unique<TextLayout>(*f.atlas), f.texts, out, quads);  // every glyph image in the atlas
    Time(state, [&] {
        TextLayout layout(*f.atlas);
        LayOut(layout, f.texts, out, quads);
    });
    benchmark::DoNotOptimize(quads);
}
BENCHMARK(BM_Text_Board2000_Cold)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tw::text
