// The leaderboard's answer to rows on screen, headless: one value event of 500 records
// becomes 500 rows (the listing walk, 500 clones of the row template, their texts and
// pictures, the rows of the answer before destroyed) and the frame after it is laid out.
// Baseline, in the same run: a plain loop that makes the same 500 rows from the same
// values and destroys the previous 500, with no database event and no walk, in one frame.
// BM_Board_Scroll_Window: the board of 500 rows in a 1080 x 1920 offscreen window, scrolled
// every frame as a drag does, wall-clock with the GPU finished inside the timing, against the
// same board standing still (BM_Board_Baseline_Still_Window) and the 60 Hz frame budget.
// BM_Board_* only (--benchmark_filter=Board).
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <epoxy/gl.h>

#include <cstdlib>
#include <filesystem>

#include "app/Harness.h"
#include "app/WindowApp.h"
#include "backends/sdl/GlRenderer.h"
#include "engine/core/Runtime.h"
#include "engine/db/EmbeddedDatabase.h"
#include "game/state/Numbers.h"
#include "platform/UI.h"

namespace tw {
namespace {

constexpr int kRows = 500;

// A database that answers every subscription with the same 500 records whenever told.
class CannedBoard final : public RealtimeDatabase {
public:
    CannedBoard() : backend_(std::make_shared<Backend>()) {
        std::vector<DataSnapshot> users;
        for (int k = 0; k < kRows; ++k) {
            const std::string id = "player" + std::to_string(1000 + k);
            users.emplace_back(id, std::vector<DataSnapshot>{
                                       DataSnapshot("f", DataValue(std::int64_t{k % 12 + 1})),
                                       DataSnapshot("i", DataValue(id)),
                                       DataSnapshot("n", DataValue("Player " + std::to_string(k))),
                                       DataSnapshot("s", DataValue(std::int64_t{-(90000 - k * 7)})),
                                   });
        }
        backend_->board.snapshot = DataSnapshot("users", std::move(users));
    }
    DatabaseReference RootReference() override { return DatabaseReference(backend_, ""); }
    void Pump() override {
        if (!backend_->due) return;
        backend_->due = false;
        auto subs = backend_->subs;
        for (auto& [id, fn] : subs) fn(backend_->board);
    }
    void Answer() { backend_->due = true; }
    const DataSnapshot& board() const { return backend_->board.snapshot; }

private:
    struct Backend final : DatabaseBackend {
        void Write(const std::string&, const std::string&) override {}
        std::uint64_t Subscribe(const QueryParams&, std::function<void(const DatabaseEvent&)> fn) override {
            subs[next] = std::move(fn);
            due = true;
            return next++;
        }
        void Unsubscribe(std::uint64_t id) override { subs.erase(id); }
        std::string NewPushKey() override { return "-Bench"; }
        std::map<std::uint64_t, std::function<void(const DatabaseEvent&)>> subs;
        std::uint64_t next = 1;
        DatabaseEvent board;
        bool due = false;
    };
    std::shared_ptr<Backend> backend_;
};

double gBaseline = 0;

struct Board {
    CannedBoard db;
    std::unique_ptr<Harness> h;
    Board() {
        HarnessOptions o;
        o.database = &db;
        o.logLimit = kSessionLogLimit;  // as in the window: 500 console lines an answer stay bounded
        h = std::make_unique<Harness>(o);
        h->Prefs().SetString("firebase_user_id", "player1100");
        h->Load("AllTimesTopScorersScene");
        h->Frames(2);
    }
    int rows() {
        int n = 0;
        for (GameObject* row : h->Object("Canvas/Board/Content").children()) n += row->activeSelf() ? 1 : 0;
        return n;
    }
};

void BM_Board_Baseline_PlainRows(benchmark::State& state) {
    Board b;
    Runtime& rt = b.h->runtime();
    GameObject& templ = b.h->Object("Canvas/Board/Content/UserTemplate");
    std::vector<Ref<GameObject>> rows;
    // The game's own rows of the first answer go first: the loop stands alone on the board.
    std::vector<GameObject*> shown;
    for (GameObject* row : templ.parent()->children())
        if (row->activeSelf()) shown.push_back(row);
    for (GameObject* row : shown) rt.Destroy(*row);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rt.world().Callback([&] {
            for (auto& r : rows)
                if (GameObject* o = r.get()) rt.Destroy(*o);
            rows.clear();
            int rank = 1;
            for (const DataSnapshot& user : b.db.board().children()) {
                GameObject& row = rt.Instantiate(templ);
                row.SetActive(true);
                row.Find("Rank")->GetComponent<Text>()->SetText("#" + std::to_string(rank++));
                row.Find("Name")->GetComponent<Text>()->SetText(user.Child("n").StringValue());
                row.Find("Score")->GetComponent<Text>()->SetText(FormatFloat(-float(user.Child("s").IntValue())));
                row.Find("Picture")->GetComponent<Image>()->sprite = "Pictures/fidget" +
                                                                     std::to_string(user.Child("f").IntValue());
                row.transform().SetParent(templ.transform().parent(), false);
                rows.emplace_back(&row);
            }
        });
        b.h->Frames(1);
    }
    gBaseline = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                double(state.iterations());
    state.counters["ms"] = gBaseline * 1e3;
    if (b.rows() != kRows) state.SkipWithError("the plain loop did not make 500 rows");
}
BENCHMARK(BM_Board_Baseline_PlainRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// For reference: a frame of the board with its 500 rows standing and no answer.
void BM_Board_FrameWithoutAnswer(benchmark::State& state) {
    Board b;
    for (auto _ : state) b.h->Frames(1);
    if (b.rows() != kRows) state.SkipWithError("the board does not hold 500 rows");
}
BENCHMARK(BM_Board_FrameWithoutAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Board_Listing500(benchmark::State& state) {
    Board b;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        b.db.Answer();
        b.h->Frames(1);
    }
    const double perAnswer = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                             double(state.iterations());
    if (b.rows() != kRows) state.SkipWithError("the listing did not leave exactly 500 rows");
    state.counters["ms"] = perAnswer * 1e3;
    if (gBaseline > 0) state.counters["x_plainRows"] = perAnswer / gBaseline;
}
BENCHMARK(BM_Board_Listing500)->Unit(benchmark::kMillisecond)->UseRealTime();

// A window on the board, its data folder's store holding the same 500 records.
struct WindowBoard {
    std::unique_ptr<WindowGame> game;
    ScrollList* list = nullptr;
    WindowBoard() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const auto dir = std::filesystem::temp_directory_path() / "twirlaxy-bench-board";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        {
            EmbeddedDatabase store(dir / "realtime.sqlite", {}, {{"users", "s"}});
            CannedBoard canned;
            std::string error;
            for (const DataSnapshot& user : canned.board().children())
                store.Put("users/" + user.key(), nlohmann::json::parse(user.ToJson()), error);
        }
        WindowOptions o;
        o.width = 1080;
        o.height = 1920;
        o.hidden = true;
        o.echoLog = false;
        o.scene = "AllTimesTopScorersScene";
        o.dataDir = dir.string();
        game = std::make_unique<WindowGame>(o);
        for (int i = 0; i < 60; ++i) game->Frame(1.0f / 60, {});
        game->renderer().PrewarmPictures(game->runtime(), 1000);
        glFinish();
        GameObject* board = game->runtime().world().FindPath("Canvas/Board");
        list = board ? board->GetComponent<ScrollList>() : nullptr;
    }
    int rows() const {
        int n = 0;
        for (GameObject* row : list->content->children()) n += row->activeSelf() ? 1 : 0;
        return n;
    }
};

double gStill = 0;

// Wall-clock seconds a frame of the window, the GPU finished inside the timing; `before`
// runs ahead of each frame. Reports the frame's ms and its share of the 60 Hz budget.
double TimeFrames(benchmark::State& state, WindowGame& game, const std::function<void()>& before = {}) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (before) before();
        game.Frame(1.0f / 60, {});
        glFinish();
    }
    const double perFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                            double(state.iterations());
    state.counters["ms"] = perFrame * 1e3;
    state.counters["x_budget60Hz"] = perFrame / (1.0 / 60);
    return perFrame;
}

