// Pictures (sprites the renderer makes from templates), headless: every shipped
// definition builds a stage with something to draw, broken definitions are refused
// with the file and the JSON path, the stage is a world of its own whose components
// never wake, and scenes may only name sprites that exist.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/content/ContentLoader.h"
#include "engine/core/Runtime.h"
#include "engine/render/Pictures.h"
#include "engine/test_content_files.h"
#include "platform/Render.h"
#include "support/Support.h"

namespace tw {
namespace {

using test::ScratchAssets;

// ---------------------------------------------------------------------------
// The game's 21 pictures.

struct Shipped {
    // The path under the sprites folder without ".json", such as "Pictures/effect3". It serves
    // both as the name to load and as the source of the test's name.
    std::string name;
    // True for a picture that must show particles in front of a darkened spinner, false for one
    // that must have no particle system at all.
    bool effect;
};
void PrintTo(const Shipped& s, std::ostream* os) { *os << s.name; }

// Builds the list by number: 12 fidgets and 9 effects, 21 in all. The parameterised suite and the
// check for stray files both read it, so a new picture must be added here or the stray check
// fails.
std::vector<Shipped> ShippedPictures() {
    std::vector<Shipped> out;
    for (int i = 1; i <= 12; ++i) out.push_back({"Pictures/fidget" + std::to_string(i), false});
    for (int i = 1; i <= 9; ++i) out.push_back({"Pictures/effect" + std::to_string(i), true});
    return out;
}

class ShippedPicture : public ::testing::TestWithParam<Shipped> {};

// Takes one picture through the whole path: the name is looked up, the definition parsed, the
// stage built and its drawables collected. The game's own assets are used, so a bad edit to a
// shipped file fails here under that picture's name.
TEST_P(ShippedPicture, BuildsAStageWithSomethingToDraw) {
    Harness h(test::GameAssets());
    Runtime& rt = h.runtime();
    // Counted before the stage is built, so that an object leaking into the scene shows as a
    // difference at the end.
    const size_t objectsBefore = rt.world().objectCount();
    ASSERT_TRUE(rt.content().SpriteExists(GetParam().name));
    PictureDefinition def = LoadPictureDefinition(rt.content(), GetParam().name);
    EXPECT_GE(def.width, 128);
    EXPECT_GE(def.height, 128);
    PictureStage stage(rt, rt.content(), def);
    // The drawables hold pointers to components on the stage, so the stage has to stay alive for
    // as long as they are used.
    Drawables d = stage.drawables();
    EXPECT_FALSE(d.meshes.empty()) << "every picture shows a spinner (a dim one behind an effect)";
    if (GetParam().effect) {
        EXPECT_GT(stage.particleCount(), 50u) << "an effect's still is taken at full swing";
        // A dim spinner: its metal is darkened well below the spinner's own colours.
        for (MeshRenderer* m : d.meshes) EXPECT_LT(m->material.color.r, 0.4f) << m->gameObject().name();
    } else {
        EXPECT_EQ(d.particleSystems.size(), 0u);
    }
    // The camera looks at the middle of the stage, where the spinner's hub is.
    Vec3 forward = def.camera.rotation * Vec3{0, 0, 1};
    // The hub is at the origin. Both vectors have length 1, so their dot product is the cosine of
    // the angle between them, and 0.99 allows the camera to be about 8 degrees off.
    Vec3 toHub = Normalize(Vec3{0, 0, 0} - def.camera.position);
    EXPECT_GT(Dot(forward, toHub), 0.99f);
    // Nothing of the stage is in the scene, and building it logged nothing.
    EXPECT_EQ(rt.world().objectCount(), objectsBefore);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

// Dropping the first nine characters removes "Pictures/", which leaves "effect3" from
// "Pictures/effect3". GoogleTest accepts only letters, digits and underscores in these names, so
// the slash has to go.
INSTANTIATE_TEST_SUITE_P(All21, ShippedPicture, ::testing::ValuesIn(ShippedPictures()),
                         [](const auto& info) { return info.param.name.substr(9); });

TEST(PictureContent, EveryShippedSpriteIsOneOfThe21) {
    // A stray definition would be shipped (and checked) by nobody.
    size_t n = 0;
    // Walks the subfolders too and compares paths relative to the sprites folder. A file with
    // another extension or in another folder therefore counts as a stray, while the folders
    // themselves are skipped.
    for (auto& e : std::filesystem::recursive_directory_iterator(test::GameAssetDir() / "sprites")) {
        if (!e.is_regular_file()) continue;
        std::string rel = std::filesystem::relative(e.path(), test::GameAssetDir() / "sprites").string();
        bool known = false;
        for (const Shipped& s : ShippedPictures()) known = known || rel == s.name + ".json";
        EXPECT_TRUE(known) << rel;
        ++n;
    }
    // Each file is visited once, so 21 files with no stray among them means that none of the
    // listed pictures is missing either.
    EXPECT_EQ(n, 21u);
}

// ---------------------------------------------------------------------------
// The stage: a world of its own, never woken, warmed up by its own clock.

// Counts every callback it gets, wherever it is built.
struct CallbackCounter : Component {
    // Static, because the registry creates the components and the tests hold no pointer to them.
    // The count is shared by every instance and lasts from one test to the next, so the fixture
    // has to reset it.
    static inline int calls = 0;
    void Awake() override { ++calls; }
    void OnEnable() override { ++calls; }
    void Start() override { ++calls; }
    void Update() override { ++calls; }
    void FixedUpdate() override { ++calls; }
    void OnDisable() override { ++calls; }
    void OnDestroy() override { ++calls; }
};
// Handed to the harness through the scratch options, so that a template can name "CallbackCounter"
// as a component type.
void RegisterCounter(ComponentRegistry& r) { r.Add<CallbackCounter>("CallbackCounter"); }

// Gives each test a scratch asset folder with one template, "Emitter", and a harness that reads
// from it. A test writes its own sprite definition and builds the stage from that.
class Stage : public ::testing::Test {
protected:
    Stage() {
        // With no speed, no lifetime jitter and a lifetime of 100 seconds, no particle dies during
        // a test, so the count follows from the burst and the rate alone. The inactive child would
        // add 50 a second if it ran, far too many to go unnoticed.
        files.Write("templates/Emitter.json", R"({"name": "Emitter", "position": [0, 0.5, 0], "components": [
            {"type": "CallbackCounter"},
            {"type": "ParticleSystem", "rate": 10, "burstCount": 5, "lifetime": 100, "lifetimeJitter": 0,
             "speed": 0, "maxParticles": 1000, "startColor": [1, 0.5, 0.25, 1]},
            {"type": "MeshRenderer", "shape": "sphere", "color": [0.8, 0.6, 0.4]}],
          "children": [{"name": "Hidden", "active": false,
                        "components": [{"type": "ParticleSystem", "rate": 50, "lifetime": 100}]}]})");
        CallbackCounter::calls = 0;
    }
    // The objects text goes straight between the list's brackets, so several objects are passed as
    // one string with commas between them. The warm-up time is written with six decimals, 2.5 as
    // 2.500000.
    std::string Definition(const std::string& objects, double simulate) const {
        return R"({"size": [64, 64], "camera": {"position": [0, 2, -4], "lookAt": [0, 0, 0]}, "objects": [)" + objects +
               R"(], "simulate": )" + std::to_string(simulate) + "}";
    }
    // Declared before the harness, whose initialiser calls files.Options. Members are built in
    // this order and destroyed in reverse, so the folder also outlasts the harness.
    ScratchAssets files;
    Harness h{files.Options(RegisterCounter)};
};

TEST_F(Stage, RunsNoCallbackOfItsComponentsAndStaysOutOfTheScene) {
    files.Write("sprites/S.json", Definition(R"({"template": "Emitter"})", 1));
    Runtime& rt = h.runtime();
    const size_t objects = rt.world().objectCount();
    {
        // The inner block destroys the stage before the counter is read, so OnDisable and
        // OnDestroy are covered as well as the callbacks of waking and updating.
        PictureStage stage(rt, rt.content(), LoadPictureDefinition(rt.content(), "S"));
        h.Frames(3);  // the scene's frames never reach the stage
        EXPECT_EQ(rt.world().objectCount(), objects);
        EXPECT_EQ(stage.world().objectCount(), 3u);  // the holder, the template and its child
    }
    // One more frame after the stage has gone, so that a callback put off until the next frame
    // would be counted too.
    h.Frames(1);
    EXPECT_EQ(CallbackCounter::calls, 0) << "a template's component woke on the stage";
}

TEST_F(Stage, WarmsUpTheParticlesOfShownObjectsByItsOwnClock) {
    // The burst at start, then 10 a second; the hidden child's system never runs.
    struct Case {
        double seconds;
        size_t particles;
    };
    // The expected counts are 5 + 10 x seconds: 5 at once, 15 after one second and 30 after two
    // and a half. Had the hidden child run, the last case would hold about 125 more.
    for (Case c : {Case{0, 5}, Case{1, 15}, Case{2.5, 30}}) {
        files.Write("sprites/S.json", Definition(R"({"template": "Emitter"})", c.seconds));
        ContentLoader loader(files.dir(), h.runtime().registry());  // a fresh one: the file changed
        PictureStage stage(h.runtime(), loader, LoadPictureDefinition(loader, "S"));
        // One particle either way is allowed, because summed time steps can end just short of or
        // just past the moment when the next one is due.
        EXPECT_NEAR(double(stage.particleCount()), double(c.particles), 1.0) << c.seconds << " s";
        // The hidden child has a particle system as well, so a count of one shows that inactive
        // objects are left out of what is drawn.
        EXPECT_EQ(stage.drawables().particleSystems.size(), 1u);
    }
}

// Puts the same template on the stage twice, once moved, doubled in size and dimmed, and once as
// it stands. The second shows that the first one's settings do not reach the shared template or
// its neighbour.
TEST_F(Stage, PlacesEachTemplateInsideItsObjectAndDimsIt) {
    files.Write("sprites/S.json",
                Definition(R"({"template": "Emitter", "position": [3, 0, 0], "scale": [2, 2, 2], "brightness": 0.5},
                              {"template": "Emitter"})",
                           0));
    Runtime& rt = h.runtime();
    PictureStage stage(rt, rt.content(), LoadPictureDefinition(rt.content(), "S"));
    Drawables d = stage.drawables();
    // An assertion rather than an expectation, since the lines below index both meshes.
    ASSERT_EQ(d.meshes.size(), 2u);
    // The template's own offset (0.5 up) is kept inside the placement, and scaled with it.
    Vec3 p = d.meshes[0]->transform().position();
    // The offset of 0.5 is doubled by the scale, giving a height of 1, and has no x part, so x
    // stays at the placement's 3.
    EXPECT_NEAR(p.x, 3, 1e-5);
    EXPECT_NEAR(p.y, 1, 1e-5);
    EXPECT_NEAR(d.meshes[1]->transform().position().y, 0.5, 1e-5);
    // Half brightness takes the mesh's red from 0.8 to 0.4 and, further down, the particles' green
    // from 0.5 to 0.25. The second mesh keeps its 0.8.
    EXPECT_FLOAT_EQ(d.meshes[0]->material.color.r, 0.4f);
    EXPECT_FLOAT_EQ(d.meshes[1]->material.color.r, 0.8f);
    EXPECT_FLOAT_EQ(d.particleSystems[0]->startColor.g, 0.25f);
    EXPECT_FLOAT_EQ(d.particleSystems[0]->startColor.a, 1.0f) << "dimming keeps the coverage";
}

