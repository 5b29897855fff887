// The all-time leaderboard's query on the device's own database: the first 500 of "users"
// ordered by "s", as a subscription's first event (subscribe, Pump, snapshot of 500
// children), over 10,000, 100,000 and 1,000,000 records. Baselines measured in the same run, on the
// same file, each reported as a ratio:
//   BM_Db_Baseline_Read500ByKey: the same 500 records read by their primary key with plain
//     SQLite and parsed into snapshots, the least any design could do for them;
//   BM_Db_Baseline_FullScanSort: every record read and parsed, then all sorted and the best 500 taken,
//     which is what the query would cost without its ordered table (over the same number
//     of records: the 1,000,000-record file takes a minute to build the first time).
// BM_Db_Open100k opens the 100,000-record file (the whole-file check included) against
// BM_Db_Baseline_ReadFileBytes, reading the same file's bytes into memory.
// All are named BM_Db_*, so --benchmark_filter=Db runs just these. Files go to a scratch
// folder under the system temp folder ($TMPDIR).
#include "engine/db/EmbeddedDatabase.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/db/DbTree.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTop = 500;

// A database of `count` users with random scores, made once per size and kept for the run.
struct Board {
    fs::path dir;
    std::unique_ptr<tw::EmbeddedDatabase> db;
    std::vector<std::string> topKeys;  // the query's answer, in order

