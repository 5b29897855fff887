// A seeded mutation fuzzer for the preference store's recovery. Each round takes a store file
// of the corpus (tests/fuzz/prefs/*.sqlite), damages it (bit flips, overwritten bytes and
// header fields, cuts, pages swapped, copied or zeroed, bytes inserted or removed) and opens
// it. The store must not crash or throw, must stay persistent, and:
//   - every value it gives back is the value the seed holds for that key (never a damaged
//     one, never a key the seed does not have);
//   - if it said nothing, it lost nothing;
//   - the file it leaves opens again without a word, with the same values and a new one.
// Stores from before checksums ("before-checksums-*" seeds) cannot tell a damaged value from
// a real one, so for them only the first and the last point are checked.
//
// TW_FUZZ_ITERATIONS raises the number of rounds, TW_FUZZ_SEED changes the seed. A failing
// file is kept in the temporary folder, and its path is printed; once fixed, it belongs in
// tests/fuzz/prefs/found/. TW_FUZZ_WRITE_SEEDS=1 writes
// the corpus anew (see WriteSeeds).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>
#include "support/Files.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "engine/prefs/SqlitePreferences.h"

namespace {

namespace fs = std::filesystem;
using tw::SqlitePreferences;

const fs::path kCorpus = fs::path(TW_TEST_DATA_DIR "/../fuzz/prefs");

long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

using tw::test::ReadAll;
using tw::test::WriteAll;

// A stored value, floats by bit pattern.
using Value = std::variant<int, std::uint32_t, std::string>;

std::string Show(const Value& v) {
    if (const int* i = std::get_if<int>(&v)) return "int " + std::to_string(*i);
    if (const auto* f = std::get_if<std::uint32_t>(&v)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "float bits 0x%08x", *f);
        return buf;
    }
    const std::string& s = std::get<std::string>(v);
    return "string of " + std::to_string(s.size()) + " bytes '" + s.substr(0, 40) + "'";
}

// Every key of a store with its value, read through the typed getters.
std::map<std::string, Value> Contents(SqlitePreferences& p) {
    std::map<std::string, Value> out;
    for (const auto& [key, text] : p.Dump()) {
        if (text.starts_with("int ")) out[key] = p.GetInt(key, 0);
        else if (text.starts_with("float ")) out[key] = std::bit_cast<std::uint32_t>(p.GetFloat(key, 0.0f));
        else out[key] = p.GetString(key, "");
    }
    return out;
}