TEST(PictureContent, TheCameraLooksAtItsPointWithTheHorizonLevel) {
    struct Case {
        Vec3 from, at;
    };
    // The last two cases look straight down and straight up. There the view direction is parallel
    // to the world's up axis, so a cross product of the two vanishes and cannot supply the
    // right-hand direction, yet the horizon must still come out level.
    for (Case c : {Case{{0, 3, -3}, {0, 0, 0}}, Case{{-1.3, 4.5, -3}, {0.2, -0.05, 0.1}}, Case{{5, 0, 0}, {0, 0, 0}},
                   Case{{0, 8, 0}, {0, 0, 0}}, Case{{0, -2, 0.5}, {0, 1, 0.5}}}) {
        Quat q = LookRotation(c.from, c.at);
        Vec3 forward = q * Vec3{0, 0, 1}, right = q * Vec3{1, 0, 0}, up = q * Vec3{0, 1, 0};
        Vec3 want = Normalize(c.at - c.from);
        EXPECT_NEAR(Dot(forward, want), 1, 1e-5) << c.from.x << "," << c.from.y << "," << c.from.z;
        EXPECT_NEAR(right.y, 0, 1e-5) << "the picture is tilted";
        // Up crossed with forward must give right: for an unturned camera, (0, 1, 0) x (0, 0, 1) =
        // (1, 0, 0). A mirrored set of axes would give -1.
        EXPECT_NEAR(Dot(right, Cross(up, forward)), 1, 1e-5) << "not a left-handed camera";
        // Left out for the vertical views, where the camera's up lies flat and its y is about 0,
        // so neither way round counts as upright.
        if (std::fabs(want.y) < 0.99f) {
            EXPECT_GT(up.y, 0) << "upside down";
        }
    }
}

