// The preference store: typed values that come back exactly, survive the game being killed,
// and survive a damaged file without losing the keys that can still be read or ever giving
// back a damaged value, in a writable folder or a read-only one.
#include "engine/prefs/SqlitePreferences.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "support/Files.h"

#include <bit>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tw::SqlitePreferences;

// A value as a test writes it; floats by bit pattern so NaNs and -0 compare exactly.
struct FloatOf {
    std::uint32_t bits;
    bool operator==(const FloatOf&) const = default;
};
using Stored = std::variant<int, FloatOf, std::string>;

FloatOf Bits(float f) { return {std::bit_cast<std::uint32_t>(f)}; }

void Write(tw::Preferences& p, const std::string& key, const Stored& v) {
    if (const int* i = std::get_if<int>(&v)) p.SetInt(key, *i);
    else if (const FloatOf* f = std::get_if<FloatOf>(&v)) p.SetFloat(key, std::bit_cast<float>(f->bits));
    else p.SetString(key, std::get<std::string>(v));
}

// Reads `key` as the type of `like`, twice with different defaults: nullopt when both reads
// answer with their default, the value when both agree.
std::optional<Stored> Read(tw::Preferences& p, const std::string& key, const Stored& like) {
    std::optional<Stored> result;
    bool defaulted = false;
    if (std::holds_alternative<int>(like)) {
        const int a = p.GetInt(key, 11), b = p.GetInt(key, 22);
        defaulted = a == 11 && b == 22;
        if (!defaulted && a == b) result = a;
    } else if (std::holds_alternative<FloatOf>(like)) {
        const FloatOf a = Bits(p.GetFloat(key, 1.5f)), b = Bits(p.GetFloat(key, -2.5f));
        defaulted = a == Bits(1.5f) && b == Bits(-2.5f);
        if (!defaulted && a == b) result = a;
    } else {
        const std::string a = p.GetString(key, "\x01first default"), b = p.GetString(key, "\x02second default");
        defaulted = a == "\x01first default" && b == "\x02second default";
        if (!defaulted && a == b) result = a;
    }
    if (!defaulted && !result) ADD_FAILURE() << "reads of " << key << " depend on the default passed";
    return result;
}

using tw::test::ReadAll;
using tw::test::WriteAll;

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "twprefs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir_ = pattern;
        file_ = dir_ / "prefs.db";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    std::unique_ptr<SqlitePreferences> Open(const fs::path& file) {
        reports_.clear();
        return std::make_unique<SqlitePreferences>(file, [this](const std::string& m) { reports_.push_back(m); });
    }
    std::unique_ptr<SqlitePreferences> Open() { return Open(file_); }

    std::string Reports() const {
        std::string all;
        for (const auto& r : reports_) all += "\n  " + r;
        return all;
    }

    fs::path dir_;
    fs::path file_;
    std::vector<std::string> reports_;
};

// --- Reads and writes -------------------------------------------------------------

TEST_F(PreferencesTest, ReadsGiveTheDefaultForAbsentKeysAndForValuesOfAnotherType) {
    {
        auto p = Open();
        p->SetInt("i", 5);
        p->SetFloat("f", 2.5f);
        p->SetString("s", "text");
        p->SetInt("changes type", 1);
        p->SetString("changes type", "now a string");
    }
    auto check = [](tw::Preferences& p) {
        EXPECT_EQ(p.GetInt("missing", 42), 42);
        EXPECT_EQ(p.GetFloat("missing", 4.25f), 4.25f);
        EXPECT_EQ(p.GetString("missing", "dflt"), "dflt");
        EXPECT_EQ(p.GetInt("f", 42), 42);
        EXPECT_EQ(p.GetInt("s", 42), 42);
        EXPECT_EQ(p.GetFloat("i", 4.25f), 4.25f);
        EXPECT_EQ(p.GetFloat("s", 4.25f), 4.25f);
        EXPECT_EQ(p.GetString("i", "dflt"), "dflt");
        EXPECT_EQ(p.GetString("f", "dflt"), "dflt");
        // Keys match exactly.
        EXPECT_EQ(p.GetInt("I", 42), 42);
        EXPECT_EQ(p.GetInt("i ", 42), 42);
        EXPECT_EQ(p.GetInt("i", 42), 5);
        // The latest Set decides the type.
        EXPECT_EQ(p.GetInt("changes type", 42), 42);
        EXPECT_EQ(p.GetString("changes type", "dflt"), "now a string");
    };
    auto p = Open();
    SCOPED_TRACE("after reopening");
    check(*p);
    p->SetString("i", "shadow");  // same key, other type, within a session
    EXPECT_EQ(p->GetInt("i", 42), 42);
    EXPECT_TRUE(reports_.empty()) << Reports();
}

