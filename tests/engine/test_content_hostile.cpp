// Hostile content: files built to crash the loader or to make every frame slow
// are refused with a ContentError that names the file, the JSON path and what is
// wrong, and nothing of them is left in the world.
#include <gtest/gtest.h>

#include "engine/content/ContentLoader.h"
#include "engine/core/World.h"
#include "engine/test_content_files.h"
#include "platform/Engine.h"
#include "support/Support.h"

namespace tw {
namespace {

using test::Nested;

// Takes an int from a button binding.
class IntTaker : public Component {
public:
    // The body stays empty because the case that binds it is about the argument: 3000000000 is
    // above the int maximum of 2147483647, so the binding is refused while the file loads.
    void Take(int) {}
};
// Both strings are the names the JSON uses. The harness gets this function through files.Options,
// so the case that binds IntTaker fails on its number and not on an unknown type.
void RegisterIntTaker(ComponentRegistry& r) { r.Add<IntTaker>("IntTaker").Handler("Take", &IntTaker::Take); }

// objectBody is pasted after the name and a comma, so it must hold at least one member and no
// trailing comma. The object is the first in the list, hence the expected paths under /objects/0;
// a template is itself the object, so its paths start at the root.
std::string Scene(const std::string& objectBody) { return R"({"objects": [{"name": "A", )" + objectBody + "}]}"; }
std::string Template(const std::string& body) { return R"({"name": "T", )" + body + "}"; }
// Gives one member to paste into Scene or Template, not a whole document. Type Text with field
// "fontSize": 2 becomes "components": [{"type": "Text", "fontSize": 2}]. Nothing is escaped, so
// the field must already be valid JSON.
std::string Component1(const std::string& type, const std::string& field) {
    return R"("components": [{"type": ")" + type + "\", " + field + "}]";
}
// `n` copies of `item`, comma separated.
std::string Repeat(const std::string& item, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i ? ", " : "") + item;
    return s;
}

enum class Kind { Scene, Template, Clip };

struct HostileCase {
    const char* name;
    Kind kind;
    std::string text;
    std::vector<std::string> mustMention;  // besides the file's name
};
// googletest finds this overload by argument-dependent lookup and shows a failing case by its
// name, without its text, which can be very long.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// Loads one file named X of its kind through a fresh loader into the harness's world.
class Hostile : public ::testing::Test {
protected:
    // A refused file throws out of here before Discard is reached, so removing half-built objects
    // is up to the loader, and Refusal checks that it happened. A file that loads is discarded at
    // once, which brings the object count back to where it was.
    void Build(Kind kind, const std::string& text) {
        const char* folder = kind == Kind::Scene ? "scenes" : kind == Kind::Template ? "templates" : "audio";
        files.Write(std::string(folder) + "/X.json", text);
        ContentLoader loader(files.dir(), h.runtime().registry());
        World& w = h.runtime().world();
        switch (kind) {
        case Kind::Scene: w.Discard(loader.BuildScene(w, "X")); break;
        case Kind::Template: w.Discard({&loader.BuildTemplate(w, "X")}); break;
        case Kind::Clip: loader.LoadClip("X"); break;
        }
    }
    // The ContentError's message; fails the test on success or any other exception.
    std::string Refusal(Kind kind, const std::string& text) {
        // Taken before the build, so the check after the catch compares with what the world
        // already held and does not assume it was empty.
        size_t objects = h.runtime().world().objectCount();
        std::string msg;
        try {
            Build(kind, text);
            ADD_FAILURE() << "the file loaded";
        } catch (const ContentError& e) {
            msg = e.what();
        }
        EXPECT_EQ(h.runtime().world().objectCount(), objects) << "a half-built file was left behind";
        return msg;
    }
    // Must stay declared before h: members are initialised in this order and h's initialiser calls
    // files.Options. Destruction runs the other way, so the harness goes before its files.
    test::ScratchAssets files;
    Harness h{files.Options(RegisterIntTaker)};
};

class HostileFile : public Hostile, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFile, IsRefusedWithAClearMessageAndLeavesNothingBehind) {
    const HostileCase& c = GetParam();
    std::string msg = Refusal(c.kind, c.text);
    EXPECT_NE(msg.find("X.json: "), std::string::npos) << msg;
    for (const std::string& part : c.mustMention)
        EXPECT_NE(msg.find(part), std::string::npos) << msg << "\nlacks: " << part;
    // A message describes a value, it never writes it out.
    EXPECT_LT(msg.size(), 400u) << msg.substr(0, 400);
}

constexpr size_t kDeep = 100000;

