// The preference store: typed values that come back exactly, survive the game being killed,
// and survive a damaged file without losing the keys that can still be read.
#include "engine/prefs/SqlitePreferences.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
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

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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
            Write(*p, c.key, std::holds_alternative<int>(c.value)        ? Stored(12345)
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

TEST_F(PreferencesTest, EveryAcknowledgedWriteSurvivesAKillAtAnyMoment) {
    for (const int killAfter : {1, 60, 700}) {
        SCOPED_TRACE("killed after " + std::to_string(killAfter) + " acknowledged writes");
        const fs::path file = dir_ / ("killed-" + std::to_string(killAfter) + ".db");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            SqlitePreferences p(file, nullptr);
            for (std::uint32_t i = 0;; ++i) {
                p.SetInt("counter", static_cast<int>(i));
                p.SetFloat("f" + std::to_string(i % kFloatSlots), std::bit_cast<float>(FloatFor(i).bits));
                p.SetString("s" + std::to_string(i), StringFor(i));
                if (i % kBigEvery == 0) p.SetString("big", std::string(200000, static_cast<char>('a' + i % 26)));
                // Acknowledge only after every Set of this round has returned.
                if (::write(pipeFds[1], &i, sizeof i) != sizeof i) ::_exit(3);
            }
        }
        ::close(pipeFds[1]);
        std::optional<std::uint32_t> last;
        std::uint32_t ack = 0;
        int acks = 0;
        while (acks < killAfter && ::read(pipeFds[0], &ack, sizeof ack) == sizeof ack) {
            last = ack;
            ++acks;
        }
        ::kill(child, SIGKILL);
        while (::read(pipeFds[0], &ack, sizeof ack) == sizeof ack) last = ack;  // acks already in flight
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer died on its own: " << status;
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
        case 0x02: case 0x05: case 0x0a: return 0;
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

struct Damage {
    const char* name;
    // Breaks the closed store file; returns how many of the keys it may have destroyed.
    std::size_t (*apply)(const fs::path& file);
    std::vector<std::string> namedInReport = {};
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
         RunSql(f, "UPDATE prefs SET type = 9 WHERE key = 'key-007';"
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
                                nullptr, nullptr, nullptr), SQLITE_OK);
         fs::copy_file(f, mainCopy);
         fs::copy_file(wal, walCopy);
         sqlite3_close(db);
         fs::rename(mainCopy, f);
         fs::rename(walCopy, wal);
         return std::size_t{1};
     },
     {"'key-007'"}},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedFileTest : public PreferencesTest, public ::testing::WithParamInterface<Damage> {
protected:
    // Counts the keys that read back, failing on any that reads back wrong.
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
};

TEST_P(DamagedFileTest, KeepsTheFileAsideAndRecoversTheReadableKeys) {
    {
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
    ASSERT_TRUE(fs::exists(aside));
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

INSTANTIATE_TEST_SUITE_P(Preferences, DamagedFileTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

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
    if (::geteuid() == 0) GTEST_SKIP() << "root writes through read-only permissions";
    {
        auto p = Open();
        p->SetInt("volume", 7);
    }
    fs::permissions(file_, fs::perms::owner_read);
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    auto p = Open();
    EXPECT_FALSE(p->persistent());
    EXPECT_EQ(p->GetInt("volume", 0), 7);
    ASSERT_EQ(reports_.size(), 1u) << Reports();
    EXPECT_NE(reports_[0].find("memory"), std::string::npos) << reports_[0];
    p->SetInt("volume", 8);
    EXPECT_EQ(p->GetInt("volume", 0), 8);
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