TEST_F(PreferencesTest, EveryValueComesBackExactlyInTheSessionAndAfterReopening) {
    std::string everyByte(1 << 20, '\0');
    for (std::size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = static_cast<char>((i * 7 + i / 256) & 0xff);

    struct Case {
        const char* what;
        std::string key;
        Stored value;
    };
    const std::vector<Case> cases = {
        {"largest int", "int.max", INT_MAX},
        {"smallest int", "int.min", INT_MIN},
        {"minus one", "int.minus1", -1},
        {"2^25, beyond a float's integers", "float.2p25", Bits(33554432.0f)},
        {"0.1", "float.tenth", Bits(0.1f)},
        {"negative zero", "float.negzero", Bits(-0.0f)},
        {"smallest denormal", "float.denorm.min", Bits(std::numeric_limits<float>::denorm_min())},
        {"largest denormal", "float.denorm.max", FloatOf{0x007fffffu}},
        {"largest float", "float.max", Bits(std::numeric_limits<float>::max())},
        {"negative infinity", "float.neginf", Bits(-std::numeric_limits<float>::infinity())},
        {"NaN with a payload", "float.nan", FloatOf{0x7fc12345u}},
        {"negative NaN", "float.negnan", FloatOf{0xffc00001u}},
        {"empty string", "str.empty", std::string()},
        {"embedded NULs", "str.nul", std::string("a\0b\0", 4)},
        {"UTF-8", "str.utf8", std::string("Ünïcödé ✓ 🌀 e\xcc\x81")},
        {"bytes that are not UTF-8", "str.bytes", std::string("\xff\xfe\xc3(")},
        {"1 MB of every byte value", "str.big", everyByte},
        {"empty key", "", 7},
        {"key with a NUL", std::string("k\0ey", 4), 8},
        {"UTF-8 key", "ключ🌀", 9},
        {"1000-byte key", std::string(1000, 'k'), 10},
    };
    {
        auto p = Open();
        for (const auto& c : cases) {
            // Write something else first so the update path is used, not just the insert.
            Write(*p, c.key,
                  std::holds_alternative<int>(c.value)       ? Stored(12345)
                  : std::holds_alternative<FloatOf>(c.value) ? Stored(Bits(12345.f))
                                                             : Stored(std::string("placeholder")));
            Write(*p, c.key, c.value);
        }
        for (const auto& c : cases) EXPECT_EQ(Read(*p, c.key, c.value), c.value) << c.what << ", same session";
    }
    auto p = Open();
    for (const auto& c : cases) EXPECT_EQ(Read(*p, c.key, c.value), c.value) << c.what << ", after reopening";
    EXPECT_TRUE(reports_.empty()) << Reports();
}

// --- Killed processes ---------------------------------------------------------------

FloatOf FloatFor(std::uint32_t i) { return Bits(static_cast<float>(i) * 0.37f + 0.1f); }
std::string StringFor(std::uint32_t i) { return "value " + std::to_string(i) + std::string(i % 300, 'x'); }
constexpr std::uint32_t kFloatSlots = 64;
constexpr std::uint32_t kBigEvery = 97;

// Latest index <= last that wrote slot `slot` of a rotation of `every`, if any.
std::optional<std::uint32_t> LatestWrite(std::uint32_t last, std::uint32_t every, std::uint32_t slot) {
    if (last < slot) return std::nullopt;
    return last - (last - slot) % every;
}

// When to kill a writer: after it acknowledged `acks` steps, or (acks == 0) `micros`
// microseconds after it started, whatever it is doing then.
struct KillAt {
    int acks = 0;
    long micros = 0;
};

// Forks a child that runs `steps` (which calls `ack(i)` after each finished step i and never
// returns), kills it with SIGKILL at `when`, and gives the last step it acknowledged.
std::optional<std::uint32_t> RunUntilKilled(const std::function<void(const std::function<void(std::uint32_t)>&)>& steps,
                                            KillAt when) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return std::nullopt;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        steps([fd = pipeFds[1]](std::uint32_t i) {
            if (::write(fd, &i, sizeof i) != sizeof i) ::_exit(3);
        });
        ::_exit(4);
    }
    ::close(pipeFds[1]);
    std::optional<std::uint32_t> last;
    std::uint32_t ack = 0;
    if (when.acks > 0) {
        for (int acks = 0; acks < when.acks && ::read(pipeFds[0], &ack, sizeof ack) == sizeof ack; ++acks) last = ack;
    } else {
        const timespec delay{when.micros / 1000000, (when.micros % 1000000) * 1000};
        ::nanosleep(&delay, nullptr);
    }
    ::kill(child, SIGKILL);
    while (::read(pipeFds[0], &ack, sizeof ack) == sizeof ack) last = ack;  // acks already in flight
    ::close(pipeFds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer died on its own: " << status;
    return last;
}

TEST_F(PreferencesTest, EveryAcknowledgedWriteSurvivesAKillAtAnyMoment) {
    for (const int killAfter : {1, 60, 700}) {
        SCOPED_TRACE("killed after " + std::to_string(killAfter) + " acknowledged writes");
        const fs::path file = dir_ / ("killed-" + std::to_string(killAfter) + ".db");
        const std::optional<std::uint32_t> last = RunUntilKilled(
            [&](const auto& ack) {
                SqlitePreferences p(file, nullptr);
                for (std::uint32_t i = 0;; ++i) {
                    p.SetInt("counter", static_cast<int>(i));
                    p.SetFloat("f" + std::to_string(i % kFloatSlots), std::bit_cast<float>(FloatFor(i).bits));
                    p.SetString("s" + std::to_string(i), StringFor(i));
                    if (i % kBigEvery == 0) p.SetString("big", std::string(200000, static_cast<char>('a' + i % 26)));
                    // Acknowledge only after every Set of this round has returned.
                    ack(i);
                }
            },
            {.acks = killAfter});
        ASSERT_TRUE(last.has_value());

        const std::uint32_t n = *last;
        auto p = Open(file);
        EXPECT_TRUE(reports_.empty()) << Reports();
        // The round after the last acknowledgement may or may not have landed.
        const int counter = p->GetInt("counter", -1);
        EXPECT_TRUE(counter == static_cast<int>(n) || counter == static_cast<int>(n + 1)) << counter << " vs " << n;
        for (std::uint32_t i = 0; i <= n; ++i)
            ASSERT_EQ(Read(*p, "s" + std::to_string(i), std::string()), Stored(StringFor(i))) << "s" << i;
        for (std::uint32_t slot = 0; slot < kFloatSlots; ++slot) {
            const auto latest = LatestWrite(n, kFloatSlots, slot);
            if (!latest) continue;
            const auto got = Read(*p, "f" + std::to_string(slot), FloatOf{});
            const bool inFlight = (n + 1) % kFloatSlots == slot && got == Stored(FloatFor(n + 1));
            EXPECT_TRUE(got == Stored(FloatFor(*latest)) || inFlight) << "f" << slot;
        }
        const std::uint32_t big = *LatestWrite(n, kBigEvery, 0);
        const std::string gotBig = p->GetString("big", "");
        const bool bigInFlight = (n + 1) % kBigEvery == 0 &&
                                 gotBig == std::string(200000, static_cast<char>('a' + (n + 1) % 26));
        EXPECT_TRUE(gotBig == std::string(200000, static_cast<char>('a' + big % 26)) || bigInFlight);
    }
}