// A scratch folder, in memory where there is one (fsync is free there).
class Scratch {
public:
    Scratch() {
        const fs::path base = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::path(::testing::TempDir());
        std::string pattern = (base / "twprefs-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // An empty folder for one round.
    fs::path Fresh() {
        std::error_code ec;
        fs::remove_all(path_ / "round", ec);
        fs::create_directories(path_ / "round");
        return path_ / "round";
    }
    bool ok() const { return !path_.empty(); }

private:
    fs::path path_;
};

struct Opened {
    std::unique_ptr<SqlitePreferences> store;
    std::vector<std::string> reports;
    std::string error;  // what it threw, if it did
};

Opened OpenStore(const fs::path& file) {
    Opened o;
    try {
        o.store = std::make_unique<SqlitePreferences>(file, [&o](const std::string& m) { o.reports.push_back(m); });
    } catch (const std::exception& e) {
        o.error = e.what();
    } catch (...) {
        o.error = "something that is not an exception";
    }
    return o;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "\n    " + l;
    return out;
}

struct Seed {
    std::string name;
    std::string bytes;
    std::size_t pageSize = 0;
    bool checksummed = true;
    std::map<std::string, Value> values;  // what the intact file holds
};

// --- The corpus ----------------------------------------------------------------------------

// Writes the corpus anew: small stores of each kind, at small page sizes so a few KiB hold
// several pages, overflow chains and the rows the game keeps. Run with TW_FUZZ_WRITE_SEEDS=1.
void WriteSeeds() {
    struct Recipe {
        const char* name;
        int pageSize;
        bool beforeChecksums;
        std::vector<std::pair<std::string, Value>> writes;  // in order; later writes replace earlier ones
    };
    std::vector<std::pair<std::string, Value>> game = {
        {"points", 1500},
        {"totalSpins-prefs", std::bit_cast<std::uint32_t>(123456.7f)},
        {"player-prefs", std::string("fidget3")},
        {"vibration-prefs", std::string("yes")},
        {"rotationSpeed-prefs", 0},
        {"totalRestarts-prefs", 4},
        {"sound-prefs", std::string("no")},
        {"points", 1620},
        {"fidget7-prefs", std::string("bought")},
        {"effect-prefs", std::string("effect4")},
    };
    std::vector<std::pair<std::string, Value>> kinds = {
        {"int.max", INT_MAX},
        {"int.min", INT_MIN},
        {"int.zero", 0},
        {"float.nan", std::uint32_t{0x7fc12345u}},
        {"float.negzero", std::uint32_t{0x80000000u}},
        {"float.denormal", std::uint32_t{1}},
        {"str.empty", std::string()},
        {"str.nul", std::string("a\0b\0", 4)},
        {"str.utf8", std::string("Ünïcödé ✓ 🌀")},
        {"", 7},
        {std::string("k\0ey", 4), 8},
        {"changes type", 5},
        {"changes type", std::string("now a string")},
    };
    std::vector<std::pair<std::string, Value>> overflow;
    for (int i = 0; i < 24; ++i) overflow.emplace_back("row-" + std::to_string(i), i * 1000 - 7);
    std::string chain(3000, '\0');
    for (std::size_t i = 0; i < chain.size(); ++i) chain[i] = static_cast<char>('A' + (i * 7 + i / 64) % 26);
    overflow.emplace_back("long", chain);
    overflow.emplace_back("longer", chain + chain.substr(0, 900));
    overflow.emplace_back("row-5", std::string("replaced"));

    const std::vector<Recipe> recipes = {
        {"game.sqlite", 1024, false, game},
        {"kinds.sqlite", 512, false, kinds},
        {"overflow.sqlite", 1024, false, overflow},
        {"before-checksums-game.sqlite", 1024, true, game},
    };
    fs::create_directories(kCorpus);
    for (const auto& recipe : recipes) {
        const fs::path file = kCorpus / recipe.name;
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix, ec);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const std::string setup = "PRAGMA page_size = " + std::to_string(recipe.pageSize) +
                                  "; PRAGMA journal_mode = WAL; PRAGMA secure_delete = ON;" +
                                  (recipe.beforeChecksums
                                       ? "CREATE TABLE prefs(key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, "
                                         "value NOT NULL); PRAGMA application_id = 1417105522; PRAGMA user_version = 1;"
                                       : "");
        ASSERT_EQ(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        if (recipe.beforeChecksums) {
            // Rows as the store wrote them before checksums: upserts of (key, type, value).
            sqlite3_stmt* st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db,
                                         "INSERT INTO prefs(key, type, value) VALUES(?1, ?2, ?3) ON CONFLICT(key) DO "
                                         "UPDATE SET type = excluded.type, value = excluded.value",
                                         -1, &st, nullptr),
                      SQLITE_OK);
            for (const auto& [key, value] : recipe.writes) {
                sqlite3_bind_text64(st, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
                if (const int* i = std::get_if<int>(&value)) {
                    sqlite3_bind_int64(st, 2, 0);
                    sqlite3_bind_int64(st, 3, *i);
                } else if (const auto* f = std::get_if<std::uint32_t>(&value)) {
                    sqlite3_bind_int64(st, 2, 1);
                    sqlite3_bind_int64(st, 3, *f);
                } else {
                    const auto& s = std::get<std::string>(value);
                    sqlite3_bind_int64(st, 2, 2);
                    sqlite3_bind_blob64(st, 3, s.data(), s.size(), SQLITE_STATIC);
                }
                EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
                sqlite3_reset(st);
            }
            sqlite3_finalize(st);
            sqlite3_close(db);
            continue;
        }
        sqlite3_close(db);
        SqlitePreferences p(file, [](const std::string& m) { ADD_FAILURE() << m; });
        for (const auto& [key, value] : recipe.writes) {
            if (const int* i = std::get_if<int>(&value)) p.SetInt(key, *i);
            else if (const auto* f = std::get_if<std::uint32_t>(&value)) p.SetFloat(key, std::bit_cast<float>(*f));
            else p.SetString(key, std::get<std::string>(value));
        }
    }
}

std::vector<Seed> LoadCorpus() {
    if (EnvNumber("TW_FUZZ_WRITE_SEEDS", 0) == 1) WriteSeeds();
    std::vector<Seed> seeds;
    Scratch scratch;
    for (const auto& entry : fs::directory_iterator(kCorpus)) {
        if (entry.path().extension() != ".sqlite") continue;
        Seed seed;
        seed.name = entry.path().filename().string();
        seed.bytes = ReadAll(entry.path());
        seed.checksummed = !seed.name.starts_with("before-checksums");
        if (seed.bytes.size() >= 100) {
            const auto* h = reinterpret_cast<const unsigned char*>(seed.bytes.data());
            seed.pageSize = (std::size_t{h[16]} << 8) | h[17];
            if (seed.pageSize == 1) seed.pageSize = 65536;
        }
        // What the intact file holds, read from a copy (the store gives old files their
        // checksums when it opens them).
        const fs::path copy = scratch.Fresh() / "seed.sqlite";
        WriteAll(copy, seed.bytes);
        Opened o = OpenStore(copy);
        EXPECT_TRUE(o.error.empty() && o.reports.empty() && o.store && o.store->persistent())
            << seed.name << " is not a healthy store:" << Joined(o.reports) << o.error;
        if (o.store) seed.values = Contents(*o.store);
        EXPECT_GE(seed.values.size(), 5u) << seed.name;
        seeds.push_back(std::move(seed));
    }
    std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.name < b.name; });
    return seeds;
}

