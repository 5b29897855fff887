// The particle effects, the angled view and the decorative rotators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/test_content_files.h"
#include "game/state/GameConstantsController.h"
#include "platform/Camera.h"
#include "platform/Engine.h"
#include "platform/Render.h"
#include "support/Support.h"

namespace tw {
namespace {

// Every template path the game loads, before the view suffix.
const char* const kTemplates[] = {"fidget1",
                                  "fidget2",
                                  "fidget3",
                                  "fidget4",
                                  "fidget5",
                                  "fidget6",
                                  "fidget7",
                                  "fidget8",
                                  "fidget9",
                                  "fidget10",
                                  "fidget11",
                                  "fidget12",
                                  "Effects/Sparks/SpericalElectricity",
                                  "Effects/Effect1/ExpandCirclePS1",
                                  "Effects/Effect1/RotateCirclePS1",
                                  "Effects/Sparks/GitterStarsPS1",
                                  "Effects/Effect2/ExpandHexPS1",
                                  "Effects/Effect3/GitterStarsPS1",
                                  "Effects/Effect3/Wind_pulse",
                                  "Effects/Effect3/Healing",
                                  "Effects/Effect0/EmptyPS0",
                                  "Effects/Effect4/ImploadingCircle",
                                  "Effects/Effect5/MagicCircleSparks",
                                  "Effects/Effect5/MagicCircle",
                                  "Effects/Effect6/SparksParticles",
                                  "Effects/Effect6/Effect10",
                                  "Effects/Effect7/EffectPS",
                                  "Effects/Effect7/VerticleSymbola",
                                  "Effects/Effect8/ImploadingCircle2",
                                  "Effects/Effect9/ExploadingCircle"};

// The 30 paths, each with and without "_3D", make the 60 templates. Instantiating one by its path
// must give a root named after the last part of that path.
TEST(Templates, AllSixtyLoadByTheirExactPaths) {
    Harness h(test::GameAssets());
    h.Load("HomeScene");
    int loaded = 0;
    for (const char* path : kTemplates)
        for (const char* suffix : {"", "_3D"}) {
            std::string full = std::string(path) + suffix;
            GameObject& o = h.runtime().Instantiate(full);
            // "Effects/Effect3/Healing_3D" gives "Healing_3D". For "fidget1" there is no slash:
            // rfind returns npos, adding 1 wraps to 0, and the whole name is kept.
            std::string leaf = full.substr(full.rfind('/') + 1);
            EXPECT_EQ(o.name(), leaf);
            ++loaded;
        }
    EXPECT_EQ(loaded, 60);
    h.Frames(3);  // and they run
}

class Effects : public ::testing::Test {
protected:
    // The preferences must be stored before the scene loads, because the effect and the view are
    // picked during that load. Without an angle the key is left as it is, so a value from an
    // earlier step of the same test still counts.
    void Open(const std::string& effect, const std::optional<std::string>& angle = std::nullopt) {
        h.Prefs().SetString("effect-prefs", effect);
        if (angle) h.Prefs().SetString("isAngleChange-prefs", *angle);
        h.Load("PlayerScene");
        h.Frames(1);
    }
    bool Shown(const std::string& root) { return h.Visible(root); }
    // One harness for the whole test, so preferences last from one Open() to the next.
    Harness h{test::GameAssets()};
};

struct ViewCase {
    const char* name;
    // No value means the key is absent, which gives the normal view, unlike a stored empty string,
    // which gives the angled one.
    std::optional<std::string> stored;
    bool angled;
};

class View : public Effects, public ::testing::WithParamInterface<ViewCase> {};

// Checks the view by what was loaded, the "_3D" roots or the plain ones, and then by where the
// camera stands.
TEST_P(View, IsNormalOnlyForAnAbsentOrExactNo) {
    Open("effect1", GetParam().stored);
    bool angled = GetParam().angled;
    EXPECT_EQ(h.Exists("fidget1_3D"), angled);
    EXPECT_EQ(h.Exists("fidget1"), !angled);
    // The effect's templates must follow the same view as the spinner, not only the spinner
    // itself.
    EXPECT_EQ(h.Exists("RotateCirclePS1_3D"), angled);
    Transform& cam = h.runtime().mainCamera()->transform();
    if (angled) {
        EXPECT_NEAR(Length(cam.position() - Vec3{4.7f, 7.6f, -2.45f}), 0, 1e-4);
        // The turn is made in the camera's own space, after the scene's orientation.
        Quat expected = Quat::Euler(95.7f, 89.2f, 0) * Quat::Euler(24.8f, -17.4f, 9.12f);
        EXPECT_LT(AngleBetween(cam.rotation(), expected), 0.05f);
        // That pose looks at the spinner, which sits where the trigger is.
        Vec3 forward = cam.rotation() * Vec3{0, 0, 1};
        // Follows the line of sight down to the plane y = 0: position.y + t * forward.y = 0 gives
        // t. The camera is above the plane, so a downward view makes t positive.
        float t = -cam.position().y / forward.y;
        // The point where the view meets the plane must be within 0.05 of the origin.
        EXPECT_LT(Length(cam.position() + forward * t), 0.05f);
    } else {
        EXPECT_NEAR(cam.position().y, 10.548f, 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(Stored, View,
                         ::testing::Values(ViewCase{"Absent", std::nullopt, false}, ViewCase{"No", "no", false},
                                           ViewCase{"Yes", "yes", true}, ViewCase{"Odd", "maybe", true},
                                           ViewCase{"Empty", "", true}, ViewCase{"CapitalNo", "No", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts with no stored view, so the presses go from absent to "yes" and from "yes" to "no". The
// loaded spinner shows that each press also reloaded the scene.
TEST_F(Effects, TheAngleButtonTogglesTheStoredViewAndReloads) {
    Open("effect1");
    h.Press("Canvas/BottomBar/ChangeAngleButton");
    EXPECT_EQ(h.Prefs().GetString("isAngleChange-prefs", ""), "yes");
    EXPECT_TRUE(h.Exists("fidget1_3D"));
    // The first press replaced the scene, so the next press goes to the new scene's button after a
    // frame has run.
    h.Frames(1);
    h.Press("Canvas/BottomBar/ChangeAngleButton");
    EXPECT_EQ(h.Prefs().GetString("isAngleChange-prefs", ""), "no");
    EXPECT_TRUE(h.Exists("fidget1"));
}

// An odd value already shows the angled view, but the press stores "yes", not "no". The view
// therefore looks the same after it, and only a further press from "yes" leads back to the normal
// one.
TEST_F(Effects, AnOddStoredViewStaysAngledAfterThePress) {
    Open("effect1", "sideways");
    EXPECT_TRUE(h.Exists("fidget1_3D"));
    h.Press("Canvas/BottomBar/ChangeAngleButton");
    EXPECT_EQ(h.Prefs().GetString("isAngleChange-prefs", ""), "yes");
    EXPECT_TRUE(h.Exists("fidget1_3D"));
}

// The roots carry the last part of their template paths. EmptyPS0 and RotateCirclePS1 come from
// other effects' folders, so an effect's slots are not tied to its own folder.
TEST_F(Effects, TheAngledEffect4LoadsItsThreeAngledTemplates) {
    Open("effect4", "yes");
    for (const char* root : {"EmptyPS0_3D", "ImploadingCircle_3D", "RotateCirclePS1_3D"})
        EXPECT_TRUE(h.Exists(root)) << root;
    // The angled template replaces the plain one; the two are not loaded side by side.
    EXPECT_FALSE(h.Exists("ImploadingCircle"));
}

TEST_F(Effects, Effect1AndEffect2ShareOnlyTheirThirdSlot) {
    Open("effect1");
    EXPECT_TRUE(h.Exists("SpericalElectricity"));
    EXPECT_TRUE(h.Exists("ExpandCirclePS1"));
    EXPECT_TRUE(h.Exists("RotateCirclePS1"));
    Open("effect2");
    EXPECT_TRUE(h.Exists("GitterStarsPS1"));
    EXPECT_TRUE(h.Exists("ExpandHexPS1"));
    EXPECT_TRUE(h.Exists("RotateCirclePS1"));
    // Loading the scene again must also remove what the previous effect had created.
    EXPECT_FALSE(h.Exists("SpericalElectricity"));
}

// Visibility of (first, second, third) slot after each tick of a game boosted to the top.
TEST_F(Effects, TheyAppearAtTopSpinAndGoOneByOneAsItDecays) {
    Open("effect3");
    const char* slots[] = {"GitterStarsPS1", "Wind_pulse", "Healing"};
    // One character per slot in the order above, so "011" means that the first is hidden and the
    // other two still show.
    auto state = [&] {
        std::string s;
        for (const char* r : slots) s += Shown(r) ? '1' : '0';
        return s;
    };
    EXPECT_EQ(state(), "000");  // hidden once created
    // Four taps take the spinner to its top spin, which is what makes the effect appear.
    for (int i = 0; i < 4; ++i) h.Tap({540, 1150});
    std::vector<std::string> seen;
    for (int tick = 0; tick < 20; ++tick) {
        h.Frames(60);
        // Entry i is the state with 19 - i spin left: entry 7 is at 12, where the first slot goes,
        // and entry 13 is at 6, where the last one does.
        seen.push_back(state());
    }
    // Spin left after the tick: 19..16 all shown; 15..13 no change; 12 first goes; 10 second; 6 third.
    std::vector<std::string> expected = {"111", "111", "111", "111", "111", "111", "111", "011", "011", "001",
                                         "001", "001", "001", "000", "000", "000", "000", "000", "000", "000"};
    EXPECT_EQ(seen, expected);
}

// The vibration setting changes how the speed behaves, but it must not keep the effect from
// appearing at the top spin.
TEST_F(Effects, WithVibrationOffTheyStillShowAtTheTop) {
    h.Prefs().SetString("vibrate", "no");
    Open("effect1");
    for (int i = 0; i < 4; ++i) h.Tap({540, 1150});
    h.Frames(60);
    EXPECT_TRUE(Shown("SpericalElectricity") && Shown("ExpandCirclePS1") && Shown("RotateCirclePS1"));
}

TEST_F(Effects, AnUnknownEffectGivesNoEffectObjectsAndTheGameGoesOn) {
    Open("effect42");
    // Counted once the scene is up, to compare with the count after a whole game: an effect that
    // is not known must not add roots later either.
    size_t roots = h.runtime().world().roots().size();
    for (int i = 0; i < 4; ++i) h.Tap({540, 1150});
    // Long enough for the game to run out and open the game-over popup.
    h.Seconds(45);
    EXPECT_TRUE(h.Visible("Canvas/GameOverPopUp"));
    EXPECT_EQ(h.runtime().world().roots().size(), roots);
    EXPECT_TRUE(h.runtime().errors().empty());
}

struct BrokenSlot {
    // Becomes part of the test's name through the generator below, so it may hold only letters,
    // digits and underscores.
    const char* name;
    const char* file;                 // under templates/
    const char* text;                 // nullptr: the file is missing
    const char* view;                 // "isAngleChange-prefs"
    // Root names as they appear in the scene, so the angled case lists them with "_3D".
    std::vector<const char*> others;  // the roots of the other two slots
};
// GoogleTest finds this through the argument's namespace and prints the name in place of the raw
// bytes of the struct. It must stay in the same namespace as BrokenSlot.
void PrintTo(const BrokenSlot& c, std::ostream* os) { *os << c.name; }

class BrokenEffectSlot : public ::testing::TestWithParam<BrokenSlot> {};

// A slot whose template is missing or broken stays empty, with an error line;
// nothing of it is left in the scene, the other slots work as usual, and the
// rest of the controller's creation still runs.
TEST_P(BrokenEffectSlot, StaysEmptyAndTheRestOfTheGameGoesOn) {
    const BrokenSlot& c = GetParam();
    // Starts from the game's own assets and spoils a single template, so any difference in the
    // game comes from that one slot.
    test::ScratchAssets files(test::GameAssetDir());
    if (c.text) files.Write(std::string("templates/") + c.file, c.text);
    else files.Remove(std::string("templates/") + c.file);
    HarnessOptions o = files.Options();
    // An error line is expected here, so the harness must not turn it into a failure by itself.
    o.failOnError = false;
    Harness h(o);
    h.Prefs().SetString("effect-prefs", "effect1");
    h.Prefs().SetString("isAngleChange-prefs", c.view);
    h.Prefs().SetString("vibrate", "no");
    h.Load("PlayerScene");
    // The failure is reported in the log, while the runtime's own error list stays empty. The
    // streamed text is evaluated only when the check fails, so [0] is not read from an empty list.
    EXPECT_TRUE(h.runtime().errors().empty()) << h.runtime().errors()[0];
    // Drops the five characters of ".json": "Effects/Effect1/ExpandCirclePS1.json" becomes the
    // path without it, and the root below becomes "ExpandCirclePS1".
    std::string path = std::string(c.file).substr(0, std::string(c.file).size() - 5);
    std::string root = path.substr(path.rfind('/') + 1);
    bool logged = false;
    for (const std::string& line : h.Log())
        logged = logged || (line.rfind("error: the effect 'effect1' cannot show '" + path + "'", 0) == 0);
    EXPECT_TRUE(logged) << ::testing::PrintToString(h.Log());
    // Matters most for the half-broken template, where the root and a good child come before the
    // part that fails.
    for (auto& r : h.runtime().world().roots()) EXPECT_NE(r->name(), root) << "a broken slot left objects behind";
    for (const char* other : c.others) {
        // Checked first because a slot that does not exist would also count as not visible, and
        // the next check would then prove nothing.
        ASSERT_TRUE(h.Exists(other)) << other;
        EXPECT_FALSE(h.Visible(other)) << other << " shows before the game";
    }
    // The vibration setting was still read: with it off the top speed lasts until twelve.
    h.Frames(1);
    for (int i = 0; i < 4; ++i) h.Tap({540, 1150});
    std::vector<int> speeds;
    for (int i = 0; i < 8; ++i) {
        h.Frames(60);
        speeds.push_back(h.Prefs().GetInt("rotationSpeed-prefs", -1));
        // Looked at only after the first tick, since the slots go out one by one as the spin
        // decays.
        if (i == 0) {
            for (const char* other : c.others) EXPECT_TRUE(h.Visible(other)) << other << " at the top spin";
        }
    }
    // The first seven readings, with 19 down to 13 spin left, stay at 40. The eighth is taken at
    // 12 and has dropped to 15.
    EXPECT_EQ(speeds, (std::vector<int>{40, 40, 40, 40, 40, 40, 40, 15}));
    h.Seconds(40);
    EXPECT_TRUE(h.Visible("Canvas/GameOverPopUp"));
}

// Good JSON whose second child names an unknown component. Loading therefore fails partway, after
// the root and the "Ring" child have been read, unlike a file that is missing.
constexpr const char* kHalfBroken =
    R"({"name": "ExpandCirclePS1", "children": [{"name": "Ring", "components": [{"type": "ParticleSystem"}]},)"
    R"( {"name": "Bad", "components": [{"type": "NoSuchComponent"}]}]})";

// Each of the three slots goes missing once, then the second is broken halfway, and last an angled
// template is missing while the stored view is "yes".
INSTANTIATE_TEST_SUITE_P(Effect1, BrokenEffectSlot,
                         ::testing::Values(BrokenSlot{"FirstMissing",
                                                      "Effects/Sparks/SpericalElectricity.json",
                                                      nullptr,
                                                      "no",
                                                      {"ExpandCirclePS1", "RotateCirclePS1"}},
                                           BrokenSlot{"SecondMissing",
                                                      "Effects/Effect1/ExpandCirclePS1.json",
                                                      nullptr,
                                                      "no",
                                                      {"SpericalElectricity", "RotateCirclePS1"}},
                                           BrokenSlot{"ThirdMissing",
                                                      "Effects/Effect1/RotateCirclePS1.json",
                                                      nullptr,
                                                      "no",
                                                      {"SpericalElectricity", "ExpandCirclePS1"}},
                                           BrokenSlot{"SecondBrokenHalfway",
                                                      "Effects/Effect1/ExpandCirclePS1.json",
                                                      kHalfBroken,
                                                      "no",
                                                      {"SpericalElectricity", "RotateCirclePS1"}},
                                           BrokenSlot{"AngledSecondMissing",
                                                      "Effects/Effect1/ExpandCirclePS1_3D.json",
                                                      nullptr,
                                                      "yes",
                                                      {"SpericalElectricity_3D", "RotateCirclePS1_3D"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Effects, TheAngleButtonAfterAGameStartsANewOneWithTheResultsKept) {
    Open("effect1");
    for (int i = 0; i < 4; ++i) h.Tap({540, 1150});
    h.Seconds(45);
    ASSERT_TRUE(h.Visible("Canvas/GameOverPopUp"));
    // Remembered after the game has ended, to see that the reload below keeps the result.
    int points = h.Prefs().GetInt("points", 0);
    EXPECT_GT(points, 0);
    h.Press("Canvas/BottomBar/ChangeAngleButton");
    EXPECT_FALSE(h.Visible("Canvas/GameOverPopUp"));
    // The clock is back at its starting text, so this is a new game and not the finished one with
    // its popup hidden.
    EXPECT_EQ(h.Text("Canvas/TopBar/TimeLeftSesondsValue"), "21.");
    EXPECT_EQ(h.Text("Canvas/TopBar/TotalPoints"), std::to_string(points));
}

TEST_F(Effects, AnEffectsOwnSoundIsSilencedWhenTheSoundIsOff) {
    // Replays the audio events of one source and keeps the last state: Play then Stop gives false,
    // a further Play gives true. Other kinds of event change nothing, and the list covers all
    // scenes of this harness.
    auto playing = [&](const std::string& source) {
        bool on = false;
        for (auto& e : h.Audio())
            if (e.source == source)
                on = e.kind == AudioEvent::Kind::Play ? true : e.kind == AudioEvent::Kind::Stop ? false : on;
        return on;
    };
    h.Load("HomeScene");
    GameConstantsController::IS_AUDIO_ENABLED = false;  // as a player who turned it off
    Open("effect1");
    for (int i = 0; i < 4; ++i) h.Tap({540, 1150});
    h.Frames(60);
    // The effect has appeared by now, as in the other tests with four taps, so the silence is due
    // to the sound setting.
    EXPECT_FALSE(playing("SpericalElectricity/Arcs"));
    GameConstantsController::IS_AUDIO_ENABLED = true;  // and on again
    // Opened again after the flag has changed, so the effect is created anew with the sound on.
    Open("effect1");
    for (int i = 0; i < 4; ++i) h.Tap({540, 1150});
    h.Frames(60);
    EXPECT_TRUE(playing("SpericalElectricity/Arcs"));
    GameConstantsController::IS_AUDIO_ENABLED = false;
}

TEST_F(Effects, AParticleSystemOnAHiddenObjectIsPaused) {
    Open("effect1");
    for (int i = 0; i < 4; ++i) h.Tap({540, 1150});
    h.Frames(60);
    auto* ps = h.Object("RotateCirclePS1/Orbit").GetComponent<ParticleSystem>();
    // An assertion, because the checks below read particle 0.
    ASSERT_FALSE(ps->particles().empty());
    h.Object("RotateCirclePS1").SetActive(false);
    // auto makes a copy, so this stays as it was while the system's own list goes on changing.
    auto frozen = ps->particles();
    h.Frames(30);
    ASSERT_EQ(ps->particles().size(), frozen.size());
    // With the object hidden for 30 frames the particles neither age nor die, and the count above
    // stays the same.
    EXPECT_EQ(ps->particles()[0].age, frozen[0].age);
    h.Object("RotateCirclePS1").SetActive(true);
    h.Frames(1);
    // The age goes on from where it stopped, so showing the object again resumes the system and
    // does not restart it.
    EXPECT_GT(ps->particles()[0].age, frozen[0].age);
}

TEST(Particles, StayWithinTheirCapAndDieAtTheirLifetime) {
    Harness h(test::GameAssets());
    h.Load("HomeScene");
    // A bare object with a single component, so only the values set below shape what is emitted.
    GameObject& o = h.runtime().world().CreateObject("Fx");
    // The component is made through the registry by its type name and comes back as a base
    // reference. The cast holds only as long as that name stands for ParticleSystem.
    auto& ps = static_cast<ParticleSystem&>(
        h.runtime().world().AddComponent(o, *h.runtime().registry().Find("ParticleSystem")));
    // At 60 frames a second this asks for about 166 particles a frame, so the cap of 50 is what
    // limits the count.
    ps.rate = 10000;
    ps.maxParticles = 50;
    ps.lifetime = 0.5f;
    // Without jitter all particles live for the same time, which makes the moment when the last
    // one dies predictable.
    ps.lifetimeJitter = 0;
    // Done after the settings, so that the system starts out with them.
    h.runtime().world().Awaken(o);
    h.Frames(10);
    EXPECT_EQ(ps.particles().size(), 50u);
    ps.rate = 0;
    // With the emission stopped, 31 / 60 is about 0.517 seconds, which is more than the lifetime
    // of even the newest particle.
    h.Frames(31);  // just past every particle's half second
    EXPECT_TRUE(ps.particles().empty());
    // A rate near the float limit: the frame's emission is counted without overflow.
    for (float huge : {3e38f, std::numeric_limits<float>::infinity()}) {
        ps.rate = huge;
        h.Frames(2);
        EXPECT_EQ(ps.particles().size(), 50u);
    }
}

// How far a sprite's drawing reaches, as a fraction of its size (the quad's half width).
float SpriteReach(ParticleSystem::Sprite s) {
    switch (s) {
    // A ring of size 0.5 reaches 0.8 * 0.5 = 0.4 from its centre.
    case ParticleSystem::Sprite::Ring: return 0.8f;
    case ParticleSystem::Sprite::Hexagon: return 0.85f;
    case ParticleSystem::Sprite::Sigil: return 0.97f;
    case ParticleSystem::Sprite::Triangle: return 0.88f;
    // Other sprites are taken to fill their quad, which can overstate their reach but not
    // understate it.
    default: return 1.0f;
    }
}

struct ViewOf {
    const char* effect;
    const char* angle;
};
// Gives "effect3-yes" for the angled view of effect3 when GoogleTest prints the parameter.
void PrintTo(const ViewOf& c, std::ostream* os) { *os << c.effect << "-" << c.angle; }

class EffectOnScreen : public ::testing::TestWithParam<ViewOf> {};

// At the top spin every particle of the effect, sprite and all, stays inside a circle
// round the spinner, on the portrait screen, and below the numbers at the top (the top
// 35% of the screen), and the effect keeps well under 300 particles alive.
TEST_P(EffectOnScreen, StaysRoundTheSpinnerBelowTheNumbers) {
    Harness h(test::GameAssets());
    h.Prefs().SetString("effect-prefs", GetParam().effect);
    h.Prefs().SetString("isAngleChange-prefs", GetParam().angle);
    // With vibration off the top speed holds longer, which covers the two seconds of sampling
    // below.
    h.Prefs().SetString("vibrate", "no");
    h.Load("PlayerScene");
    h.Frames(1);
    for (int i = 0; i < 6; ++i) h.Tap({540, 1150});
    Transform& cam = h.runtime().mainCamera()->transform();
    const float fov = h.runtime().mainCamera()->fieldOfView;
    // tanHalf is half the height of the view at distance 1, and multiplying by the aspect, 0.5625,
    // gives half its width.
    const float tanHalf = std::tan(fov * 0.5f * kDegToRad), aspect = 1080.0f / 1920.0f;
    // For a unit quaternion the conjugate is the inverse, so this turns world directions into the
    // camera's own axes.
    const Quat toCamera = cam.rotation().Conjugate();
    std::vector<ParticleSystem*> systems;
    // A lambda cannot name itself, so it receives itself as an argument to walk down the children.
    // The written return type is needed for that recursion.
    auto collect = [&](auto& self, const GameObject& o) -> void {
        for (ParticleSystem* ps : o.GetComponents<ParticleSystem>()) systems.push_back(ps);
        for (GameObject* c : o.children()) self(self, *c);
    };
    // Leaves out the spinner, whose root name starts with "fidget", so that its own particles are
    // not counted as the effect's.
    for (auto& root : h.runtime().world().roots())
        if (root->name().rfind("fidget", 0) != 0) collect(collect, *root);
    // With no systems found the loops below would check nothing.
    ASSERT_FALSE(systems.empty());
    size_t most = 0;
    float highest = -1, widest = 0, farthest = 0;
    // Twelve samples ten frames apart cover 120 frames, or two seconds, and the largest values
    // over that time are kept.
    for (int sample = 0; sample < 12; ++sample) {
        h.Frames(10);
        size_t alive = 0;
        for (ParticleSystem* ps : systems) {
            // A hidden system is paused but keeps its particles, so counting them would include
            // ones that are not drawn.
            if (!ps->gameObject().activeInHierarchy()) continue;
            alive += ps->particles().size();
            Mat4 world = ps->transform().localToWorld();
            // The length of the transformed X axis serves as the scale, which assumes that the
            // object is scaled evenly.
            float scale = Length(world.TransformVector({1, 0, 0}));
            for (const Particle& p : ps->particles()) {
                Vec3 at = ps->worldSpace ? p.position : world.TransformPoint(p.position);
                // Particles in local space are scaled with their object, those in world space are
                // not. A ring of size 0.2 under a scale of 1.5 reaches 0.8 * 0.2 * 1.5 = 0.24.
                float reach = SpriteReach(ps->sprite) * (ps->worldSpace ? p.size : p.size * scale);
                // Distance from the spinner's axis in the horizontal plane, with the sprite's
                // reach added so that its edge counts and not only its centre.
                farthest = std::max(farthest, std::hypot(at.x, at.z) + reach);
                Vec3 c = toCamera * (at - cam.position());
                // The divisions below need a point well in front of the camera: a depth near zero
                // would blow the result up, and a negative one would flip its sign.
                ASSERT_GT(c.z, 0.5f);
                // Screen positions in which 0 is the centre and 1 the edge. The reach is added
                // before the division, so sprites closer to the camera take up more room.
                float y = (c.y + reach) / (c.z * tanHalf), x = (std::fabs(c.x) + reach) / (c.z * tanHalf * aspect);
                highest = std::max(highest, y);
                widest = std::max(widest, x);
            }
        }
        most = std::max(most, alive);
    }
    // A lower bound, because an effect with no particles would pass all the limits below.
    EXPECT_GT(most, 20u) << "the effect shows";
    EXPECT_LT(most, 300u);
    EXPECT_LE(farthest, 1.7f) << "the effect's circle round the spinner";
    EXPECT_LE(widest, 0.9f) << "past the screen's side";
    EXPECT_LE(highest, 0.35f) << "up among the numbers at the top";
}

// Nine effects in two views make 18 cases. The lambda is called on the spot and builds the list
// that ValuesIn takes.
INSTANTIATE_TEST_SUITE_P(Nine, EffectOnScreen, ::testing::ValuesIn([] {
                             std::vector<ViewOf> v;
                             static const char* names[] = {"effect1", "effect2", "effect3", "effect4", "effect5",
                                                           "effect6", "effect7", "effect8", "effect9"};
                             for (const char* e : names)
                                 for (const char* a : {"no", "yes"}) v.push_back({e, a});
                             return v;
                         }()),
                         [](const auto& info) {
                             // Test names may not contain the dash that PrintTo uses, so the view
                             // becomes a word: "effect1Angled" or "effect1Top".
                             return std::string(info.param.effect) + (info.param.angle[0] == 'y' ? "Angled" : "Top");
                         });

class Rotators : public ::testing::Test {
protected:
    // Puts one rotator, found in the registry by its type name, on a new object in the home scene.
    // No frame has run when it returns, so the caller decides how many turns are made.
    Transform& Spun(const char* type) {
        h.Load("HomeScene");
        GameObject& o = h.runtime().world().CreateObject(type);
        h.runtime().world().AddComponent(o, *h.runtime().registry().Find(type));
        h.runtime().world().Awaken(o);
        return o.transform();
    }
    Harness h{test::GameAssets()};
};

TEST_F(Rotators, RotationControllerTurnsTwoDegreesAFramePositivelyAboutY) {
    Transform& t = Spun("RotationController");
    h.Frames(1);  // the first frame: Start, then the first turn
    // With the first frame this makes 11 turns, 22 degrees in all.
    h.Frames(10);
    Vec3 x = t.rotation() * Vec3{1, 0, 0};
    // 11 turns of +2 degrees about +Y take +X towards -Z.
    EXPECT_NEAR(x.x, std::cos(22 * kDegToRad), 1e-4);
    // After 22 degrees the X axis should lie near (0.927, 0, -0.375). The sign of z is what tells
    // a positive turn from a negative one.
    EXPECT_NEAR(x.z, -std::sin(22 * kDegToRad), 1e-4);
    // Any height here would mean that the axis of the turn was tilted away from Y.
    EXPECT_NEAR(x.y, 0, 1e-5);
}

TEST_F(Rotators, RotationConrollerZTurnsTwoDegreesAFrameNegativelyAboutZ) {
    Transform& t = Spun("RotationConrollerZ");
    // The same 11 turns as above in one call; the first frame already counts as a turn here too.
    h.Frames(11);
    Vec3 x = t.rotation() * Vec3{1, 0, 0};
    // -2 degrees a frame about +Z takes +X towards -Y.
    EXPECT_NEAR(x.x, std::cos(22 * kDegToRad), 1e-4);
    // y should come to about -0.375; a positive value would mean a turn the other way.
    EXPECT_NEAR(x.y, -std::sin(22 * kDegToRad), 1e-4);
}

}  // namespace
}  // namespace tw