long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// One Set of the random writer: step i of run `run` under `seed`. Values hold the step number,
// so each one was written exactly once.
struct Step {
    std::string key;
    Stored value;
};

Step StepOf(std::uint64_t seed, int run, std::uint32_t i) {
    std::mt19937_64 rng(seed ^ (std::uint64_t(run) << 32) ^ (std::uint64_t(i) * 0x9E3779B97F4A7C15ull));
    Step step;
    step.key = "k" + std::to_string(rng() % 24);
    const unsigned kind = rng() % 24;
    if (kind == 0)  // long enough for overflow pages, and to fill the WAL towards a checkpoint
        step.value = "big " + std::to_string(i) + std::string(4000 + rng() % 60000, static_cast<char>('a' + i % 26));
    else if (kind < 9) step.value = "s" + std::to_string(i) + std::string(rng() % 300, 'x');
    else if (kind < 16) step.value = Bits(static_cast<float>(i) + 0.25f);
    else step.value = static_cast<int>(i) * 3 + 1;
    return step;
}

// Sessions of the random writer: open, some Sets (each acknowledged once it returned),
// sometimes a Flush, close (which checkpoints), again. Kills land in any of these.
[[noreturn]] void RandomWriter(const fs::path& file, std::uint64_t seed, int run,
                               const std::function<void(std::uint32_t)>& ack) {
    std::mt19937 rng(static_cast<std::uint32_t>(seed) + static_cast<std::uint32_t>(run));
    for (std::uint32_t i = 0;;) {
        SqlitePreferences p(file, nullptr);
        for (std::uint32_t n = 1 + rng() % 60; n > 0; --n, ++i) {
            Write(p, StepOf(seed, run, i).key, StepOf(seed, run, i).value);
            if (rng() % 8 == 0) p.Flush();
            ack(i);
        }
    }
}

// Kills a writing process at random moments (seeded; TW_CRASH_RUNS and TW_CRASH_SEED change
// how many and which, scripts/prefs-crash-test runs 1,000): after each kill every
// acknowledged write is there with its exact value, the write in flight is there or not, and
// nothing holds a value that was never written. Runs follow each other on the same file, so
// a run also starts from whatever the kill before it left (a WAL not folded in, a checkpoint
// cut short).
TEST_F(PreferencesTest, RandomKillsLoseNoAcknowledgedWrite) {
    const long runs = EnvNumber("TW_CRASH_RUNS", 120);
    const std::uint64_t seed = static_cast<std::uint64_t>(EnvNumber("TW_CRASH_SEED", 20240611));
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    const fs::path file = dir_ / "killed.db";
    const fs::path copy = dir_ / "check" / "killed.db";
    std::map<std::string, Stored> known;  // what the store held after the previous kill
    long acknowledged = 0, killedOpening = 0;

    for (int run = 0; run < runs && !HasFailure(); ++run) {
        const long micros = static_cast<long>(rng() % 20000);
        SCOPED_TRACE("run " + std::to_string(run) + " of seed " + std::to_string(seed) + ", killed after " +
                     std::to_string(micros) + " us");
        const std::optional<std::uint32_t> last = RunUntilKilled(
            [&](const auto& ack) { RandomWriter(file, seed, run, ack); }, {.micros = micros});
        const std::uint32_t done = last ? *last + 1 : 0;  // steps 0..done-1 acknowledged; step `done` in flight
        acknowledged += done;
        if (done == 0) ++killedOpening;

        // What each key may hold now: its latest acknowledged value (or what it held before
        // this run), or the value of the step in flight.
        std::map<std::string, std::vector<Stored>> allowed;
        for (const auto& [key, value] : known) allowed[key] = {value};
        for (std::uint32_t i = 0; i < done; ++i) {
            const Step step = StepOf(seed, run, i);
            allowed[step.key] = {step.value};
        }
        const Step inFlight = StepOf(seed, run, done);
        allowed[inFlight.key].push_back(inFlight.value);
        const bool mayBeAbsent = !known.contains(inFlight.key) && allowed[inFlight.key].size() == 1;

        // Checked on a copy, so the next run starts from exactly what this kill left.
        std::error_code ec;
        fs::remove_all(copy.parent_path(), ec);
        fs::create_directories(copy.parent_path());
        for (const char* suffix : {"", "-wal"})
            if (fs::exists(file.string() + suffix)) fs::copy_file(file.string() + suffix, copy.string() + suffix);
        auto p = Open(copy);
        const bool emptyNote = reports_.size() == 1 && reports_[0].find("was an empty file") != std::string::npos;
        EXPECT_TRUE(reports_.empty() || (emptyNote && known.empty() && done == 0)) << Reports();

        known.clear();
        for (const auto& [key, text] : p->Dump()) {
            const auto it = allowed.find(key);
            if (it == allowed.end()) {
                ADD_FAILURE() << key << " holds " << text << " but was never written";
                continue;
            }
            bool matched = false;
            for (const Stored& value : it->second) {
                if (Read(*p, key, value) == value) {
                    known[key] = value;
                    matched = true;
                    break;
                }
            }
            EXPECT_TRUE(matched) << key << " holds " << text << ", not a value written last";
        }
        for (const auto& [key, values] : allowed) {
            if (known.contains(key) || (key == inFlight.key && mayBeAbsent)) continue;
            ADD_FAILURE() << key << " lost its acknowledged value";
        }
    }
    std::printf(
        "%ld kills of a writing process (%ld before its first write returned), %ld acknowledged writes checked\n", runs,
        killedOpening, acknowledged);
}

// --- Damaged files ------------------------------------------------------------------