// --- Mutations -------------------------------------------------------------------------------

class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : rng_(seed) {}

    // Damages `bytes` in 1 to 3 ways; `what` says how.
    std::string Mutate(const std::string& original, std::size_t pageSize, std::string& what) {
        std::string bytes = original;
        const int count = 1 + Below(3);
        for (int n = 0; n < count && !bytes.empty(); ++n) {
            if (!what.empty()) what += "; ";
            MutateOnce(bytes, pageSize, what);
        }
        return bytes;
    }

private:
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

    void MutateOnce(std::string& b, std::size_t pageSize, std::string& what) {
        const std::size_t pages = pageSize ? std::max<std::size_t>(1, b.size() / pageSize) : 1;
        switch (Below(11)) {
        case 0:
        case 1: {  // the most common damage: single bits
            const int bits = 1 + static_cast<int>(Below(3));
            for (int i = 0; i < bits; ++i) {
                const std::size_t at = Below(b.size());
                const int bit = static_cast<int>(Below(8));
                b[at] = static_cast<char>(b[at] ^ (1 << bit));
                what += "flip bit " + std::to_string(bit) + " of byte " + std::to_string(at) + (i + 1 < bits ? ", " : "");
            }
            break;
        }
        case 2: {
            const std::size_t at = Below(b.size()), n = std::min(1 + Below(16), b.size() - at);
            for (std::size_t i = 0; i < n; ++i) b[at + i] = static_cast<char>(rng_());
            what += "overwrite " + std::to_string(n) + " bytes at " + std::to_string(at);
            break;
        }
        case 3: {  // a header field: page size, format versions, counters, schema cookie, user_version
            static constexpr std::size_t kFields[] = {16, 17, 18, 19, 20, 21, 24, 28, 31, 32,
                                                      36, 40, 44, 56, 60, 63, 68, 92, 96};
            const std::size_t at = kFields[Below(std::size(kFields))];
            if (at < b.size()) b[at] = static_cast<char>(rng_());
            what += "header byte " + std::to_string(at) + " changed";
            break;
        }
        case 4: {
            const std::size_t to = Below(2) && pageSize ? Below(pages) * pageSize : Below(b.size());
            b.resize(to);
            what += "cut to " + std::to_string(to) + " bytes";
            break;
        }
        case 5:
        case 6:
        case 7: {  // whole pages: swapped, copied over another, zeroed
            if (!pageSize || pages < 2) break;
            const std::size_t x = Below(pages), y = Below(pages);
            std::string px = b.substr(x * pageSize, pageSize), py = b.substr(y * pageSize, pageSize);
            const std::size_t kind = Below(3);
            if (kind == 0) {
                b.replace(x * pageSize, px.size(), py);
                b.replace(y * pageSize, py.size(), px);
                what += "pages " + std::to_string(x + 1) + " and " + std::to_string(y + 1) + " swapped";
            } else if (kind == 1) {
                b.replace(y * pageSize, py.size(), px);
                what += "page " + std::to_string(x + 1) + " copied over page " + std::to_string(y + 1);
            } else {
                b.replace(x * pageSize, px.size(), std::string(px.size(), '\0'));
                what += "page " + std::to_string(x + 1) + " zeroed";
            }
            break;
        }
        case 8: {
            const std::size_t at = Below(b.size() + 1), n = 1 + Below(64);
            std::string junk(n, '\0');
            for (char& c : junk) c = static_cast<char>(rng_());
            b.insert(at, junk);
            what += std::to_string(n) + " bytes inserted at " + std::to_string(at);
            break;
        }
        case 9: {
            const std::size_t at = Below(b.size()), n = std::min(1 + Below(64), b.size() - at);
            b.erase(at, n);
            what += std::to_string(n) + " bytes removed at " + std::to_string(at);
            break;
        }
        default: {  // a cell pointer or a cell's first bytes on a page: where rows are found
            if (!pageSize) break;
            const std::size_t page = Below(pages);
            const std::size_t at = page * pageSize + (page == 0 ? 100 : 0) + Below(24);
            if (at < b.size()) b[at] = static_cast<char>(rng_());
            what += "page " + std::to_string(page + 1) + " header byte " + std::to_string(at % pageSize) + " changed";
            break;
        }
        }
    }

    std::mt19937 rng_;
};

