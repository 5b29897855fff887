// The leaderboard's answer to rows on screen, headless: one value event of 500 records
// becomes 500 rows (the listing walk, 500 clones of the row template, their texts and
// pictures, the rows of the answer before destroyed) and the frame after it is laid out.
// Baseline, in the same run: a plain loop that makes the same 500 rows from the same
// values and destroys the previous 500, with no database event and no walk, in one frame.
// BM_Board_* only (--benchmark_filter=Board).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "app/Harness.h"
#include "engine/core/Runtime.h"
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
                row.Find("Picture")->GetComponent<Image>()->sprite = "Pictures/fidget" + std::to_string(user.Child("f").IntValue());
                row.transform().SetParent(templ.transform().parent(), false);
                rows.emplace_back(&row);
            }
        });
        b.h->Frames(1);
    }
    gBaseline = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
    state.counters["ms"] = gBaseline * 1e3;
    if (b.rows() != kRows) state.SkipWithError("the plain loop did not make 500 rows");
}
BENCHMARK(BM_Board_Baseline_PlainRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Board_Listing500(benchmark::State& state) {
    Board b;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        b.db.Answer();
        b.h->Frames(1);
    }
    const double perAnswer =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
    if (b.rows() != kRows) state.SkipWithError("the listing did not leave exactly 500 rows");
    state.counters["ms"] = perAnswer * 1e3;
    if (gBaseline > 0) state.counters["x_plainRows"] = perAnswer / gBaseline;
}
BENCHMARK(BM_Board_Listing500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tw