// What the damaged-file tests write before breaking the file: enough rows to fill several
// pages, of all three types, and one string long enough to need overflow pages.
const std::map<std::string, Stored>& Contents() {
    static const std::map<std::string, Stored> contents = [] {
        std::map<std::string, Stored> c;
        for (int i = 0; i < 200; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "key-%03d", i);
            if (i % 3 == 0) c[key] = i * 7919 - 500000;
            else if (i % 3 == 1) c[key] = Bits(static_cast<float>(i) / 7.0f);
            else c[key] = "string number " + std::to_string(i) + std::string(40 + i % 50, '.');
        }
        c["key-100-long"] = RandomBytes(100000, 99);  // written in the middle, between key-100 and key-101
        return c;
    }();
    return contents;
}

std::size_t PageSize(const std::string& file) {
    const auto* h = reinterpret_cast<const unsigned char*>(file.data());
    const std::size_t size = (std::size_t{h[16]} << 8) | h[17];
    return size == 1 ? 65536 : size;
}

// How many keys overwriting page `number` (1-based) can destroy: the rows on a table leaf,
// the long string for any other page that is not part of a tree (an overflow page).
std::size_t KeysOnPage(const std::string& file, std::size_t number) {
    const std::size_t pageSize = PageSize(file);
    const auto* page = reinterpret_cast<const unsigned char*>(file.data()) + (number - 1) * pageSize;
    switch (page[0]) {
    case 0x0d: return (std::size_t{page[3]} << 8) | page[4];
    case 0x02:
    case 0x05:
    case 0x0a: return 0;
    default: return 1;
    }
}

std::size_t OverwritePage(const fs::path& path, std::size_t number) {
    std::string file = ReadAll(path);
    const std::size_t pageSize = PageSize(file);
    const std::size_t lost = KeysOnPage(file, number);
    file.replace((number - 1) * pageSize, pageSize, RandomBytes(pageSize, static_cast<unsigned>(number)));
    WriteAll(path, file);
    return lost;
}