    explicit Board(int count) {
        std::string pattern = (fs::temp_directory_path() / "twdb-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        db = std::make_unique<tw::EmbeddedDatabase>(
            dir / "realtime.sqlite", [](const std::string&) {}, std::vector<tw::DatabaseIndex>{{"users", "s"}});
        std::mt19937 rng(42);
        tw::PushIdGenerator ids([t = std::int64_t{1'700'000'000'000}]() mutable { return t++; }, std::mt19937_64(1));
        // In transactions of 50,000 records: a million in one write is over a write's size limit.
        nlohmann::json users = nlohmann::json::object();
        std::vector<std::pair<std::int64_t, std::string>> order;
        auto flush = [&] {
            std::string error;
            if (!users.empty() && !db->Update("users", users, error)) {
                std::fprintf(stderr, "cannot build the %d-record board: %s\n", count, error.c_str());
                std::abort();
            }
            users = nlohmann::json::object();
        };
        for (int i = 0; i < count; ++i) {
            const std::string key = ids.Next();
            const std::int64_t s = -static_cast<std::int64_t>(rng() % 1'000'000);
            users[key] = {{"s", s}, {"n", "Player " + std::to_string(i)}, {"t", 1'700'000'000 + i}};
            order.emplace_back(s, key);
            if (users.size() == 50'000) flush();
        }
        flush();
        std::partial_sort(order.begin(), order.begin() + kTop, order.end());
        for (std::size_t i = 0; i < kTop; ++i) topKeys.push_back(order[i].second);
    }
    ~Board() {
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Board& BoardOf(int count) {
    static std::map<int, std::unique_ptr<Board>> boards;
    auto& board = boards[count];
    if (!board) board = std::make_unique<Board>(count);
    return *board;
}

// One plain connection to a board's file.
struct Raw {
    sqlite3* db = nullptr;
    explicit Raw(const Board& board) {
        sqlite3_open_v2((board.dir / "realtime.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    }
    ~Raw() { sqlite3_close(db); }
};

tw::DataSnapshot Parse(const char* key, const unsigned char* text) {
    nlohmann::json value;
    std::string error;
    tw::db::ParseValue(reinterpret_cast<const char*>(text), value, error);
    return tw::db::ToSnapshot(key, value);
}

std::vector<tw::DataSnapshot> Read500ByKey(sqlite3* db, const std::vector<std::string>& keys) {
    std::vector<tw::DataSnapshot> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT json FROM records WHERE parent = 'users' AND key = ?1", -1, &s, nullptr);
    for (const auto& key : keys) {
        sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(s) == SQLITE_ROW) out.push_back(Parse(key.c_str(), sqlite3_column_text(s, 0)));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return out;
}

std::vector<tw::DataSnapshot> FullScanSort(sqlite3* db) {
    std::vector<std::pair<tw::DataSnapshot, std::int64_t>> all;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT key, json FROM records WHERE parent = 'users'", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        tw::DataSnapshot child = Parse(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                                       sqlite3_column_text(s, 1));
        const std::int64_t score = child.Child("s").IntValue();
        all.emplace_back(std::move(child), score);
    }
    sqlite3_finalize(s);
    const std::size_t top = std::min(kTop, all.size());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first.key() < b.first.key();
    });
    std::vector<tw::DataSnapshot> out;
    for (std::size_t i = 0; i < top; ++i) out.push_back(std::move(all[i].first));
    return out;
}

// Seconds per call of each baseline in this run (measured here if its benchmark was filtered out).
double gRead500 = 0;
std::map<int, double> gFullScan;  // by record count

template <class F>
double SecondsPer(F f, int runs) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) benchmark::DoNotOptimize(f());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

double Read500Seconds() {
    if (gRead500 == 0) {
        Raw raw(BoardOf(100'000));
        gRead500 = SecondsPer([&] { return Read500ByKey(raw.db, BoardOf(100'000).topKeys); }, 50);
    }
    return gRead500;
}

double FullScanSeconds(int records) {
    if (gFullScan[records] == 0) {
        Raw raw(BoardOf(records));
        gFullScan[records] = SecondsPer([&] { return FullScanSort(raw.db); }, 2);
    }
    return gFullScan[records];
}

void BM_Db_Baseline_Read500ByKey(benchmark::State& state) {
    Board& board = BoardOf(100'000);
    Raw raw(board);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(Read500ByKey(raw.db, board.topKeys));
    gRead500 = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               double(state.iterations());
    state.counters["ms"] = gRead500 * 1e3;
}
BENCHMARK(BM_Db_Baseline_Read500ByKey)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Db_Baseline_FullScanSort(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    Board& board = BoardOf(records);
    Raw raw(board);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(FullScanSort(raw.db));
    gFullScan[records] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         double(state.iterations());
    state.counters["ms"] = gFullScan[records] * 1e3;
}
BENCHMARK(BM_Db_Baseline_FullScanSort)
    ->ArgName("records")
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Db_Top500(benchmark::State& state) {
    Board& board = BoardOf(static_cast<int>(state.range(0)));
    auto users = board.db->RootReference().Child("users").OrderByChild("s").LimitToFirst(kTop);
    std::size_t got = 0;
    bool right = true;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto sub = users.ValueChanged([&](const tw::DatabaseEvent& e) {
            got = e.snapshot.childrenCount();
            right = right && !e.failed() && e.snapshot.children().front().key() == board.topKeys.front() &&
                    e.snapshot.children().back().key() == board.topKeys.back();
        });
        board.db->Pump();
    }
    const double perQuery = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                            double(state.iterations());
    if (got != kTop || !right) state.SkipWithError("the query did not give the expected 500 children");
    state.counters["ms"] = perQuery * 1e3;
    state.counters["x_read500ByKey"] = perQuery / Read500Seconds();
    state.counters["x_fullScanSort"] = perQuery / FullScanSeconds(static_cast<int>(state.range(0)));
}
BENCHMARK(BM_Db_Top500)->ArgName("records")->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

double gReadFile = 0;

std::string ReadFileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_Db_Baseline_ReadFileBytes(benchmark::State& state) {
    const fs::path file = BoardOf(100'000).dir / "realtime.sqlite";
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(ReadFileBytes(file));
    gReadFile = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                double(state.iterations());
    state.counters["MiB"] = double(fs::file_size(file)) / (1 << 20);
}
BENCHMARK(BM_Db_Baseline_ReadFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Db_Open100k(benchmark::State& state) {
    const fs::path file = BoardOf(100'000).dir / "realtime.sqlite";
    if (gReadFile == 0) gReadFile = SecondsPer([&] { return ReadFileBytes(file); }, 5);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        tw::EmbeddedDatabase db(file, [](const std::string&) {}, {{"users", "s"}});
        if (!db.available()) state.SkipWithError("the file did not open");
    }
    const double perOpen = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                           double(state.iterations());
    state.counters["x_readFile"] = perOpen / gReadFile;
}
BENCHMARK(BM_Db_Open100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