// --- The invariants --------------------------------------------------------------------------

// Opens `damaged` in a fresh folder and checks everything the header comment lists. Returns
// an empty string when all hold, else what went wrong.
std::string CheckOne(Scratch& scratch, const Seed& seed, const std::string& damaged, int round) {
    const fs::path file = scratch.Fresh() / "prefs.sqlite";
    WriteAll(file, damaged);
    std::ostringstream problems;

    std::map<std::string, Value> got;
    {
        Opened o = OpenStore(file);
        if (!o.error.empty()) return "threw: " + o.error;
        if (!o.store->persistent()) problems << "runs from memory:" << Joined(o.reports) << "\n";
        got = Contents(*o.store);
        if (seed.checksummed) {
            for (const auto& [key, value] : got) {
                const auto it = seed.values.find(key);
                if (it == seed.values.end())
                    problems << "gives key '" << key << "' (" << Show(value) << "), which the seed does not have\n";
                else if (it->second != value)
                    problems << "gives '" << key << "' as " << Show(value) << " instead of " << Show(it->second) << "\n";
            }
            if (o.reports.empty() && got != seed.values)
                problems << "lost " << seed.values.size() - std::min(seed.values.size(), got.size())
                         << " keys without a word\n";
        }
        if (o.reports.size() > 1) problems << "said more than one thing:" << Joined(o.reports) << "\n";
        o.store->SetInt("fuzz-round", round);
        got["fuzz-round"] = round;
    }
    Opened again = OpenStore(file);
    if (!again.error.empty()) return problems.str() + "threw when reopened: " + again.error;
    if (!again.reports.empty()) problems << "reopened with a report:" << Joined(again.reports) << "\n";
    if (Contents(*again.store) != got) problems << "reopened with other values\n";
    return problems.str();
}

class PrefsFuzz : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        seeds_ = LoadCorpus();
        ASSERT_FALSE(seeds_.empty()) << "no seed files in " << kCorpus;
    }

    // Keeps a failing file for a closer look and describes the failure.
    void Fail(const Seed& seed, const std::string& damaged, const std::string& what, const std::string& problems,
              const std::string& where) {
        const fs::path kept = fs::path(::testing::TempDir()) / ("prefs-fuzz-failure-" + std::to_string(::getpid()) +
                                                                "-" + std::to_string(failures_++) + ".sqlite");
        WriteAll(kept, damaged);
        ADD_FAILURE() << where << ", seed file " << seed.name << ", damage: " << what << "\n  kept as " << kept << "\n"
                      << problems;
    }

    Scratch scratch_;
    std::vector<Seed> seeds_;
    int failures_ = 0;
};