void RunSql(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Flips one bit of the byte `at` places into the first copy of `pattern` in the file.
std::size_t FlipBitIn(const fs::path& path, const std::string& pattern, std::size_t at, int bit) {
    std::string file = ReadAll(path);
    const std::size_t found = file.find(pattern);
    EXPECT_NE(found, std::string::npos) << "the file does not hold the bytes to damage";
    if (found == std::string::npos) return 0;
    file[found + at] = static_cast<char>(file[found + at] ^ (1 << bit));
    WriteAll(path, file);
    return 1;
}

std::size_t SetByte(const fs::path& path, std::size_t at, char value) {
    std::string file = ReadAll(path);
    file[at] = value;
    WriteAll(path, file);
    return 0;
}

// The bytes of a table row's key followed by the value of an int stored in 3 bytes.
std::string KeyThenInt24(const std::string& key, int value) {
    std::string out = key;
    for (int shift = 16; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
    return out;
}

struct Damage {
    const char* name;
    // Breaks the closed store file; returns how many of the keys it may have destroyed.
    std::size_t (*apply)(const fs::path& file);
    std::vector<std::string> namedInReport = {};
    // Only a store whose rows carry checksums can tell this damage from a real value.
    bool needsChecksums = false;
    // The damage lives in the WAL, which a store that cannot write does not read.
    bool inWal = false;
};

const Damage kDamages[] = {
    {"garbage",
     [](const fs::path& f) {
         WriteAll(f, RandomBytes(ReadAll(f).size(), 1));
         return Contents().size();
     }},
    {"header_overwritten",
     [](const fs::path& f) {
         std::string file = ReadAll(f);
         file.replace(0, 100, RandomBytes(100, 2));
         WriteAll(f, file);
         return std::size_t{0};
     }},
    {"table_root_overwritten", [](const fs::path& f) { return OverwritePage(f, 2); }},
    {"one_leaf_overwritten",
     [](const fs::path& f) {
         const std::string file = ReadAll(f);
         const std::size_t pages = file.size() / PageSize(file);
         int leavesSeen = 0;
         for (std::size_t n = 3; n <= pages; ++n)
             if (static_cast<unsigned char>(file[(n - 1) * PageSize(file)]) == 0x0d && ++leavesSeen == 2)
                 return OverwritePage(f, n);
         ADD_FAILURE() << "the test data fills fewer than two table leaves";
         return std::size_t{0};
     }},
    {"truncated_mid_file",
     [](const fs::path& f) {
         // Cut through the middle of the second table leaf, so rows and the long string's
         // overflow pages go missing together.
         const std::string file = ReadAll(f);
         const std::size_t pageSize = PageSize(file), pages = file.size() / pageSize;
         std::size_t intact = 0, cut = 0;
         for (std::size_t n = 2; n <= pages && cut == 0; ++n) {
             if (static_cast<unsigned char>(file[(n - 1) * pageSize]) != 0x0d) continue;
             if (intact == 0) intact = KeysOnPage(file, n);
             else cut = (n - 1) * pageSize + pageSize / 2;
         }
         EXPECT_NE(cut, 0u) << "the test data fills fewer than two table leaves";
         fs::resize_file(f, cut);
         return Contents().size() - intact + 1;  // +1: the long string's row may sit on the first leaf
     }},
    {"another_program's_table",
     [](const fs::path& f) {
         fs::remove(f);
         RunSql(f, "CREATE TABLE scores(name TEXT, points INTEGER); INSERT INTO scores VALUES('key-000', 5);");
         return Contents().size();
     }},
    {"prefs_table_of_another_shape",
     [](const fs::path& f) {
         fs::remove(f);
         RunSql(f, "CREATE TABLE prefs(key TEXT, value); INSERT INTO prefs VALUES('key-000', 5);");
         return Contents().size();
     }},
    {"rows_that_cannot_be_read",
     [](const fs::path& f) {
         RunSql(f,
                "UPDATE prefs SET type = 9 WHERE key = 'key-007';"
                "UPDATE prefs SET value = 'text' WHERE key = 'key-003';");
         return std::size_t{2};
     },
     {"'key-007'", "'key-003'"}},
    {"bad_row_still_in_the_wal",
     [](const fs::path& f) {
         // As if the game died right after the bad write: the change lives only in the WAL.
         const fs::path wal = f.string() + "-wal";
         const fs::path mainCopy = f.string() + ".snapshot", walCopy = wal.string() + ".snapshot";
         sqlite3* db = nullptr;
         EXPECT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 0; UPDATE prefs SET type = 9 WHERE key = 'key-007';",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
         fs::copy_file(f, mainCopy);
         fs::copy_file(wal, walCopy);
         sqlite3_close(db);
         fs::rename(mainCopy, f);
         fs::rename(walCopy, wal);
         return std::size_t{1};
     },
     {"'key-007'"},
     false,
     true},
    {"one_bit_flipped_in_a_string",
     [](const fs::path& f) { return FlipBitIn(f, "string number 2.", 15, 0); },
     {"'key-002'", "checksum"},
     true},
    {"one_bit_flipped_in_an_int",
     [](const fs::path& f) {
         const int value = std::get<int>(Contents().at("key-003"));
         return FlipBitIn(f, KeyThenInt24("key-003", value), 8, 3);
     },
     {"'key-003'", "checksum"},
     true},
    {"one_bit_flipped_on_an_overflow_page",
     [](const fs::path& f) {
         const std::string& big = std::get<std::string>(Contents().at("key-100-long"));
         return FlipBitIn(f, big.substr(60000, 32), 16, 6);
     },
     {"'key-100-long'", "checksum"},
     true},
    {"text_key_shadowed_by_a_binary_one",
     [](const fs::path& f) {
         // Read in storage order, the row with the lower rowid would hide the real one. (A
         // number given as a key is stored as text; a blob is the only other kind it can hold.)
         RunSql(f, "INSERT INTO prefs(rowid, key, type, value) VALUES(-1, CAST('key-000' AS BLOB), 0, 1);");
         return std::size_t{0};
     },
     {"binary data 'key-000'"}},
    {"cut_inside_the_last_page",
     [](const fs::path& f) {
         const std::string file = ReadAll(f);
         const std::size_t pageSize = PageSize(file);
         fs::resize_file(f, file.size() - pageSize / 3);
         return KeysOnPage(file, file.size() / pageSize);
     }},
    {"cut_to_less_than_a_page",
     [](const fs::path& f) {
         fs::resize_file(f, PageSize(ReadAll(f)) - 100);
         return Contents().size();
     }},
    {"one_byte_file",
     [](const fs::path& f) {
         WriteAll(f, "x");
         return Contents().size();
     },
     {"1 byte"}},
    {"a_line_of_text",
     [](const fs::path& f) {
         WriteAll(f, "volume=7\n");
         return Contents().size();
     }},
    {"a_page_of_text",
     [](const fs::path& f) {
         WriteAll(f, std::string(4096, 'x'));
         return Contents().size();
     }},
    // SQLite opens a file with a higher write version read-only: the store would stay in memory.
    {"header_marks_a_newer_file_format", [](const fs::path& f) { return SetByte(f, 18, 3); }},
    {"header_gives_an_unknown_schema_format", [](const fs::path& f) { return SetByte(f, 47, 9); }},
    // The schema page says it holds no tables: SQLite then sees an empty database.
    {"schema_page_lost_its_entries", [](const fs::path& f) { return SetByte(f, 104, 0); }},
    // The table's root page holds a copy of one of its leaves: the table reads as that leaf
    // alone and passes SQLite's quick check, while the key index still lists every row.
    {"table_root_replaced_by_one_of_its_leaves",
     [](const fs::path& f) {
         std::string file = ReadAll(f);
         const std::size_t pageSize = PageSize(file);
         const auto* root = reinterpret_cast<const unsigned char*>(file.data()) + pageSize;  // page 2
         EXPECT_EQ(root[0], 0x05) << "the table's root is not an interior page";
         const std::size_t cell = (std::size_t{root[12]} << 8) | root[13];  // the first cell: a child's page number
         const std::size_t child = (std::size_t{root[cell]} << 24) | (std::size_t{root[cell + 1]} << 16) |
                                   (std::size_t{root[cell + 2]} << 8) | root[cell + 3];
         file.replace(pageSize, pageSize, file.substr((child - 1) * pageSize, pageSize));
         WriteAll(f, file);
         return std::size_t{0};
     }},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// Writes `contents` the way the store did before rows had checksums: three columns, user_version 1.
void WriteOldFormatStore(const fs::path& file, const std::map<std::string, Stored>& contents) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode = WAL; PRAGMA secure_delete = ON; BEGIN IMMEDIATE;"
                           "CREATE TABLE prefs(key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value NOT NULL);"
                           "PRAGMA application_id = 1417105522; PRAGMA user_version = 1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO prefs(key, type, value) VALUES(?1, ?2, ?3)", -1, &insert, nullptr),
              SQLITE_OK);
    for (const auto& [key, value] : contents) {
        sqlite3_bind_text64(insert, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
        if (const int* i = std::get_if<int>(&value)) {
            sqlite3_bind_int64(insert, 2, 0);
            sqlite3_bind_int64(insert, 3, *i);
        } else if (const FloatOf* f = std::get_if<FloatOf>(&value)) {
            sqlite3_bind_int64(insert, 2, 1);
            sqlite3_bind_int64(insert, 3, f->bits);
        } else {
            const auto& text = std::get<std::string>(value);
            sqlite3_bind_int64(insert, 2, 2);
            sqlite3_bind_blob64(insert, 3, text.data(), text.size(), SQLITE_STATIC);
        }
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << key;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Runs `body` in a child process that cannot write to `dir` but can read `file` in it: as the
// unprivileged user 65534 when the tests run as root, since root writes through any permission
// bits. The child's failed expectations print as usual and fail the test through its exit
// status. False when no such process can be made here (the body did not run).
bool WithoutWriteAccess(const fs::path& dir, const fs::path& file, const std::function<void()>& body) {
    constexpr int kCannot = 77;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return false;
    }
    if (child == 0) {
        if (::geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0)
                ::_exit(kCannot);
        }
        const fs::path probe = dir / "write-probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            ::_exit(kCannot);  // the folder can still be written
        }
        if (::access(file.c_str(), R_OK) != 0) ::_exit(kCannot);  // e.g. a temp folder only root may enter
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw " << e.what();
        }
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "waitpid: " << std::strerror(errno);
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannot) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the check without write access failed (above)";
    return true;
}

