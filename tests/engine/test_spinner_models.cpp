// The twelve spinner models as built from their templates and generated meshes: one
// footprint for all, arms inside their own rim, a bearing that stands proud of the
// body, a tip collider at every lobe's centre, the same model in both views, a material
// of its own each; the finish field; and the spin blur (the trail's outline of each
// model, the tracker that measures how fast a mesh turns, the renderer that draws it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <tuple>

#include "app/WindowApp.h"
#include "backends/sdl/GlRenderer.h"
#include "engine/content/ContentLoader.h"
#include "engine/core/Runtime.h"
#include "engine/render/MeshBuild.h"
#include "engine/test_content_files.h"
#include "platform/Physics.h"
#include "platform/Render.h"
#include "platform/UI.h"
#include "support/Support.h"

namespace tw {
namespace {

using test::ScratchAssets;

// ---------------------------------------------------------------------------
// The models.

constexpr float kFootprint = 1.3f;  // the outer radius every model is built to
constexpr float kFootprintTolerance = 0.05f;

struct Extent {
    float inner = 1e9f, outer = 0;  // distance from the turning axis, over the mesh's vertices
    float bottom = 1e9f, top = -1e9f;
};

Extent ExtentOf(const MeshRenderer& m) {
    Extent e;
    Mat4 placement = m.transform().localToWorld();
    for (const MeshVertex& v : BuildMesh(m).vertices) {
        Vec3 p = placement.TransformPoint(v.position);
        float r = std::hypot(p.x, p.z);
        e.inner = std::min(e.inner, r);
        e.outer = std::max(e.outer, r);
        e.bottom = std::min(e.bottom, p.y);
        e.top = std::max(e.top, p.y);
    }
    return e;
}

struct Model {
    GameObject* root = nullptr;
    MeshRenderer* body = nullptr;
    MeshRenderer* bearing = nullptr;
    MeshRenderer* rim = nullptr;
};

Model Build(Runtime& rt, const std::string& path) {
    Model m;
    m.root = &rt.content().BuildTemplate(rt.world(), path);
    GameObject* body = rt.world().FindPath(m.root->name() + "/Body");
    if (!body) return m;
    m.body = body->GetComponent<MeshRenderer>();
    if (GameObject* b = rt.world().FindPath(m.root->name() + "/Body/Bearing"))
        m.bearing = b->GetComponent<MeshRenderer>();
    if (GameObject* r = rt.world().FindPath(m.root->name() + "/Body/Rim")) m.rim = r->GetComponent<MeshRenderer>();
    return m;
}

class ShippedSpinner : public ::testing::TestWithParam<int> {
protected:
    std::string name() const { return "fidget" + std::to_string(GetParam()); }
    Harness h{test::GameAssets()};
};

TEST_P(ShippedSpinner, HasTheCommonFootprintWithItsArmsInsideItsOwnRim) {
    Model m = Build(h.runtime(), name());
    ASSERT_TRUE(m.body && m.bearing) << name() << " has a body and a bearing";
    ASSERT_EQ(m.body->shape, "spinner");
    Extent body = ExtentOf(*m.body);
    float outer = body.outer;
    if (m.rim) {
        Extent rim = ExtentOf(*m.rim);
        outer = std::max(outer, rim.outer);
        // The arms end inside the rim's inner edge, with a visible gap and no overlap.
        EXPECT_LT(body.outer, rim.inner - 0.01f) << name() << ": the arms reach into their rim";
        EXPECT_GT(body.outer, rim.inner - 0.1f) << name() << ": the arms stop far short of their rim";
    }
    EXPECT_NEAR(outer, kFootprint, kFootprint * kFootprintTolerance) << name();
    // The arms end where the lobe's circle ends: the generated mesh and the parameters agree.
    EXPECT_NEAR(body.outer, m.body->lobeDistance + m.body->lobeRadius, 0.01f) << name();
}

TEST_P(ShippedSpinner, BearingSitsInsideTheHubAndStandsProudOfBothFaces) {
    Model m = Build(h.runtime(), name());
    ASSERT_TRUE(m.body && m.bearing);
    Extent body = ExtentOf(*m.body), bearing = ExtentOf(*m.bearing);
    EXPECT_LT(bearing.outer, m.body->radius - 0.05f) << name() << ": the bearing pokes out of the hub";
    // No face of the bearing lies in a face of the body (that would flicker between the two).
    EXPECT_GT(bearing.top, body.top + 0.02f) << name();
    EXPECT_LT(bearing.bottom, body.bottom - 0.02f) << name();
    if (m.rim) {
        Extent rim = ExtentOf(*m.rim);
        EXPECT_LT(rim.top, bearing.top) << name() << ": the rim hides the bearing from the side";
    }
}

TEST_P(ShippedSpinner, HasATipColliderAtTheCentreOfEveryLobe) {
    Model m = Build(h.runtime(), name());
    ASSERT_TRUE(m.body);
    const int arms = m.body->arms;
    std::vector<GameObject*> tips;
    for (GameObject* c : m.body->gameObject().children())
        if (c->CompareTag("Fidget")) tips.push_back(c);
    ASSERT_EQ(static_cast<int>(tips.size()), arms) << name();
    for (int k = 0; k < arms; ++k) {
        GameObject& tip = *tips[k];
        EXPECT_EQ(tip.name(), "Tip" + std::to_string(k + 1));
        // Lobe k is the first one (along +X) turned by k arm steps about Y, as the mesh lays it.
        Vec3 centre = Quat::AngleAxis(360.0f * float(k) / float(arms), {0, 1, 0}) * Vec3{m.body->lobeDistance, 0, 0};
        Vec3 at = tip.transform().localPosition();
        EXPECT_LT(Length(at - centre), 2e-3f) << name() << "/" << tip.name();
        auto* collider = tip.GetComponent<SphereCollider>();
        ASSERT_NE(collider, nullptr);
        EXPECT_GT(collider->radius, 0.5f * m.body->lobeRadius) << name() << "/" << tip.name();
        EXPECT_LE(collider->radius, m.body->lobeRadius)
            << name() << "/" << tip.name() << ": the collider sticks out of its lobe";
    }
}

TEST_P(ShippedSpinner, TheAngledViewShowsTheSameModel) {
    Model top = Build(h.runtime(), name()), angled = Build(h.runtime(), name() + "_3D");
    ASSERT_TRUE(top.body && angled.body);
    auto same = [&](const MeshRenderer* a, const MeshRenderer* b, const char* part) {
        ASSERT_EQ(a == nullptr, b == nullptr) << name() << " " << part;
        if (!a) return;
        EXPECT_EQ(a->MeshKey(), b->MeshKey()) << name() << " " << part;
        EXPECT_EQ(a->material.color, b->material.color) << name() << " " << part;
        EXPECT_EQ(a->material.finish, b->material.finish) << name() << " " << part;
        EXPECT_EQ(a->material.metallic, b->material.metallic) << name() << " " << part;
        EXPECT_EQ(a->material.roughness, b->material.roughness) << name() << " " << part;
    };
    same(top.body, angled.body, "body");
    same(top.bearing, angled.bearing, "bearing");
    same(top.rim, angled.rim, "rim");
}

INSTANTIATE_TEST_SUITE_P(Twelve, ShippedSpinner, ::testing::Range(1, 13),
                         [](const auto& info) { return "fidget" + std::to_string(info.param); });

TEST(SpinnerModels, EachHasABodyMaterialOfItsOwn) {
    Harness h(test::GameAssets());
    std::set<std::tuple<int, float, float, float>> seen;
    std::set<Material::Finish> finishes;
    for (int i = 1; i <= 12; ++i) {
        Model m = Build(h.runtime(), "fidget" + std::to_string(i));
        ASSERT_TRUE(m.body);
        const Material& mat = m.body->material;
        EXPECT_TRUE(seen.insert({static_cast<int>(mat.finish), mat.color.r, mat.color.g, mat.color.b}).second)
            << "fidget" << i << " looks like another model";
        finishes.insert(mat.finish);
    }
    EXPECT_EQ(finishes.size(), 4u) << "polished, brushed, anodised and enamel all appear";
}

// ---------------------------------------------------------------------------
// The finish field.

struct FinishCase {
    const char* value;  // as written in the file
    bool ok;
    Material::Finish finish;
    const char* says = "expected one of: polished, brushed, anodised, enamel";
};
void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.value; }

class FinishField : public ::testing::TestWithParam<FinishCase> {};

TEST_P(FinishField, LoadsTheFourFinishesAndRefusesAnythingElse) {
    ScratchAssets files;
    files.Write("templates/Plate.json",
                std::string(R"({"name": "Plate", "components": [{"type": "MeshRenderer", "shape": "disc", "finish": )") +
                    GetParam().value + "}]}");
    Harness h(files.Options());
    Runtime& rt = h.runtime();
    const size_t objects = rt.world().objectCount();
    if (GetParam().ok) {
        GameObject& plate = rt.content().BuildTemplate(rt.world(), "Plate");
        EXPECT_EQ(plate.GetComponent<MeshRenderer>()->material.finish, GetParam().finish);
        return;
    }
    std::string msg;
    try {
        rt.content().BuildTemplate(rt.world(), "Plate");
        ADD_FAILURE() << "the finish " << GetParam().value << " was taken";
    } catch (const ContentError& e) {
        msg = e.what();
    }
    EXPECT_EQ(msg.rfind(files.Path("templates/Plate.json") + ": /components/0/finish: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(GetParam().says), std::string::npos) << msg;
    EXPECT_EQ(rt.world().objectCount(), objects);
}

INSTANTIATE_TEST_SUITE_P(Table, FinishField,
                         ::testing::Values(FinishCase{"\"polished\"", true, Material::Finish::Polished},
                                           FinishCase{"\"brushed\"", true, Material::Finish::Brushed},
                                           FinishCase{"\"anodised\"", true, Material::Finish::Anodised},
                                           FinishCase{"\"enamel\"", true, Material::Finish::Enamel},
                                           FinishCase{"\"Brushed\"", false, {}}, FinishCase{"\"satin\"", false, {}},
                                           FinishCase{"\"\"", false, {}}, FinishCase{"2", false, {}},
                                           FinishCase{"[\"enamel\"]", false, {}, "unsupported value a list"},
                                           FinishCase{"null", false, {}}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FinishFieldDefault, IsPolishedWhenNotGiven) {
    ScratchAssets files;
    files.Write("templates/Plate.json",
                R"({"name": "Plate", "components": [{"type": "MeshRenderer", "shape": "disc"}]})");
    Harness h(files.Options());
    GameObject& plate = h.runtime().content().BuildTemplate(h.runtime().world(), "Plate");
    EXPECT_EQ(plate.GetComponent<MeshRenderer>()->material.finish, Material::Finish::Polished);
}

// ---------------------------------------------------------------------------
// The spin blur.

TEST(SpinBlur, AStillOrSlowMeshIsCrisp) {
    for (float speed : {0.0f, 60.0f, -120.0f, spinblur::kBlurStart, std::nanf(""), -std::nanf(""), INFINITY}) {
        SpinBlur b = SpinBlurFor(speed, 120);
        EXPECT_FALSE(b.blurred()) << speed;
        EXPECT_EQ(b.arcDegrees, 0) << speed;
    }
}

TEST(SpinBlur, GrowsWithTheSpinAndNeverMeltsTheArmsTogether) {
    for (int arms = 1; arms <= 6; ++arms) {
        const float symmetry = 360.0f / float(arms);
        float last = 0;
        for (float speed = 0; speed <= 6000; speed += 50) {
            SpinBlur b = SpinBlurFor(speed, symmetry);
            EXPECT_EQ(SpinBlurFor(-speed, symmetry).arcDegrees, b.arcDegrees) << "either way round";
            EXPECT_GE(b.arcDegrees, last) << arms << " arms at " << speed;
            EXPECT_LE(b.arcDegrees, symmetry * spinblur::kMaxGapShare + 1e-3f) << arms << " arms at " << speed;
            last = b.arcDegrees;
        }
    }
    // The game's speeds, 5 to 40 degrees a 0.02 s step: the first barely, the top clearly smeared.
    EXPECT_LT(SpinBlurFor(250, 90).arcDegrees, 3);
    EXPECT_GT(SpinBlurFor(2000, 90).arcDegrees, 25);
    EXPECT_GT(SpinBlurFor(2000, 90).arcDegrees, 3 * SpinBlurFor(1000, 90).arcDegrees / 2);
}

TEST(SpinBlur, OnlyArmsAreSmearedAndTheyRepeatByTheirCount) {
    MeshRenderer m;
    for (const char* round : {"disc", "ring", "torus", "bearing", "sphere"}) {
        m.shape = round;
        EXPECT_TRUE(IsRoundAboutY(m)) << round;
        EXPECT_FALSE(CanSmear(m)) << round;
    }
    for (const char* shaped : {"spinner", "lobe"}) {
        m.shape = shaped;
        EXPECT_FALSE(IsRoundAboutY(m)) << shaped;
        EXPECT_TRUE(CanSmear(m)) << shaped;
    }
    m.shape = "spinner";
    m.arms = 4;
    EXPECT_FLOAT_EQ(SymmetryDegrees(m), 90);
    m.arms = 0;  // clamped as the mesh is
    EXPECT_FLOAT_EQ(SymmetryDegrees(m), 360);
    m.shape = "lobe";
    m.arms = 4;
    EXPECT_FLOAT_EQ(SymmetryDegrees(m), 360);
}

// Whether (x, z) lies on the top face of the generated mesh, seen from above.
bool OnTopFace(const MeshData& mesh, float top, float x, float z) {
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const Vec3& a = mesh.vertices[mesh.indices[i]].position;
        const Vec3& b = mesh.vertices[mesh.indices[i + 1]].position;
        const Vec3& c = mesh.vertices[mesh.indices[i + 2]].position;
        if (std::fabs(a.y - top) > 1e-4f || std::fabs(b.y - top) > 1e-4f || std::fabs(c.y - top) > 1e-4f) continue;
        auto side = [&](const Vec3& p, const Vec3& q) { return (q.x - p.x) * (z - p.z) - (q.z - p.z) * (x - p.x); };
        float s1 = side(a, b), s2 = side(b, c), s3 = side(c, a);
        if ((s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0)) return true;
    }
    return false;
}

TEST_P(ShippedSpinner, TheTrailFollowsTheArmsOutline) {
    Model m = Build(h.runtime(), name());
    ASSERT_TRUE(m.body);
    MeshRenderer flat = *m.body;  // the outline without the bevel's rounding, and no cups
    flat.bevel = 0;
    flat.holeRadius = 0;
    const MeshData mesh = BuildMesh(flat);
    const float top = flat.thickness / 2, half = 3.14159265f / float(flat.arms);
    SmearProfile p = SmearProfileOf(*m.body);
    EXPECT_NEAR(p.inner, m.body->radius, 1e-5f);
    EXPECT_NEAR(p.outer, m.body->lobeDistance + m.body->lobeRadius, 1e-5f);
    EXPECT_FLOAT_EQ(p.halfWidth[0], half) << "the hub covers its circle all round";
    EXPECT_LT(p.halfWidth[spinblur::kProfileSamples - 1], 0.01f) << "nothing is left at the tips";
    for (int i = 1; i + 1 < spinblur::kProfileSamples; ++i) {
        float r = p.inner + (p.outer - p.inner) * float(i) / float(spinblur::kProfileSamples - 1);
        float w = p.halfWidth[i];
        EXPECT_LE(w, p.halfWidth[i - 1]) << name() << " at " << r;
        // Just inside the half width the face is there; just outside (unless all round) it is not.
        const float margin = 0.02f / r;
        if (w > margin) {
            EXPECT_TRUE(OnTopFace(mesh, top, r * std::cos(w - margin), r * std::sin(w - margin)))
                << name() << " at " << r;
        }
        if (w < half - margin) {
            EXPECT_FALSE(OnTopFace(mesh, top, r * std::cos(w + margin), r * std::sin(w + margin)))
                << name() << " at " << r;
        }
    }
}

// ---------------------------------------------------------------------------
// The tracker.

class SpinTracking : public ::testing::Test {
protected:
    SpinTracking() {
        files.Write("templates/Arm.json",
                    R"({"name": "Arm", "components": [{"type": "MeshRenderer", "shape": "lobe"}]})");
        h = std::make_unique<Harness>(files.Options());
        arm = h->runtime().content().BuildTemplate(h->runtime().world(), "Arm").GetComponent<MeshRenderer>();
    }
    // Frames at 60 Hz while the arm turns by `step` degrees every 0.02 s physics step,
    // as the game's spinner does: some frames see no step, some two.
    void Run(int frames, float step, Vec3 axis = {0, 1, 0}) {
        for (int i = 0; i < frames; ++i) {
            clock += 1.0 / 60;
            while (stepped + 0.02 <= clock + 1e-9) {
                stepped += 0.02;
                arm->transform().SetLocalRotation(Quat::AngleAxis(step, axis) * arm->transform().localRotation());
            }
            tracker.Track({arm}, 1.0f / 60);
        }
    }
    float Speed() const { return Length(tracker.AngularVelocity(*arm)); }
    ScratchAssets files;
    std::unique_ptr<Harness> h;
    MeshRenderer* arm = nullptr;
    SpinTracker tracker;
    double clock = 0, stepped = 0;
};

TEST_F(SpinTracking, MeasuresTheSpinSteadilyFromWholePhysicsSteps) {
    Run(1, 40);
    EXPECT_EQ(Speed(), 0) << "one frame tells nothing yet";
    Run(30, 40);
    // 40 degrees a step is 2000 degrees a second; the steps' uneven spread over frames
    // does not make the smear flicker from frame to frame.
    for (int i = 0; i < 30; ++i) {
        Run(1, 40);
        EXPECT_NEAR(Speed(), 2000, 2000 * 0.1) << "frame " << i;
    }
    Vec3 w = tracker.AngularVelocity(*arm);
    EXPECT_GT(w.y, 0.99f * Speed()) << "about the arm's own axis";
}

TEST_F(SpinTracking, FollowsTheDirectionAndAnAxisOtherThanY) {
    Run(30, -20);
    EXPECT_NEAR(tracker.AngularVelocity(*arm).y, -1000, 100);
    tracker.Clear();
    Run(30, 10, {1, 0, 0});
    EXPECT_NEAR(tracker.AngularVelocity(*arm).x, 500, 50);
}

TEST_F(SpinTracking, ATapRampsTheSpeedUpAndAStopBringsItBackToZero) {
    Run(10, 0);
    EXPECT_EQ(Speed(), 0);
    // From still to top speed in one step: the smear grows over the window instead of jumping.
    Run(3, 40);
    EXPECT_LT(Speed(), 2000 * 0.5f);
    Run(30, 40);
    EXPECT_GT(Speed(), 1800);
    Run(static_cast<int>(std::ceil(SpinTracker::kWindow * 60)) + 2, 0);
    EXPECT_EQ(Speed(), 0);
    EXPECT_FALSE(SpinBlurFor(Speed(), 90).blurred());
}

TEST_F(SpinTracking, ForgetsMeshesThatAreGoneOrNotSeen) {
    Run(20, 40);
    EXPECT_EQ(tracker.size(), 1u);
    // A frame without the mesh (hidden, or another scene) forgets it: seen again, it starts over.
    tracker.Track({}, 1.0f / 60);
    EXPECT_EQ(tracker.size(), 0u);
    EXPECT_EQ(Speed(), 0);
    Run(1, 40);
    EXPECT_EQ(Speed(), 0);
    // A zero-length frame adds nothing and divides by nothing.
    Run(10, 40);
    float before = Speed();
    tracker.Track({arm}, 0);
    EXPECT_FLOAT_EQ(Speed(), before);
}

// ---------------------------------------------------------------------------
// The window's renderer: the play scene's spinner, still and at top spin.

class SpinOnScreen : public ::testing::Test {
protected:
    void SetUp() override { Open(false); }
    void Open(bool angled) {
        game_.reset();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        dir_ = std::filesystem::temp_directory_path() / ("twirlaxy-spin-" + std::to_string(::getpid()));
        {
            HarnessOptions ho;
            ho.dataDir = dir_.string();
            Harness prefs(ho);
            prefs.Prefs().SetString("player-prefs", "fidget3");
            prefs.Prefs().SetString("effect-prefs", "none");
            prefs.Prefs().SetString("isAngleChange-prefs", angled ? "yes" : "no");
        }
        WindowOptions o;
        o.width = 180;
        o.height = 320;
        o.hidden = true;
        o.scene = "PlayerScene";
        o.echoLog = false;
        o.dataDir = dir_.string();
        try {
            game_ = std::make_unique<WindowGame>(o);
        } catch (const std::exception& e) {
            GTEST_SKIP() << "no GLES 3 context here: " << e.what();
        }
    }
    void TearDown() override {
        game_.reset();
        std::filesystem::remove_all(dir_);
    }
    void Frames(int n, bool tap = false) {
        Vec2 at = game_->runtime().ui().CanvasToScreen({540, 1150});
        for (int i = 0; i < n; ++i) {
            std::vector<InputEvent> events;
            if (tap)
                events = {InputEvent::Pointer(InputEvent::Type::PointerDown, at),
                          InputEvent::Pointer(InputEvent::Type::PointerUp, at)};
            game_->Frame(1.0f / 60, events);
        }
    }
    const MeshRenderer& Body() {
        return *game_->runtime().world().FindPath("fidget3/Body")->GetComponent<MeshRenderer>();
    }
    std::filesystem::path dir_;
    std::unique_ptr<WindowGame> game_;
};

TEST_F(SpinOnScreen, AStillSpinnerIsCrispAndATopSpeedOneLeavesATrail) {
    GlRenderer& r = game_->renderer();
    Frames(20);
    EXPECT_EQ(Length(r.AngularVelocity(Body())), 0);
    EXPECT_EQ(r.stats().smearDraws, 0);
    const int meshes = r.stats().meshDraws;
    // Four taps: the top speed, 40 degrees a physics step, read by the body within a second.
    for (int i = 0; i < 4; ++i) Frames(1, true);
    Frames(75);
    Vec3 w = r.AngularVelocity(Body());
    EXPECT_NEAR(std::fabs(w.y), 2000, 200);
    EXPECT_EQ(r.stats().smearDraws, 1) << "the body's trail; the round bearing has none";
    EXPECT_EQ(r.stats().meshDraws, meshes) << "the trail is no extra mesh";
    // Following the motion again within the same frame changes nothing.
    r.TrackMotion(game_->runtime());
    EXPECT_EQ(r.AngularVelocity(Body()).y, w.y);
    // Turned off, the same frame has no ghosts.
    r.SetSpinBlur(false);
    Frames(1);
    EXPECT_EQ(r.stats().smearDraws, 0);
}

// The meshes' samples are drawn only where the meshes can be: the frame is exactly the one
// drawn over the whole window, in both views, with the trail of a top-speed spin.
TEST_F(SpinOnScreen, TheMeshesPassCoversOnlyTheirPartOfTheWindowAndChangesNoPixel) {
    for (bool angled : {false, true}) {
        if (angled) Open(true);
        if (!game_) return;
        for (int i = 0; i < 4; ++i) Frames(1, true);
        Frames(75);
        GlRenderer& r = game_->renderer();
        ASSERT_EQ(r.stats().smearDraws, 1) << "angled " << angled;
        const int w = 180, h = 320;
        // The same frame drawn both ways; four draws, so that the twinkling backdrop, which is
        // redrawn every few draws, has been drawn at this very moment for both.
        auto shot = [&](bool whole) {
            r.SetWholeWindowMeshes(whole);
            for (int i = 0; i < 4; ++i) r.Draw(game_->runtime(), w, h);
            return r.ReadBack(w, h);
        };
        const RgbImage clipped = shot(false);
        const int covered = r.stats().meshPixels;
        EXPECT_GT(covered, 0) << "angled " << angled;
        EXPECT_LT(covered, w * h * 3 / 4) << "angled " << angled << ": the spinner and its ring take part of the window";
        const RgbImage whole = shot(true);
        EXPECT_EQ(r.stats().meshPixels, w * h);
        r.SetWholeWindowMeshes(false);
        ASSERT_EQ(clipped.pixels.size(), whole.pixels.size());
        size_t differ = 0;
        for (size_t i = 0; i < whole.pixels.size(); ++i) differ += clipped.pixels[i] != whole.pixels[i];
        EXPECT_EQ(differ, 0u) << "angled " << angled;
    }
}

}  // namespace
}  // namespace tw
