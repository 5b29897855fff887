// What a preference write costs (the game saves play time once a second), what a cached
// read costs and what opening a store costs, each next to a baseline measured in the same run:
//   writes against one write() of the same record appended to a file (no fsync),
//   reads against a lookup in an std::unordered_map,
//   opening a store of 400 keys (every row checked against its checksum) against reading
//   the same file's bytes into memory.
// All are named BM_Pref_*, so --benchmark_filter=Pref runs just these.
// Files go to a scratch folder under the system temp folder ($TMPDIR); point TMPDIR at the
// disk you care about, since a tmpfs makes fsync free.
#include "engine/prefs/SqlitePreferences.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unordered_map>

namespace {

namespace fs = std::filesystem;
using tw::SqlitePreferences;

const std::string kKey = "play-seconds";

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "twprefs-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    fs::path File(const std::string& name) const {
        std::error_code ec;
        fs::remove(path_ / name, ec);
        fs::remove(path_ / (name + "-wal"), ec);
        fs::remove(path_ / (name + "-shm"), ec);
        return path_ / name;
    }
    bool ok() const { return !path_.empty(); }

private:
    fs::path path_;
};

ScratchDir& Scratch() {
    static ScratchDir dir;
    return dir;
}

// Baseline for writes: the least a file-backed store could do, one write() per change.
void BM_Pref_Baseline_AppendWrite(benchmark::State& state) {
    if (!Scratch().ok()) return state.SkipWithError("no scratch folder");
    const fs::path file = Scratch().File("append.log");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (fd < 0) return state.SkipWithError("cannot open the append file");
    int seconds = 0;
    char record[64];
    for (auto _ : state) {
        const int n = std::snprintf(record, sizeof record, "%s=%d\n", kKey.c_str(), seconds++);
        if (::write(fd, record, static_cast<std::size_t>(n)) != n) {
            state.SkipWithError("write failed");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_Pref_Baseline_AppendWrite);

void SetIntWith(benchmark::State& state, SqlitePreferences::Durability durability, const char* name) {
    if (!Scratch().ok()) return state.SkipWithError("no scratch folder");
    bool reported = false;
    SqlitePreferences prefs(
        Scratch().File(name), [&](const std::string&) { reported = true; }, durability);
    if (!prefs.persistent() || reported) return state.SkipWithError("the store did not open cleanly");
    int seconds = 0;
    for (auto _ : state) prefs.SetInt(kKey, seconds++);  // a new value every time, so every Set writes
    if (reported) state.SkipWithError("a save failed");
}

// The game's case: one key rewritten, returned writes survive the game being killed.
void BM_Pref_SetInt(benchmark::State& state) {
    SetIntWith(state, SqlitePreferences::Durability::ProcessCrash, "set.db");
}
BENCHMARK(BM_Pref_SetInt);

// The same with an fsync per write, for comparison.
void BM_Pref_SetInt_PowerLossSafe(benchmark::State& state) {
    SetIntWith(state, SqlitePreferences::Durability::PowerLoss, "set-full.db");
}
BENCHMARK(BM_Pref_SetInt_PowerLossSafe);

// Setting the value the key already holds skips the file.
void BM_Pref_SetInt_Unchanged(benchmark::State& state) {
    if (!Scratch().ok()) return state.SkipWithError("no scratch folder");
    SqlitePreferences prefs(Scratch().File("unchanged.db"), nullptr);
    prefs.SetInt(kKey, 7);
    for (auto _ : state) prefs.SetInt(kKey, 7);
}
BENCHMARK(BM_Pref_SetInt_Unchanged);

// Baseline for reads.
void BM_Pref_Baseline_MapGet(benchmark::State& state) {
    std::unordered_map<std::string, int> map{{kKey, 5}};
    for (auto _ : state) {
        const auto it = map.find(kKey);
        benchmark::DoNotOptimize(it == map.end() ? 0 : it->second);
    }
}
BENCHMARK(BM_Pref_Baseline_MapGet);

void BM_Pref_GetInt_Cached(benchmark::State& state) {
    if (!Scratch().ok()) return state.SkipWithError("no scratch folder");
    SqlitePreferences prefs(Scratch().File("get.db"), nullptr);
    prefs.SetInt(kKey, 5);
    for (auto _ : state) benchmark::DoNotOptimize(prefs.GetInt(kKey, 0));
}
BENCHMARK(BM_Pref_GetInt_Cached);

// A store the size of a long-played game's: 400 keys of every type, a few long strings.
const std::filesystem::path& StoreOf400Keys() {
    static const fs::path file = [] {
        const fs::path f = Scratch().File("open.db");
        SqlitePreferences prefs(f, nullptr);
        for (int i = 0; i < 400; ++i) {
            const std::string key = "key-" + std::to_string(i);
            if (i % 3 == 0) prefs.SetInt(key, i * 7919);
            else if (i % 3 == 1) prefs.SetFloat(key, static_cast<float>(i) / 7.0f);
            else prefs.SetString(key, std::string(i % 40 == 2 ? 5000 : 40, static_cast<char>('a' + i % 26)));
        }
        return f;
    }();
    return file;
}

// Baseline for opening: the file's bytes read into memory.
void BM_Pref_Baseline_ReadFile400(benchmark::State& state) {
    if (!Scratch().ok()) return state.SkipWithError("no scratch folder");
    const fs::path& file = StoreOf400Keys();
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_Pref_Baseline_ReadFile400);

void BM_Pref_Open400(benchmark::State& state) {
    if (!Scratch().ok()) return state.SkipWithError("no scratch folder");
    const fs::path& file = StoreOf400Keys();
    bool reported = false;
    for (auto _ : state) {
        SqlitePreferences prefs(file, [&](const std::string&) { reported = true; });
        benchmark::DoNotOptimize(prefs.GetInt("key-3", 0));
    }
    if (reported) state.SkipWithError("the store did not open cleanly");
}
BENCHMARK(BM_Pref_Open400);

}  // namespace