void MakeReadOnly(const fs::path& dir, const fs::path& file) {
    const auto r = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto x = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    for (const char* suffix : {"", "-wal", "-shm"})
        if (fs::exists(file.string() + suffix)) fs::permissions(file.string() + suffix, r);
    fs::permissions(dir, r | x);
}

// Counts the keys of Contents() that read back, failing on any that reads back wrong.
std::size_t CountIntact(tw::Preferences& p) {
    std::size_t intact = 0;
    for (const auto& [key, value] : Contents()) {
        const auto got = Read(p, key, value);
        if (!got) continue;
        EXPECT_EQ(*got, value) << key << " came back with a wrong value";
        ++intact;
    }
    return intact;
}

class DamagedFileTest : public PreferencesTest, public ::testing::WithParamInterface<Damage> {
protected:
    void CheckRecovery(bool oldFormat) {
        if (oldFormat) {
            WriteOldFormatStore(file_, Contents());
        } else {
            auto p = Open();
            for (const auto& [key, value] : Contents()) Write(*p, key, value);
        }
        const std::size_t mayLose = GetParam().apply(file_);
        const std::string damaged = ReadAll(file_);
        const fs::path wal = file_.string() + "-wal";
        const std::optional<std::string> damagedWal = fs::exists(wal) ? std::optional(ReadAll(wal)) : std::nullopt;

        std::unique_ptr<SqlitePreferences> p;
        ASSERT_NO_THROW(p = Open());
        EXPECT_TRUE(p->persistent());
        const fs::path aside = file_.string() + ".corrupt-1";
        ASSERT_TRUE(fs::exists(aside)) << "not reported as damaged:" << Reports();
        EXPECT_TRUE(ReadAll(aside) == damaged) << "the damaged file was changed before it was kept";
        if (damagedWal) {
            EXPECT_TRUE(ReadAll(aside.string() + "-wal") == *damagedWal) << "its WAL was not kept with it";
        }

        const std::size_t intact = CountIntact(*p);
        EXPECT_GE(intact, Contents().size() - mayLose);

        ASSERT_EQ(reports_.size(), 1u) << Reports();
        const std::string& report = reports_[0];
        EXPECT_NE(report.find(file_.string()), std::string::npos) << report;
        EXPECT_NE(report.find(aside.string()), std::string::npos) << report;
        const std::string recovered = "Recovered " + std::to_string(intact) + (intact == 1 ? " key" : " keys");
        EXPECT_NE(report.find(recovered), std::string::npos) << "expected \"" << recovered << "\" in: " << report;
        for (const auto& name : GetParam().namedInReport) EXPECT_NE(report.find(name), std::string::npos) << report;

        // The rebuilt file is a healthy store holding what was recovered.
        p->SetInt("written after recovery", 1);
        p.reset();
        p = Open();
        EXPECT_TRUE(reports_.empty()) << Reports();
        EXPECT_EQ(CountIntact(*p), intact);
        EXPECT_EQ(p->GetInt("written after recovery", 0), 1);
        EXPECT_FALSE(fs::exists(file_.string() + ".corrupt-2"));
    }
};

TEST_P(DamagedFileTest, KeepsTheFileAsideAndRecoversTheReadableKeys) { CheckRecovery(false); }

// The same damage to a file written before rows had checksums (where it can be told apart
// without them).
class OldFormatDamagedFileTest : public DamagedFileTest {};
TEST_P(OldFormatDamagedFileTest, KeepsTheFileAsideAndRecoversTheReadableKeys) { CheckRecovery(true); }

std::string DamageName(const ::testing::TestParamInfo<Damage>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Preferences, DamagedFileTest, ::testing::ValuesIn(kDamages), DamageName);

std::vector<Damage> DamagesWithoutChecksums() {
    std::vector<Damage> out;
    for (const Damage& d : kDamages)
        if (!d.needsChecksums) out.push_back(d);
    return out;
}
INSTANTIATE_TEST_SUITE_P(Preferences, OldFormatDamagedFileTest, ::testing::ValuesIn(DamagesWithoutChecksums()),
                         DamageName);

// A damaged file in a folder that cannot be written: the same keys as in a writable folder
// are recovered, into memory, and the file is left exactly as it was.
class ReadOnlyDamagedFileTest : public DamagedFileTest {};

TEST_P(ReadOnlyDamagedFileTest, RecoversTheSameKeysIntoMemory) {
    {
        auto p = Open();
        for (const auto& [key, value] : Contents()) Write(*p, key, value);
    }
    const std::size_t mayLose = GetParam().apply(file_);
    const std::string damaged = ReadAll(file_);

    const fs::path writable = dir_ / "writable";
    fs::create_directory(writable);
    fs::copy_file(file_, writable / "prefs.db");
    std::size_t recoveredThere = 0;
    {
        auto p = Open(writable / "prefs.db");
        recoveredThere = CountIntact(*p);
    }
    EXPECT_GE(recoveredThere, Contents().size() - mayLose);

    MakeReadOnly(dir_, file_);
    const bool ran = WithoutWriteAccess(dir_, file_, [&] {
        std::unique_ptr<SqlitePreferences> p;
        ASSERT_NO_THROW(p = Open());
        EXPECT_FALSE(p->persistent());
        EXPECT_EQ(CountIntact(*p), recoveredThere);
        ASSERT_EQ(reports_.size(), 1u) << Reports();
        const std::string& report = reports_[0];
        EXPECT_NE(report.find(file_.string()), std::string::npos) << report;
        const std::string recovered = "Recovered " + std::to_string(recoveredThere) +
                                      (recoveredThere == 1 ? " key" : " keys") + " into memory";
        EXPECT_NE(report.find(recovered), std::string::npos) << "expected \"" << recovered << "\" in: " << report;
        EXPECT_NE(report.find("will not be saved"), std::string::npos) << report;
        p->SetInt("set while read-only", 4);
        EXPECT_EQ(p->GetInt("set while read-only", 0), 4);
    });
    if (!ran) GTEST_SKIP() << "cannot make a process here that is refused writes to " << dir_;
    EXPECT_TRUE(ReadAll(file_) == damaged) << "the damaged file was changed";
    EXPECT_FALSE(fs::exists(file_.string() + ".corrupt-1"));
}