void BoardFrames(benchmark::State& state, bool scroll) {
    WindowBoard b;
    if (!b.list || b.rows() != kRows) {
        state.SkipWithError("the board did not list 500 rows");
        return;
    }
    float y = 0;
    const double perFrame = TimeFrames(state, *b.game, [&] {
        if (!scroll) return;
        b.list->SetScroll(y += 41);  // keeps scrolling, as a drag would
        if (y > b.list->contentHeight()) y = 0;
    });
    if (!scroll) gStill = perFrame;
    if (scroll && gStill > 0) state.counters["x_still"] = perFrame / gStill;
}

// For scale: the play scene's frame in the same window, on the same renderer.
void BM_Board_Baseline_PlayerScene_Window(benchmark::State& state) {
    WindowBoard b;
    b.game->runtime().LoadScene("PlayerScene");
    for (int i = 0; i < 60; ++i) b.game->Frame(1.0f / 60, {});
    glFinish();
    TimeFrames(state, *b.game);
}
BENCHMARK(BM_Board_Baseline_PlayerScene_Window)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Board_Baseline_Still_Window(benchmark::State& state) { BoardFrames(state, false); }
BENCHMARK(BM_Board_Baseline_Still_Window)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Board_Scroll_Window(benchmark::State& state) { BoardFrames(state, true); }
BENCHMARK(BM_Board_Scroll_Window)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tw
