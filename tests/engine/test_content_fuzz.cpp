// A seeded mutation fuzzer for the content loader. Each round takes a file of the
// corpus (tests/fuzz/content/{scenes,templates,audio}), mutates it (JSON-aware:
// values of other types, huge numbers, deep nesting, long strings, repeated and
// removed keys, bad references; then sometimes byte by byte), writes it into a
// scratch asset folder and loads it. The loader must either build it or refuse it
// with a ContentError, never crash or throw anything else, and a refused file must
// leave nothing in the world.
//
// TW_FUZZ_ITERATIONS raises the number of rounds, TW_FUZZ_SEED changes the seed.
// A failing file is kept in the temporary folder, and its path is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/content/ContentLoader.h"
#include "engine/core/World.h"
#include "engine/test_content_files.h"

namespace tw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(TW_TEST_DATA_DIR "/../fuzz/content");

enum class Kind { Scene, Template, Clip };
const char* Folder(Kind k) { return k == Kind::Scene ? "scenes" : k == Kind::Template ? "templates" : "audio"; }

struct Seed {
    Kind kind;
    std::string name;
    json doc;
};

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<Seed> LoadCorpus() {
    std::vector<Seed> seeds;
    for (Kind k : {Kind::Scene, Kind::Template, Kind::Clip})
        for (auto& e : fs::directory_iterator(kCorpus / Folder(k)))
            if (e.path().extension() == ".json")
                seeds.push_back({k, e.path().stem().string(), json::parse(ReadText(e.path()))});
    std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.name < b.name; });
    return seeds;
}

// Rounds by default: a few seconds in an optimised build. A sanitizer build runs
// each round 5 to 15 times slower, so it runs fewer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#define TW_FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define TW_FUZZ_SANITIZED 1
#endif
#endif
#if defined(TW_FUZZ_SANITIZED)
constexpr long kDefaultRounds = 1000;
#elif !defined(NDEBUG)
constexpr long kDefaultRounds = 2000;
#else
constexpr long kDefaultRounds = 8000;
#endif

long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

class Mutator {
public:
    Mutator(unsigned seed, std::vector<std::string> keys) : rng_(seed), keys_(std::move(keys)) {}

    // A mutant of `doc` as text.
    std::string Mutate(const json& doc) {
        json d = doc;
        splices_.clear();
        int jsonOps = Below(4);  // 0..3 JSON-aware changes
        for (int i = 0; i < jsonOps; ++i) MutateJson(d);
        std::string text = d.dump(Below(2) ? -1 : 1);
        for (auto& [marker, with] : splices_) {
            size_t at = text.find(marker);
            if (at != std::string::npos) text.replace(at, marker.size(), with);
        }
        if (jsonOps == 0 || Below(3) == 0) {
            int byteOps = 1 + Below(3);
            for (int i = 0; i < byteOps; ++i) MutateBytes(text);
        }
        return text;
    }

    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

private:
    template <class T, size_t N>
    const T& OneOf(const T (&items)[N]) {
        return items[Below(int(N))];
    }
    template <class T>
    T Pick(std::initializer_list<T> items) {
        return items.begin()[Below(int(items.size()))];
    }

    // Every value of the document, for picking one.
    static void Collect(json& j, std::vector<json*>& out) {
        std::vector<json*> todo{&j};
        while (!todo.empty()) {
            json* v = todo.back();
            todo.pop_back();
            out.push_back(v);
            if (v->is_structured())
                for (auto& child : *v) todo.push_back(&child);
        }
    }

    // Text spliced in after the dump, for what a json value cannot hold.
    std::string Splice(std::string with) {
        std::string marker = "\x01splice" + std::to_string(splices_.size());
        splices_.emplace_back(json(marker).dump(), std::move(with));
        return marker;
    }

    json OtherValue() {
        switch (Below(14)) {
        case 0: return nullptr;
        case 1: return Below(2) == 0;
        case 2: return 0;
        case 3: return -1;
        case 4: return 0.5;
        case 5: return "";
        case 6: return "x";
        case 7: return json::array();
        case 8: return json::object();
        case 9: return json::array({1, 2, 3});
        case 10: return json::array({1, 2, 3, 4, 5});
        case 11: return json::array({"a", 1});
        case 12: return {{"ref", "Canvas"}};
        default: return {{"asset", "audio/click"}};
        }
    }

    json HugeNumber() {
        static const double doubles[] = {1e308,        -1e308,       1e39,   -3.5e38, 3.4028235e38, 3e9, -3e9,
                                         2147483648.0, 4294967296.0, 1e-320, -0.0,    1e19,         0.1};
        switch (Below(4)) {
        case 0: return std::numeric_limits<std::uint64_t>::max();
        case 1: return std::numeric_limits<std::int64_t>::min();
        case 2: return Splice(Pick({"1e400", "-1e400", "123456789012345678901234567890", "1E+999", "-0"}));
        default: return OneOf(doubles);
        }
    }

    std::string LongString() {
        static const char* pieces[] = {"x", "[", "{", "\\\"", "\\u0000", "é", "\\ud800", "/", "..", " "};
        size_t n = Pick({size_t(1), size_t(300), size_t(5000), size_t(100000)});
        std::string s = "\"";
        const char* piece = OneOf(pieces);
        while (s.size() < n) s += piece;
        return s + "\"";
    }

    json BadReference() {
        static const char* refs[] = {"Nowhere", "", ".", "..", "../x", "A/B/C", "Canvas/", "/Canvas", "Canvas//Play"};
        static const char* assets[] = {"audio/nosuch", "../../etc/passwd",     "audio/",           "",
                                       "audio/m",      "audio/../audio/click", "audio/click.json", "/audio/click"};
        if (Below(2)) return {{"ref", OneOf(refs)}};
        return {{"asset", OneOf(assets)}};
    }

    void MutateJson(json& doc) {
        std::vector<json*> all;
        Collect(doc, all);
        json& v = *all[size_t(Below(int(all.size())))];
        switch (Below(11)) {
        case 0: v = OtherValue(); break;
        case 1: v = HugeNumber(); break;
        case 2: {
            static const size_t depths[] = {10, 60, 63, 64, 65, 1000, 100000};
            size_t depth = OneOf(depths);
            v = Splice(Below(2) ? test::Nested(depth) : test::Nested(depth, "0", true));
            break;
        }
        case 3: v = Splice(LongString()); break;
        case 4:  // a key given twice, with the same or another value
            if (v.is_object() && !v.empty()) {
                auto it = std::next(v.begin(), Below(int(v.size())));
                std::string marker = Splice(json(it.key()).dump());
                v[marker] = Below(2) ? it.value() : OtherValue();
            }
            break;
        case 5:
            if (v.is_object() && !v.empty()) v.erase(std::next(v.begin(), Below(int(v.size()))));
            else if (v.is_array() && !v.empty()) v.erase(v.begin() + Below(int(v.size())));
            break;
        case 6: v = BadReference(); break;
        case 7:  // a key of the corpus where another was: fields on the wrong component
            if (v.is_object() && !v.empty()) {
                auto it = std::next(v.begin(), Below(int(v.size())));
                json value = it.value();
                v.erase(it);
                v[keys_[size_t(Below(int(keys_.size())))]] = std::move(value);
            }
            break;
        case 8:  // a copy of a part elsewhere, so objects, components and names repeat
            if (v.is_array() && !v.empty() && doc.dump().size() < 200000) {
                json copy = v[size_t(Below(int(v.size())))];
                int times = Pick({1, 2, 50, 300});
                for (int i = 0; i < times; ++i) v.push_back(copy);
            }
            break;
        case 9:
            if (v.is_string())
                v = Pick({"", "Text", "Button", "ParticleSystem", "spinner", "yes", "click", "Canvas/Play"});
            break;
        default:
            if (v.is_number()) v = v.get<double>() * Pick({-1.0, 1e6, 1e30, 0.0, 1.5});
            break;
        }
    }

    void MutateBytes(std::string& t) {
        static const char* tokens[] = {"1e400",   "[",       "{",    "]",  "}", "\"",   "\\",
                                       "\\u0000", "\\ud800", "-",    ",",  ":", "null", "99999999999999999999999",
                                       "\xff",    "\xc3",    "\x00", "/*", "\n"};
        if (t.empty()) t = "{";
        size_t at = size_t(Below(int(t.size())));
        switch (Below(6)) {
        case 0: t[at] = char(t[at] ^ (1 << Below(8))); break;
        case 1: t.insert(at, 1, char(Below(256))); break;
        case 2: t.erase(at, size_t(1 + Below(16))); break;
        case 3: {
            size_t n = std::min(t.size() - at, size_t(1 + Below(64)));
            t.insert(at, t.substr(at, n));
            break;
        }
        case 4: t.resize(at); break;
        default: {
            const char* tok = OneOf(tokens);
            t.insert(at, tok, std::max<size_t>(1, std::char_traits<char>::length(tok)));
            break;
        }
        }
    }

    std::mt19937 rng_;
    std::vector<std::string> keys_;
    std::vector<std::pair<std::string, std::string>> splices_;
};

std::vector<std::string> KeysOf(const std::vector<Seed>& seeds) {
    std::set<std::string> keys;
    for (const Seed& s : seeds) {
        std::vector<const json*> todo{&s.doc};
        while (!todo.empty()) {
            const json* v = todo.back();
            todo.pop_back();
            if (v->is_object())
                for (auto it = v->begin(); it != v->end(); ++it) keys.insert(it.key());
            if (v->is_structured())
                for (auto& child : *v) todo.push_back(&child);
        }
    }
    return {keys.begin(), keys.end()};
}

class ContentFuzz : public ::testing::Test {
protected:
    void SetUp() override {
        seeds = LoadCorpus();
        ASSERT_GE(seeds.size(), 6u) << "no corpus in " << kCorpus;
        // References between files resolve against the unmutated corpus.
        for (const Seed& s : seeds) files.Write(std::string(Folder(s.kind)) + "/" + s.name + ".json", s.doc.dump());
    }

    // Loads `text` as a file of `kind`; returns what went wrong, or "" when it loaded or was refused properly.
    std::string Try(Kind kind, const std::string& name, const std::string& text) {
        files.Write(std::string(Folder(kind)) + "/" + name + ".json", text);
        World& w = h.runtime().world();
        const size_t objects = w.objectCount(), roots = w.roots().size();
        ContentLoader loader(files.dir(), h.runtime().registry());
        try {
            switch (kind) {
            case Kind::Scene: w.Discard(loader.BuildScene(w, name)); break;
            case Kind::Template: w.Discard({&loader.BuildTemplate(w, name)}); break;
            case Kind::Clip: loader.LoadClip(name); break;
            }
            ++loaded;
        } catch (const ContentError& e) {
            ++refused;
            const std::string msg = lastRefusal = e.what();
            if (msg.find(name + ".json") == std::string::npos) return "the error does not name the file: " + msg;
            // A message describes the value at fault, it never writes it out.
            if (msg.size() > 1000)
                return "a message of " + std::to_string(msg.size()) + " bytes: " + msg.substr(0, 300);
        } catch (const std::exception& e) {
            return std::string("not a ContentError: ") + e.what();
        } catch (...) {
            return "an exception that is no std::exception";
        }
        if (w.objectCount() != objects || w.roots().size() != roots) return "objects were left in the world";
        return "";
    }

    std::vector<Seed> seeds;
    test::ScratchAssets files;
    Harness h{files.Options()};
    int loaded = 0, refused = 0;
    std::string lastRefusal;
};

TEST_F(ContentFuzz, TheCorpusLoadsAsItIs) {
    for (const Seed& s : seeds) {
        int before = refused;
        EXPECT_EQ(Try(s.kind, s.name, s.doc.dump()), "") << s.name;
        EXPECT_EQ(refused, before) << lastRefusal;
    }
}

TEST_F(ContentFuzz, MutatedFilesLoadOrAreRefusedCleanly) {
    const long iterations = EnvNumber("TW_FUZZ_ITERATIONS", kDefaultRounds);
    const unsigned seed = unsigned(EnvNumber("TW_FUZZ_SEED", 20240611));
    Mutator m(seed, KeysOf(seeds));
    for (long i = 0; i < iterations; ++i) {
        const Seed& s = seeds[size_t(m.Below(int(seeds.size())))];
        std::string text = m.Mutate(s.doc);
        // Now and then a file of one kind is read as another.
        Kind kind = m.Below(10) == 0 ? Kind(m.Below(3)) : s.kind;
        std::string problem = Try(kind, "m", text);
        if (!problem.empty()) {
            fs::path kept = fs::temp_directory_path() /
                            ("tw-fuzz-failure-" + std::to_string(seed) + "-" + std::to_string(i) + ".json");
            std::ofstream(kept, std::ios::binary) << text;
            FAIL() << "round " << i << " (TW_FUZZ_SEED=" << seed << "), from " << s.name << " as " << Folder(kind)
                   << ": " << problem << "\nthe file: " << kept;
        }
    }
    // The mutants exercised both outcomes.
    EXPECT_GT(loaded, iterations / 20);
    EXPECT_GT(refused, iterations / 4);
}

}  // namespace
}  // namespace tw