std::vector<Damage> DamagesOfTheMainFile() {
    std::vector<Damage> out;
    for (const Damage& d : kDamages)
        if (!d.inWal) out.push_back(d);
    return out;
}
INSTANTIATE_TEST_SUITE_P(Preferences, ReadOnlyDamagedFileTest, ::testing::ValuesIn(DamagesOfTheMainFile()), DamageName);

// Runs a one-value query on a store file from outside.
std::int64_t QueryNumber(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    std::int64_t result = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            result = sqlite3_column_int64(st, 0);
        else ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

// A store written before rows had checksums opens as it is, and from then on its rows carry
// checksums that catch damage like any other.
TEST_F(PreferencesTest, AStoreFromBeforeChecksumsOpensAndGetsChecksums) {
    const std::map<std::string, Stored> old = {
        {"points", 1234},
        {"int.min", INT_MIN},
        {"totalSpins-prefs", Bits(33554432.0f)},
        {"float.nan", FloatOf{0x7fc12345u}},
        {"float.negzero", Bits(-0.0f)},
        {"player-prefs", std::string("fidget3")},
        {"str.empty", std::string()},
        {"str.nul", std::string("a\0b\0", 4)},
        {std::string("k\0ey", 4), 8},
        {"ключ🌀", std::string(3000, 'q')},
    };
    WriteOldFormatStore(file_, old);
    ASSERT_EQ(QueryNumber(file_, "PRAGMA user_version"), 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first open" : "reopened");
        auto p = Open();
        EXPECT_TRUE(p->persistent());
        EXPECT_TRUE(reports_.empty()) << Reports();
        for (const auto& [key, value] : old) EXPECT_EQ(Read(*p, key, value), value) << key;
    }
    EXPECT_EQ(QueryNumber(file_, "PRAGMA user_version"), 2);
    EXPECT_EQ(QueryNumber(file_, "SELECT count(*) FROM prefs WHERE sum IS NULL"), 0);

    // A bit flipped in an old row now shows.
    FlipBitIn(file_, std::string(100, 'q'), 50, 1);
    auto p = Open();
    ASSERT_EQ(reports_.size(), 1u) << Reports();
    EXPECT_NE(reports_[0].find("Could not use 1 entry: 'ключ🌀' (its checksum"), std::string::npos) << reports_[0];
    for (const auto& [key, value] : old) {
        if (key == "ключ🌀") continue;
        EXPECT_EQ(Read(*p, key, value), value) << key;
    }
    EXPECT_EQ(p->GetString("ключ🌀", "gone"), "gone");
}

// A game killed while it recovers a damaged file: the next start ends up with every key the
// recovery gets, however far the killed one had come.
TEST_F(PreferencesTest, AKillWhileRecoveringLosesNothing) {
    {
        auto p = Open();
        for (const auto& [key, value] : Contents()) Write(*p, key, value);
    }
    OverwritePage(file_, 5);
    const std::string damaged = ReadAll(file_);

    // An uninterrupted recovery, for what to expect and how long it takes.
    const fs::path reference = dir_ / "reference" / "prefs.db";
    fs::create_directories(reference.parent_path());
    WriteAll(reference, damaged);
    const auto started = std::chrono::steady_clock::now();
    std::size_t expected = 0;
    {
        auto p = Open(reference);
        expected = CountIntact(*p);
    }
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_GT(expected, Contents().size() / 2);

    std::mt19937 rng(7);
    for (int run = 0; run < 40 && !HasFailure(); ++run) {
        const fs::path file = dir_ / ("run-" + std::to_string(run)) / "prefs.db";
        fs::create_directories(file.parent_path());
        WriteAll(file, damaged);
        const long micros = static_cast<long>(rng() % (took.count() * 3 / 2 + 1));
        SCOPED_TRACE("killed " + std::to_string(micros) + " us into a recovery of " + std::to_string(took.count()) +
                     " us");
        RunUntilKilled(
            [&](const auto& ack) {
                SqlitePreferences p(file, nullptr);
                ack(0);
                for (;;) ::pause();
            },
            {.micros = micros});
        {
            auto p = Open(file);
            EXPECT_LE(reports_.size(), 1u) << Reports();
            EXPECT_EQ(CountIntact(*p), expected) << Reports();
        }
        auto p = Open(file);
        EXPECT_TRUE(reports_.empty()) << Reports();
        EXPECT_EQ(CountIntact(*p), expected);
        EXPECT_TRUE(ReadAll(file.string() + ".corrupt-1") == damaged) << "the damaged file was not kept";
    }
}

TEST_F(PreferencesTest, DamageFoundWhileRunningLosesNothing) {
    {
        auto p = Open();
        for (const auto& [key, value] : Contents()) Write(*p, key, value);
    }
    auto p = Open();
    std::string file = ReadAll(file_);
    const std::size_t pageSize = PageSize(file);
    file.replace(pageSize, file.size() - pageSize, RandomBytes(file.size() - pageSize, 5));
    WriteAll(file_, file);
    RunSql(file_, "PRAGMA user_version = 5");  // another writer, so the store reads the file again

    p->SetInt("written after the damage", 1);
    ASSERT_EQ(reports_.size(), 1u) << Reports();
    EXPECT_NE(reports_[0].find(file_.string() + ".corrupt-1"), std::string::npos) << reports_[0];
    EXPECT_NE(reports_[0].find("Recovered " + std::to_string(Contents().size() + 1) + " keys"), std::string::npos)
        << reports_[0];
    EXPECT_TRUE(p->persistent());
    p.reset();

    p = Open();
    EXPECT_TRUE(reports_.empty()) << Reports();
    for (const auto& [key, value] : Contents()) EXPECT_EQ(Read(*p, key, value), value) << key;
    EXPECT_EQ(p->GetInt("written after the damage", 0), 1);
}

TEST_F(PreferencesTest, NeverReplacesAnEarlierDamagedCopy) {
    std::vector<std::string> damaged;
    for (unsigned round = 1; round <= 2; ++round) {
        {
            auto p = Open();
            p->SetInt("round", static_cast<int>(round));
        }
        damaged.push_back(RandomBytes(fs::file_size(file_), round));
        WriteAll(file_, damaged.back());
        auto p = Open();
        EXPECT_EQ(reports_.size(), 1u) << Reports();
    }
    EXPECT_TRUE(ReadAll(file_.string() + ".corrupt-1") == damaged[0]);
    EXPECT_TRUE(ReadAll(file_.string() + ".corrupt-2") == damaged[1]);
}

// --- Places that cannot hold the file ---------------------------------------------------

TEST_F(PreferencesTest, RunsFromMemoryWhereNoFileCanBeOpened) {
    struct Place {
        const char* what;
        fs::path file;
        void (*prepare)(const fs::path& dir);
    };
    const Place places[] = {
        {"inside a regular file", dir_ / "plain" / "prefs.db", [](const fs::path& d) { WriteAll(d / "plain", "x"); }},
        {"a directory", dir_ / "folder", [](const fs::path& d) { fs::create_directory(d / "folder"); }},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        place.prepare(dir_);
        std::unique_ptr<SqlitePreferences> p;
        ASSERT_NO_THROW(p = Open(place.file));
        EXPECT_FALSE(p->persistent());
        ASSERT_EQ(reports_.size(), 1u) << Reports();
        EXPECT_NE(reports_[0].find(place.file.string()), std::string::npos) << reports_[0];
        EXPECT_NE(reports_[0].find("memory"), std::string::npos) << reports_[0];
        p->SetInt("volume", 3);
        p->SetString("name", "player");
        EXPECT_EQ(p->GetInt("volume", 0), 3);
        EXPECT_EQ(p->GetString("name", ""), "player");
        EXPECT_FALSE(p->Flush());
    }
}

TEST_F(PreferencesTest, AReadOnlyFolderStillGivesTheSavedValues) {
    {
        auto p = Open();
        p->SetInt("volume", 7);
    }
    MakeReadOnly(dir_, file_);
    const bool ran = WithoutWriteAccess(dir_, file_, [&] {
        auto p = Open();
        EXPECT_FALSE(p->persistent());
        EXPECT_EQ(p->GetInt("volume", 0), 7);
        ASSERT_EQ(reports_.size(), 1u) << Reports();
        EXPECT_NE(reports_[0].find("memory"), std::string::npos) << reports_[0];
        p->SetInt("volume", 8);
        EXPECT_EQ(p->GetInt("volume", 0), 8);
    });
    if (!ran) GTEST_SKIP() << "cannot make a process here that is refused writes to " << dir_;
}

// The int stored under `key` in a copy of the main file alone, without its WAL: what the
// checkpoints have folded in so far. Empty while the copy cannot be read (taken in the
// middle of a checkpoint) or lacks the key.
std::optional<std::int64_t> IntInMainFileAlone(const fs::path& file, const fs::path& copy, const std::string& key) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(copy.string() + suffix, ec);
    if (!fs::copy_file(file, copy, ec)) return std::nullopt;
    sqlite3* db = nullptr;
    std::optional<std::int64_t> value;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT value FROM prefs WHERE key = ?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) value = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return value;
}