std::vector<HostileCase> HostileCases() {
    // Each opening bracket adds one /0 to the path. Ten of them are enough, because the cases only
    // look for this text somewhere in the message.
    const std::string deepPath = "/0/0/0/0/0/0/0/0/0/0";
    const std::string bigString(100000, 'x');
    // The template's root counts as an object too, so children 0 to 198 bring the total to 200 and
    // /children/199 is the first one too many.
    std::string manyChildren = R"("children": [)" + Repeat(R"({"name": "c"})", 1000) + "]";
    std::string manyColliders = R"("children": [)" +
                                Repeat(R"({"name": "c", "components": [{"type": "SphereCollider"}]})", 33) + "]";
    // The 17th system, at index 16, is over its own limit long before the list reaches the 400
    // components that manyTexts tests.
    std::string manySystems = R"("components": [)" + Repeat(R"({"type": "ParticleSystem"})", 10000) + "]";
    std::string manyTexts = R"("components": [)" + Repeat(R"({"type": "Text"})", 401) + "]";
    // Two systems are well under the limit of 16, so only the sum of their particles, 3000 + 3000
    // = 6000 against 4000, can be refused.
    std::string heavySystems =
        R"("components": [{"type": "ParticleSystem", "maxParticles": 3000}, {"type": "ParticleSystem", "maxParticles": 3000}])";
    // A scene has no root object to count, so index 2000 is the 2001st object and the first over
    // the limit.
    std::string hugeScene = R"({"objects": [)" + Repeat(R"({"name": "o"})", 2001) + "]}";
    // Four systems reach exactly 20000 particles, which is still allowed; the fifth makes 25000.
    std::string heavyScene = R"({"objects": [)" +
                             Repeat(R"({"name": "o", "components": [{"type": "ParticleSystem", "maxParticles": 5000}]})",
                                    5) +
                             "]}";
    // The numbers fail at different stages. 1e400 is beyond even a double, so reading the JSON
    // already overflows. 1e39 is a valid double but above the float maximum of about 3.4e38, and
    // 3e9 is above the int maximum, so those are refused only when the field's type is known.
    // 18446744073709551615 is 2^64 - 1, an integer in the text that still fits no int.
    return {
        // Nesting that used to overflow the stack.
        {"DeepPosition",
         Kind::Scene,
         Scene(R"("position": )" + Nested(kDeep)),
         {"/objects/0/position" + deepPath, "nested deeper than 64 levels"}},
        {"DeepColour",
         Kind::Template,
         Template(Component1("Text", R"("color": )" + Nested(kDeep))),
         {"/components/0/color" + deepPath, "nested deeper than 64 levels"}},
        {"DeepRef",
         Kind::Scene,
         Scene(Component1("InputField", R"("textComponent": {"ref": )" + Nested(kDeep) + "}")),
         {"/objects/0/components/0/textComponent/ref/0", "nested deeper"}},
        {"DeepObjects",
         Kind::Template,
         Template(Component1("Text", R"("text": )" + Nested(kDeep, "0", true))),
         {"/components/0/text/a/a/a", "nested deeper"}},
        {"DeepClip",
         Kind::Clip,
         R"({"kind": "click", "seconds": )" + Nested(kDeep) + "}",
         {"/seconds/0/0", "nested deeper"}},
        {"DeepDocument", Kind::Scene, Nested(kDeep), {"nested deeper"}},
        // Numbers that fit no field.
        {"NumberOverflow",
         Kind::Scene,
         Scene(R"("position": [1e400, 0, 0])"),
         {"/objects/0/position/0", "number overflow"}},
        {"NumberOverflowInAClip",
         Kind::Clip,
         R"({"kind": "tone", "frequency": -1e400})",
         {"/frequency", "number overflow"}},
        {"PositionBeyondFloat",
         Kind::Scene,
         Scene(R"("position": [0, 1e39, 0])"),
         {"/objects/0/position/1", "1e+39 does not fit a float"}},
        {"FloatFieldBeyondFloat",
         Kind::Scene,
         Scene(Component1("Text", R"("fontSize": -3.5e38)")),
         {"/objects/0/components/0/fontSize", "does not fit a float"}},
        {"ColourBeyondFloat",
         Kind::Template,
         Template(Component1("Text", R"("color": [1, 1, 1e300])")),
         {"/components/0/color", "does not fit a float"}},
        {"IntFieldBeyondInt",
         Kind::Scene,
         Scene(Component1("Canvas", R"("sortOrder": 3e9)")),
         {"/objects/0/components/0/sortOrder", "3e+09 does not fit", "2147483647"}},
        {"IntFieldFarBeyondInt",
         Kind::Scene,
         Scene(Component1("Canvas", R"("sortOrder": -1e300)")),
         {"/sortOrder", "does not fit"}},
        {"IntFieldHugeInteger",
         Kind::Scene,
         Scene(Component1("Canvas", R"("sortOrder": 18446744073709551615)")),
         {"/sortOrder", "does not fit"}},
        {"UnsignedFieldNegative",
         Kind::Template,
         Template(Component1("ParticleSystem", R"("seed": -1)")),
         {"/components/0/seed", "does not fit", "from 0 to"}},
        {"IntArgumentBeyondInt",
         Kind::Scene,
         Scene(R"("components": [{"type": "IntTaker"}, {"type": "Button", "onClick": [{"target": "A", "component": "IntTaker", "handler": "Take", "arg": 3000000000}]}])"),
         {"/objects/0/components/1/onClick/0", "does not fit an int"}},
        // Clips.
        {"ClipKindNotAString", Kind::Clip, R"({"kind": 5})", {"/kind", "expected a string"}},
        {"ClipSecondsHuge", Kind::Clip, R"({"kind": "click", "seconds": 1e300})", {"/seconds", "must lie in"}},
        {"ClipNotAnObject", Kind::Clip, "[1, 2]", {"a clip is an object"}},
        // Values are described by their type and a short start.
        {"LongValueDescribedShortly",
         Kind::Scene,
         Scene(Component1("Text", R"("text": {"x": ")" + bigString + "\"}")),
         {"/objects/0/components/0/text", "unsupported value an object {\"x\": \"xxx", "..."}},
        {"DeepishValueDescribedShortly",
         Kind::Template,
         Template(Component1("Text", R"("fontSize": )" + Nested(60, "\"a\""))),
         {"/components/0/fontSize", "unsupported value a list [[[[", "..."}},
        {"ObjectNotAnObject",
         Kind::Template,
         Template(R"("children": [[)" + Nested(50) + "]]"),
         {"/children/0", "an object must be a JSON object, found a list [[[["}},
        // Size bounds.
        {"ThousandChildren",
         Kind::Template,
         Template(manyChildren),
         {"/children/199", "more than 200 objects", "a template"}},
        {"TooManyColliders",
         Kind::Template,
         Template(manyColliders),
         {"/children/32/components/0", "more than 32 colliders", "a template"}},
        {"TenThousandParticleSystems",
         Kind::Template,
         Template(manySystems),
         {"/components/16", "more than 16 particle systems"}},
        {"TooManyComponents", Kind::Template, Template(manyTexts), {"/components/400", "more than 400 components"}},
        {"TooManyParticles",
         Kind::Template,
         Template(heavySystems),
         {"up to 6000 particles", "more than the 4000 a template may hold"}},
        {"SceneTooManyObjects", Kind::Scene, hugeScene, {"/objects/2000", "more than 2000 objects", "a scene"}},
        {"SceneTooManyParticles", Kind::Scene, heavyScene, {"up to 25000 particles", "20000 a scene may hold"}},
        {"FileTooBig",
         Kind::Scene,
         Scene(Component1("Text", R"("text": ")" + std::string(kMaxContentFileBytes, 'y') + "\"")),
         {"bytes", "a content file may have"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFile, ::testing::ValuesIn(HostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Hostile, ContentAtTheBoundsStillLoads) {
    // A template with exactly the most a template may hold.
    std::string colliders = Repeat(R"({"name": "c", "components": [{"type": "SphereCollider"}]})",
                                   kTemplateLimits.colliders);
    // 250 particles in each of the 16 systems make exactly the 4000 allowed. The assertion below
    // stops the test if the limits change and this no longer adds up.
    std::string systems = Repeat(R"({"name": "p", "components": [{"type": "ParticleSystem", "maxParticles": 250}]})",
                                 kTemplateLimits.particleSystems);
    // The 1 is the template's root. With limits of 200 objects, 32 colliders and 16 systems this
    // leaves 151 plain children.
    size_t rest = kTemplateLimits.objects - 1 - kTemplateLimits.colliders - kTemplateLimits.particleSystems;
    std::string plain = Repeat(R"({"name": "o"})", rest);
    ASSERT_EQ(250 * kTemplateLimits.particleSystems, size_t(kTemplateLimits.particles));
    EXPECT_NO_THROW(Build(Kind::Template, Template(R"("children": [)" + colliders + ", " + systems + ", " + plain + "]")));
    EXPECT_NO_THROW(Build(Kind::Scene, R"({"objects": [)" + Repeat(R"({"name": "o"})", kSceneLimits.objects) + "]}"));
    // Nesting up to the bound: objects inside objects, and brackets inside strings, which do not count.
    std::string tree = R"({"name": "leaf", "position": [0, 0, 0]})";
    // Each round adds two levels, an object and its children list. The leaf with its position list
    // has two, and the scene with its objects list adds two more, which is the 4 taken off. For a
    // bound of 64 that is 30 rounds: 2 + 60 + 2 = 64.
    for (int level = 0; level < (kMaxContentNesting - 4) / 2; ++level)
        tree = R"({"name": "n", "children": [)" + tree + "]}";
    EXPECT_NO_THROW(Build(Kind::Scene, R"({"objects": [)" + tree + "]}"));
    EXPECT_NO_THROW(Build(Kind::Scene, Scene(Component1("Text", R"("text": ")" + std::string(kDeep, '[') + "\""))));
    EXPECT_EQ(h.runtime().world().objectCount(), 0u);
}

TEST_F(Hostile, ARepeatedKeyKeepsItsLastValue) {
    files.Write("templates/X.json", R"({"name": "T", "position": [1, 2, 3], "position": [4, 5, 6]})");
    ContentLoader loader(files.dir(), h.runtime().registry());
    // Built here and not through Build, which would discard the object before its position could
    // be read.
    GameObject& t = loader.BuildTemplate(h.runtime().world(), "X");
    EXPECT_EQ(t.transform().localPosition().x, 4);
    h.runtime().world().Discard({&t});
}

}  // namespace
}  // namespace tw