// ---------------------------------------------------------------------------
// Broken definitions: a ContentError naming the file and the JSON path.

struct Broken {
    const char* name;
    std::string text;
    std::string where;  // the JSON path in the message
    std::string what;   // and a word of what is wrong
};
void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

// A complete "camera" member, key included, so that a case can swap in another camera or leave it
// out.
const char* kCamera = R"("camera": {"position": [0, 2, -4], "lookAt": [0, 0, 0]})";
// Joins raw JSON text without checking it, which lets a case put a value of the wrong type
// anywhere. Extra members go after the object list, so that text has to begin with its own comma.
std::string Def(const std::string& size, const std::string& camera, const std::string& objects,
                const std::string& more = "") {
    return "{\"size\": " + size + ", " + camera + ", \"objects\": [" + objects + "]" + more + "}";
}
const char* kSphere = R"({"template": "Ball"})";

std::vector<Broken> BrokenDefinitions() {
    std::string sixteen;
    // Runs from 0 to 16, so the list holds seventeen objects. The last has index 16, the first one
    // past the limit, and that is the index the TooManyObjects case expects in its path.
    for (int i = 0; i <= 16; ++i) sixteen += std::string(i ? ", " : "") + kSphere;
    // Each row breaks one thing. BadJson stops after the third number of lookAt, so its path ends
    // in the next index, 3. BrokenTemplate expects two places in one message: the object that
    // names the template, then the template's own file and path. CameraFarAway uses 1e39, which is
    // valid JSON but beyond the largest float, about 3.4e38.
    return {
        {"BadJson", R"({"size": [64, 64], "camera": {"position": [0, 2, -4], "lookAt": [0, 0, 0)", "/camera/lookAt/3",
         "not valid JSON"},
        {"NotAnObject", "[1, 2]", "/", "must be a JSON object"},
        {"UnknownTemplate", Def("[64, 64]", kCamera, R"({"template": "Effects/Nowhere"})"), "/objects/0/template",
         "no template 'Effects/Nowhere'"},
        {"UnsafeTemplate", Def("[64, 64]", kCamera, R"({"template": "../x"})"), "/objects/0/template",
         "invalid template name '../x'"},
        {"NoTemplate", Def("[64, 64]", kCamera, R"({"position": [0, 0, 0]})"), "/objects/0/template", "needs a"},
        {"TemplateNotAString", Def("[64, 64]", kCamera, R"({"template": 7})"), "/objects/0/template", "needs a"},
        {"BrokenTemplate", Def("[64, 64]", kCamera, R"({"template": "Ball"}, {"template": "Cracked"})"),
         "/objects/1/template", "templates/Cracked.json: /components/0/radius"},
        {"SizeNotANumber", Def("[\"big\", 64]", kCamera, kSphere), "/size/0", "a string"},
        {"SizeNotAList", Def("64", kCamera, kSphere), "/size", "expected [width, height]"},
        {"HugeSize", Def("[64, 100000]", kCamera, kSphere), "/size/1", "16 to 1024"},
        {"FractionalSize", Def("[64.5, 64]", kCamera, kSphere), "/size/0", "whole number"},
        {"TinySize", Def("[2, 64]", kCamera, kSphere), "/size/0", "16 to 1024"},
        {"NoCamera", R"({"size": [64, 64], "objects": [{"template": "Ball"}]})", "/camera", "needs a \"camera\""},
        {"CameraBothWays",
         Def("[64, 64]", R"("camera": {"position": [0, 2, -4], "lookAt": [0, 0, 0], "rotation": [0, 0, 0]})", kSphere),
         "/camera", "not both"},
        {"CameraLooksAtItself", Def("[64, 64]", R"("camera": {"position": [1, 2, 3], "lookAt": [1, 2, 3]})", kSphere),
         "/camera/lookAt", "its own position"},
        {"CameraFarAway", Def("[64, 64]", R"("camera": {"position": [0, 1e39, 0], "lookAt": [0, 0, 0]})", kSphere),
         "/camera/position/1", "1e+39"},
        {"WideAngle",
         Def("[64, 64]", R"("camera": {"position": [0, 2, -4], "lookAt": [0, 0, 0], "fieldOfView": 179})", kSphere),
         "/camera/fieldOfView", "1 to 150"},
        {"SkyBeyondWhite",
         Def("[64, 64]", R"("camera": {"position": [0, 2, -4], "lookAt": [0, 0, 0], "skyTop": [2, 0, 0]})", kSphere),
         "/camera/skyTop/0", "colour channel"},
        {"UnknownKey", Def("[64, 64]", kCamera, R"({"template": "Ball", "colour": [1, 0, 0]})"), "/objects/0",
         "unknown key \"colour\""},
        {"NoObjects", Def("[64, 64]", kCamera, ""), "/objects", "a list of templates"},
        {"TooManyObjects", Def("[64, 64]", kCamera, sixteen), "/objects/16", "more than 16 objects"},
        {"BrightnessAboveOne", Def("[64, 64]", kCamera, R"({"template": "Ball", "brightness": 3})"),
         "/objects/0/brightness", "0 to 1"},
        {"LongWarmUp", Def("[64, 64]", kCamera, kSphere, R"(, "simulate": 1e9)"), "/simulate", "0 to 20"},
        {"FadeNotANumber", Def("[64, 64]", kCamera, kSphere, R"(, "fade": "soft")"), "/fade", "a string"},
    };
}