TEST_F(PrefsFuzz, DamagedStoresNeverGiveBackADamagedValue) {
    const long iterations = EnvNumber("TW_FUZZ_ITERATIONS", 1500);
    const auto base = static_cast<std::uint32_t>(EnvNumber("TW_FUZZ_SEED", 1));
    Mutator mutator(base);
    for (long round = 0; round < iterations && failures_ < 5; ++round) {
        const Seed& seed = seeds_[static_cast<std::size_t>(round) % seeds_.size()];
        std::string what;
        const std::string damaged = mutator.Mutate(seed.bytes, seed.pageSize, what);
        const std::string problems = CheckOne(scratch_, seed, damaged, static_cast<int>(round));
        if (!problems.empty())
            Fail(seed, damaged, what, problems,
                 "round " + std::to_string(round) + " of TW_FUZZ_SEED=" + std::to_string(base));
    }
}

// Damaged files that broke an earlier version of the store, kept in tests/fuzz/prefs/found/
// as "<seed name>--<what is wrong>.sqlite" and checked against their seed like any round.
TEST_F(PrefsFuzz, FilesThatOnceBrokeTheStoreStayFixed) {
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(kCorpus / "found")) {
        const std::string name = entry.path().filename().string();
        const std::size_t cut = name.find("--");
        const auto seed = std::find_if(seeds_.begin(), seeds_.end(), [&](const Seed& s) {
            return cut != std::string::npos && s.name == name.substr(0, cut) + ".sqlite";
        });
        if (seed == seeds_.end()) {
            ADD_FAILURE() << name << " does not name its seed file";
            continue;
        }
        const std::string damaged = ReadAll(entry.path());
        const std::string problems = CheckOne(scratch_, *seed, damaged, 0);
        if (!problems.empty()) Fail(*seed, damaged, name, problems, "a file found before");
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Every single bit of a row of each type, flipped in turn: the row is dropped and said so,
// never read back with another value.
TEST_F(PrefsFuzz, EverySingleBitFlipInARowIsCaught) {
    const auto seed = std::find_if(seeds_.begin(), seeds_.end(), [](const Seed& s) { return s.name == "kinds.sqlite"; });
    ASSERT_NE(seed, seeds_.end());
    const auto* file = reinterpret_cast<const unsigned char*>(seed->bytes.data());
    std::vector<std::pair<std::size_t, std::size_t>> cells;  // [start, end) in the file
    for (std::size_t page = 1; page * seed->pageSize < seed->bytes.size(); ++page) {
        const unsigned char* p = file + page * seed->pageSize;
        if (p[0] != 0x0d) continue;  // a table leaf
        std::vector<std::size_t> starts;
        for (std::size_t i = 0, n = (std::size_t{p[3]} << 8) | p[4]; i < n; ++i)
            starts.push_back(page * seed->pageSize + ((std::size_t{p[8 + 2 * i]} << 8) | p[9 + 2 * i]));
        std::sort(starts.begin(), starts.end());
        for (std::size_t i = 0; i < starts.size(); ++i)
            cells.emplace_back(starts[i], i + 1 < starts.size() ? starts[i + 1] : (page + 1) * seed->pageSize);
    }
    int rows = 0;
    for (const char* key : {"int.min", "float.nan", "str.nul"}) {
        const std::size_t at = seed->bytes.find(key);
        const auto cell = std::find_if(cells.begin(), cells.end(),
                                       [&](const auto& c) { return c.first <= at && at < c.second; });
        ASSERT_NE(cell, cells.end()) << key << " is not in a table leaf of " << seed->name;
        ++rows;
        for (std::size_t byte = cell->first; byte < cell->second; ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                std::string damaged = seed->bytes;
                damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
                const std::string problems = CheckOne(scratch_, *seed, damaged, 0);
                if (!problems.empty())
                    Fail(*seed, damaged, "bit " + std::to_string(bit) + " of byte " + std::to_string(byte) + " flipped",
                         problems, std::string("the row of ") + key);
                if (failures_ >= 5) return;
            }
        }
    }
    EXPECT_EQ(rows, 3);
}

}  // namespace