// A long session, like the speed the game writes every second: the WAL is folded into the
// file while the store is open, and the last close removes it.
TEST_F(PreferencesTest, ALongSessionFoldsItsWritesIntoTheFileAsItGoes) {
    auto p = Open();
    constexpr int kWrites = 1000;  // about one WAL page each: several checkpoints' worth
    for (int i = 1; i <= kWrites; ++i) p->SetInt("speed", i);
    const fs::path copy = dir_ / "alone" / "copy.db";
    fs::create_directories(copy.parent_path());
    std::optional<std::int64_t> folded;
    for (int tries = 0; tries < 400 && !folded; ++tries) {
        folded = IntInMainFileAlone(file_, copy, "speed");
        if (!folded) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(folded) << "after " << kWrites << " writes the main file still holds none of them";
    EXPECT_GE(*folded, 1);
    EXPECT_LE(*folded, kWrites);
    p->SetInt("speed", 0);
    p.reset();
    EXPECT_FALSE(fs::exists(file_.string() + "-wal")) << "closing leaves the WAL behind";
    EXPECT_EQ(Open()->GetInt("speed", -1), 0);
    EXPECT_TRUE(reports_.empty()) << Reports();
}

TEST_F(PreferencesTest, ASaveBlockedByAnotherWriterIsKeptAndSavedOnceTheFileIsFree) {
    auto p = Open();
    p->SetInt("a", 1);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    p->SetInt("a", 2);
    p->SetString("b", "while locked");
    EXPECT_EQ(p->GetInt("a", 0), 2);
    EXPECT_EQ(p->GetString("b", ""), "while locked");
    EXPECT_FALSE(p->Flush());
    ASSERT_EQ(reports_.size(), 1u) << "one report for the whole outage, not one per write" << Reports();
    EXPECT_NE(reports_[0].find("'a'"), std::string::npos) << reports_[0];

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    p->SetInt("c", 3);  // the next change carries the earlier ones along
    EXPECT_EQ(reports_.size(), 2u) << "saving works again is reported" << Reports();

    // A second store on the same file sees the values, so they are on disk, not only in `p`.
    SqlitePreferences second(file_, nullptr);
    EXPECT_EQ(second.GetInt("a", 0), 2);
    EXPECT_EQ(second.GetString("b", ""), "while locked");
    EXPECT_EQ(second.GetInt("c", 0), 3);
    EXPECT_TRUE(p->Flush());
}

}  // namespace