class BrokenDefinition : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenDefinition, IsAContentErrorNamingTheFileAndThePath) {
    ScratchAssets files;
    files.Write("templates/Ball.json",
                R"({"name": "Ball", "components": [{"type": "MeshRenderer", "shape": "sphere"}]})");
    files.Write("templates/Cracked.json",
                R"({"name": "Cracked", "components": [{"type": "SphereCollider", "radius": "wide"}]})");
    files.Write("sprites/Cards/Bad.json", GetParam().text);
    Harness h(files.Options());
    Runtime& rt = h.runtime();
    const size_t objects = rt.world().objectCount();
    std::string msg;
    try {
        // Loading the definition and building the stage are both inside the try, so a case passes
        // whichever of the two steps refuses it.
        PictureStage stage(rt, rt.content(), LoadPictureDefinition(rt.content(), "Cards/Bad"));
        // Records the failure without leaving the test. The message then stays empty and the
        // checks below fail as well.
        ADD_FAILURE() << "the definition was taken";
    } catch (const ContentError& e) {
        msg = e.what();
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The colon after the path makes it exact: "/size" does not pass for a message about
    // "/size/0".
    EXPECT_EQ(msg.rfind(files.Path("sprites/Cards/Bad.json") + ": " + GetParam().where + ": ", 0), 0u) << msg;
    EXPECT_NE(msg.find(GetParam().what), std::string::npos) << msg;
    EXPECT_LT(msg.size(), 600u) << msg;
    // A refused definition must leave the scene as it was, even when the fault lies in a later
    // object, as in BrokenTemplate, whose first object is good.
    EXPECT_EQ(rt.world().objectCount(), objects);
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenDefinition, ::testing::ValuesIn(BrokenDefinitions()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PictureContent, ASpriteNameOutsideTheSpritesFolderOrWithoutAFileIsRefused) {
    ScratchAssets files;
    files.Write("sprites/x.json", "{}");
    // This file really exists where "../y" points, so that name can be refused only for its form
    // and not because nothing was found.
    files.Write("y.json", "{}");
    Harness h(files.Options());
    for (auto [name, what] : {std::pair{"../y", "invalid sprite name '../y'"},
                              {"/etc/passwd", "invalid sprite name"},
                              {"", "invalid sprite name"},
                              {"Pictures/nope", "no sprite 'Pictures/nope'"}}) {
        try {
            LoadPictureDefinition(h.runtime().content(), name);
            ADD_FAILURE() << name << " was read";
        } catch (const ContentError& e) {
            EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("sprites"), std::string::npos) << e.what();
        }
    }
}

// ---------------------------------------------------------------------------
// Scenes and templates may only name sprites that exist.

TEST(PictureContent, SpriteExistsOnlyForSafeNamesWithADefinition) {
    Harness h(test::GameAssets());
    ContentLoader& c = h.runtime().content();
    // Two of the refused names, "../sprites/Pictures/fidget1" and "Pictures/../Pictures/fidget1",
    // lead to a real file once resolved, and "Pictures" is a real folder. All get a plain false;
    // unlike loading, asking does not throw.
    for (auto [name, exists] : {std::pair{"Pictures/fidget1", true},
                                {"Pictures/effect9", true},
                                {"Pictures/fidget13", false},
                                {"Pictures", false},
                                {"", false},
                                {"../sprites/Pictures/fidget1", false},
                                {"Pictures/../Pictures/fidget1", false},
                                {"/Pictures/fidget1", false}})
        EXPECT_EQ(c.SpriteExists(name), exists) << "'" << name << "'";
}

struct SpriteField {
    const char* name;
    // Chooses the route: true loads the scene file, false instantiates the template. Both files
    // hold the same image component.
    bool scene;  // or a template
    std::string sprite;
    std::string error;  // empty: it loads
};
void PrintTo(const SpriteField& s, std::ostream* os) { *os << s.name; }

class ImageSprite : public ::testing::TestWithParam<SpriteField> {};

TEST_P(ImageSprite, MustNameADefinition) {
    const SpriteField& c = GetParam();
    ScratchAssets files;
    files.Write("sprites/Cards/One.json", "{}");  // only its existence is checked here
    const std::string image = R"({"type": "Image", "cornerRadius": 8, "sprite": ")" + c.sprite + "\"}";
    // The card comes second here, after an image without a sprite, which must load without
    // complaint. That is why the scene's expected path has children/1 and the template's has
    // children/0.
    files.Write("scenes/S.json", R"({"objects": [{"name": "Canvas", "components": [{"type": "Canvas"}], "children": [
        {"name": "Plain", "components": [{"type": "Image"}]},
        {"name": "Card", "components": [)" +
                                     image + "]}]}]}");
    files.Write("templates/T.json", R"({"name": "T", "children": [{"name": "Card", "components": [)" + image + "]}]}");
    Harness h(files.Options());
    std::string error;
    // The two routes report the same fault through different exception types: loading a scene
    // through the harness throws HarnessError, instantiating a template throws ContentError.
    if (c.scene) {
        try {
            h.Load("S");
        } catch (const HarnessError& e) {
            error = e.what();
        }
    } else {
        try {
            h.runtime().Instantiate("T");
        } catch (const ContentError& e) {
            error = e.what();
        }
    }
    // For a good name the error must still be empty; the checks after this are for refused names
    // only.
    if (c.error.empty()) {
        EXPECT_EQ(error, "");
        return;
    }
    const std::string where = c.scene ? "scenes/S.json: /objects/0/children/1/components/0/sprite: "
                                      : "templates/T.json: /children/0/components/0/sprite: ";
    EXPECT_NE(error.find(where), std::string::npos) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The canvas itself is valid and comes before the faulty card, so finding it would mean that a
    // scene had been left half loaded.
    EXPECT_EQ(h.runtime().world().FindPath("Canvas"), nullptr) << "the broken scene was left behind";
}

// "Cards" exists, but as a folder, so it is reported as no sprite. "../scenes/S" leads to the
// scene file written by this very test, so its refusal has to come from the form of the name.
INSTANTIATE_TEST_SUITE_P(Table, ImageSprite,
                         ::testing::Values(SpriteField{"SceneKnown", true, "Cards/One", ""},
                                           SpriteField{"TemplateKnown", false, "Cards/One", ""},
                                           SpriteField{"SceneUnknown", true, "Cards/Two", "no sprite 'Cards/Two'"},
                                           SpriteField{"TemplateUnknown", false, "Cards/Two", "no sprite 'Cards/Two'"},
                                           SpriteField{"SceneFolder", true, "Cards", "no sprite 'Cards'"},
                                           SpriteField{"SceneUnsafe", true, "../scenes/S",
                                                       "invalid sprite name '../scenes/S'"},
                                           SpriteField{"TemplateUnsafe", false, "/tmp/x", "invalid sprite name"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw
