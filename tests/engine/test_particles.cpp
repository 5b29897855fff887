// Particle emission and motion: the emission shapes, inward and rising motion, the
// orbit, repeating bursts, the bound, fading and flicker, and how the emitter's
// fields load from a template (a bad value is refused with the file and the path).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/test_content_files.h"
#include "platform/Engine.h"
#include "platform/Render.h"
#include "support/Support.h"

namespace tw {
namespace {

constexpr float kStep = 1.0f / 60;

// One emitter on an object of its own at the origin, stepped by hand.
class Emitter : public ::testing::Test {
protected:
    Emitter() {
        h.Load("HomeScene");
        GameObject& o = h.runtime().world().CreateObject("Fx");
        ps = &static_cast<ParticleSystem&>(
            h.runtime().world().AddComponent(o, *h.runtime().registry().Find("ParticleSystem")));
        ps->lifetimeJitter = 0;
        ps->speedJitter = 0;
    }
    // Starts the emitter (its burst) without running a frame of the game.
    const std::vector<Particle>& Started() {
        ps->Start();
        return ps->particles();
    }
    void Step(int n) {
        for (int i = 0; i < n; ++i) ps->Simulate(kStep);
    }
    static float Flat(Vec3 p) { return std::sqrt(p.x * p.x + p.z * p.z); }
    Harness h{test::GameAssets()};
    ParticleSystem* ps = nullptr;
};

// Where each shape puts its particles and where it sends them.
struct ShapeCase {
    const char* name;
    ParticleSystem::Shape shape;
    int divisions;
    // Checks one particle just emitted (radius 1.5, speed 2).
    void (*check)(const Particle& p);
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class EmissionShape : public Emitter, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(EmissionShape, PlacesAndAimsEveryParticle) {
    ps->shape = GetParam().shape;
    ps->divisions = GetParam().divisions;
    ps->shapeRadius = 1.5f;
    ps->speed = 2;
    ps->burstCount = 64;
    for (const Particle& p : Started()) GetParam().check(p);
    EXPECT_EQ(ps->particles().size(), 64u);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EmissionShape,
    ::testing::Values(ShapeCase{"ShellOnTheSurfaceOutwards", ParticleSystem::Shape::Shell, 0,
                                [](const Particle& p) {
                                    EXPECT_NEAR(Length(p.position), 1.5f, 1e-4);
                                    EXPECT_NEAR(Dot(Normalize(p.position), p.velocity), 2, 1e-3);  // along the normal
                                }},
                      ShapeCase{"SphereInsideTheBall", ParticleSystem::Shape::Sphere, 0,
                                [](const Particle& p) { EXPECT_LE(Length(p.position), 1.5f + 1e-4); }},
                      ShapeCase{"LineAlongXUpY", ParticleSystem::Shape::Line, 0,
                                [](const Particle& p) {
                                    EXPECT_LE(std::fabs(p.position.x), 1.5f);
                                    EXPECT_EQ(p.position.y, 0);
                                    EXPECT_EQ(p.position.z, 0);
                                    EXPECT_NEAR(Length(p.velocity - Vec3{0, 2, 0}), 0, 1e-5);
                                }},
                      ShapeCase{"LineInFiveColumns", ParticleSystem::Shape::Line, 5,
                                [](const Particle& p) {
                                    float column = (p.position.x + 1.5f) / 0.75f;  // -1.5, -0.75, 0, 0.75, 1.5
                                    EXPECT_NEAR(column, std::round(column), 1e-4) << p.position.x;
                                }},
                      ShapeCase{"CircleOnTheRingOutwards", ParticleSystem::Shape::Circle, 0,
                                [](const Particle& p) {
                                    EXPECT_NEAR(std::hypot(p.position.x, p.position.z), 1.5f, 1e-4);
                                    EXPECT_EQ(p.position.y, 0);
                                    EXPECT_NEAR(Dot(Normalize(p.position), p.velocity), 2, 1e-3);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// Divisions spread a circle's particles evenly and in turn, so a ring of runes never bunches.
TEST_F(Emitter, DivisionsGoRoundTheCircleEvenlyAndInTurn) {
    ps->shape = ParticleSystem::Shape::Circle;
    ps->shapeRadius = 2;
    ps->divisions = 12;
    ps->speed = 0;
    ps->burstCount = 24;
    const auto& parts = Started();
    ASSERT_EQ(parts.size(), 24u);
    for (size_t i = 0; i < parts.size(); ++i) {
        float deg = std::atan2(parts[i].position.z, parts[i].position.x) * 180 / kPi;
        float expected = float(i % 12) * 30;
        EXPECT_NEAR(std::remainder(deg - expected, 360.0f), 0, 1e-3) << i;
    }
}

// A negative speed sends ring and shell particles in towards the centre, every step
// closer, until they reach it; a positive one sends them out.
struct RadialCase {
    const char* name;
    ParticleSystem::Shape shape;
    float speed;
};
class RadialMotion : public Emitter, public ::testing::WithParamInterface<RadialCase> {};

TEST_P(RadialMotion, EveryParticleMovesTheWayItsSpeedSays) {
    ps->shape = GetParam().shape;
    ps->shapeRadius = 2;
    ps->speed = GetParam().speed;
    ps->lifetime = 0.8f;  // 1.5 a second for 0.8 s: inwards, still short of the centre
    ps->burstCount = 40;
    Started();
    std::vector<float> before;
    for (const Particle& p : ps->particles()) before.push_back(Length(p.position));
    for (int step = 0; step < 40; ++step) {
        Step(1);
        ASSERT_EQ(ps->particles().size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
            float now = Length(ps->particles()[i].position);
            if (GetParam().speed < 0) EXPECT_LT(now, before[i]) << "step " << step;
            else EXPECT_GT(now, before[i]) << "step " << step;
            before[i] = now;
        }
    }
    for (float r : before) EXPECT_NEAR(r, 2 + GetParam().speed * 40 * kStep, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RadialMotion,
                         ::testing::Values(RadialCase{"CircleInwards", ParticleSystem::Shape::Circle, -1.5f},
                                           RadialCase{"ShellInwards", ParticleSystem::Shape::Shell, -1.5f},
                                           RadialCase{"CircleOutwards", ParticleSystem::Shape::Circle, 1.5f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Emitter, AColumnRisesStraightUpInItsColumn) {
    ps->shape = ParticleSystem::Shape::Line;
    ps->shapeRadius = 1;
    ps->divisions = 3;
    ps->speed = 0.9f;
    ps->lifetime = 3;
    ps->burstCount = 9;
    auto start = Started();
    Step(60);
    ASSERT_EQ(ps->particles().size(), start.size());
    for (size_t i = 0; i < start.size(); ++i) {
        const Particle& p = ps->particles()[i];
        EXPECT_NEAR(p.position.y, 0.9f, 1e-3);
        EXPECT_EQ(p.position.x, start[i].position.x);
        EXPECT_EQ(p.position.z, 0);
    }
}

TEST_F(Emitter, TheOrbitTurnsParticlesAboutYAtItsRateKeepingTheirRadius) {
    ps->shape = ParticleSystem::Shape::Circle;
    ps->shapeRadius = 1.2f;
    ps->divisions = 4;
    ps->speed = 0;
    ps->orbitSpeed = 90;  // a quarter turn a second
    ps->lifetime = 5;
    ps->burstCount = 4;
    auto start = Started();
    Step(60);
    for (size_t i = 0; i < start.size(); ++i) {
        const Vec3 p = ps->particles()[i].position;
        EXPECT_NEAR(Flat(p), 1.2f, 1e-4);
        float turned = (std::atan2(p.z, p.x) - std::atan2(start[i].position.z, start[i].position.x)) * 180 / kPi;
        EXPECT_NEAR(std::remainder(turned, 360.0f), 90, 0.05f) << i;
    }
    // An orbit with an inward speed spirals: closer and turned.
    ps->Clear();
    ps->speed = -0.5f;
    Started();
    Step(60);
    for (const Particle& p : ps->particles()) EXPECT_NEAR(Flat(p.position), 0.7f, 1e-3);
}

TEST_F(Emitter, BurstsRepeatAtTheirIntervalAndALongFrameGivesOnlyOne) {
    ps->burstCount = 5;
    ps->burstInterval = 0.33f;
    ps->lifetime = 100;
    ps->speed = 0;
    Started();
    EXPECT_EQ(ps->particles().size(), 5u);
    for (int i = 0; i < 3; ++i) ps->Simulate(0.1f);
    EXPECT_EQ(ps->particles().size(), 5u) << "not yet a whole interval";
    for (int i = 3; i < 20; ++i) ps->Simulate(0.1f);
    EXPECT_EQ(ps->particles().size(), 35u) << "two seconds hold six intervals of 0.33";
    ps->Simulate(10);  // a stall of ten seconds: one wave, not thirty
    EXPECT_EQ(ps->particles().size(), 40u);
    ps->loop = false;
    for (int i = 0; i < 20; ++i) ps->Simulate(0.1f);
    EXPECT_EQ(ps->particles().size(), 40u) << "a system that does not loop stops bursting";
}

// Whatever the motion, nothing outlives the bound: the effects use it to stay on screen.
TEST_F(Emitter, NoParticleEverStraysPastTheBound) {
    ps->shape = ParticleSystem::Shape::Point;
    ps->rate = 400;
    ps->maxParticles = 300;
    ps->lifetime = 2;
    ps->speedJitter = 0.8f;
    ps->boundRadius = 1.25f;
    std::uint32_t s = 7;
    auto rnd = [&] {
        s = s * 1664525u + 1013904223u;
        return float(s >> 8) / float(1 << 24);
    };
    for (int round = 0; round < 20; ++round) {
        ps->speed = 0.5f + rnd() * 6;
        ps->gravity = {rnd() * 8 - 4, rnd() * 8 - 4, rnd() * 8 - 4};
        ps->orbitSpeed = rnd() * 400 - 200;
        for (int i = 0; i < 30; ++i) {
            ps->Simulate(kStep);
            for (const Particle& p : ps->particles()) ASSERT_LE(Length(p.position), 1.25f + 1e-5) << "round " << round;
        }
    }
    EXPECT_FALSE(ps->particles().empty());
}

TEST_F(Emitter, FadeInRisesFromZeroAndFlickerOnlyDims) {
    ps->speed = 0;
    ps->lifetime = 1;
    ps->burstCount = 50;
    ps->startColor = {1, 1, 1, 0.8f};
    ps->endColor = {1, 1, 1, 0.8f};
    ps->fadeIn = 0.5f;
    for (const Particle& p : Started()) EXPECT_EQ(p.color.a, 0);
    Step(15);  // a quarter of the lifetime: half way up
    for (const Particle& p : ps->particles()) EXPECT_NEAR(p.color.a, 0.4f, 0.01f);
    Step(30);
    for (const Particle& p : ps->particles()) EXPECT_NEAR(p.color.a, 0.8f, 1e-4);
    ps->flicker = 0.5f;
    float lo = 1, hi = 0;
    for (int i = 0; i < 5; ++i) {
        Step(1);
        for (const Particle& p : ps->particles()) {
            lo = std::min(lo, p.color.a);
            hi = std::max(hi, p.color.a);
        }
    }
    EXPECT_GE(lo, 0.4f - 1e-5);
    EXPECT_LE(hi, 0.8f + 1e-5);
    EXPECT_GT(hi - lo, 0.2f) << "a flicker that never flickers";
}

// Size and colour are worked out when the particles are looked at; what shows must be
// what the last step made, whatever changes afterwards and however often one looks.
TEST_F(Emitter, TheLooksShownAreThoseOfTheLastStep) {
    auto configure = [](ParticleSystem& e) {
        e.lifetimeJitter = 0.5f;  // they die at different steps, the survivors closing up
        e.speedJitter = 0;
        e.speed = 0;
        e.lifetime = 1;
        e.rate = 40;
        e.burstCount = 30;
        e.startSize = 0.4f;
        e.endSize = 0.1f;
        e.startColor = {1, 0.5f, 0, 1};
        e.endColor = {0, 0.5f, 1, 0.2f};
        e.fadeIn = 0.2f;
        e.flicker = 0.6f;
    };
    // A twin looked at after every step, against this one looked at now and then.
    GameObject& o = h.runtime().world().CreateObject("Twin");
    auto& twin = static_cast<ParticleSystem&>(
        h.runtime().world().AddComponent(o, *h.runtime().registry().Find("ParticleSystem")));
    configure(*ps);
    configure(twin);
    ps->Start();
    twin.Start();
    auto same = [](const std::vector<Particle>& a, const std::vector<Particle>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].size != b[i].size || !(a[i].color == b[i].color) || !(a[i].position == b[i].position))
                return false;
        return true;
    };
    // Without flicker, each particle's looks follow from its age alone.
    auto expected = [&](const Particle& p) {
        float t = std::min(1.0f, p.age / p.lifetime);
        float a = 1 + (0.2f - 1) * t;
        return std::pair{0.4f + (0.1f - 0.4f) * t, t < 0.2f ? a * (t / 0.2f) : a};
    };
    size_t died = 0, most = 0;
    for (int step = 1; step <= 90; ++step) {
        const size_t before = ps->particles().size();
        ps->Simulate(kStep);
        twin.Simulate(kStep);
        (void)twin.particles();
        if (step % 7 == 0) {
            ASSERT_TRUE(same(ps->particles(), twin.particles())) << "step " << step;
            for (const Particle& p : ps->particles()) {
                auto [size, alpha] = expected(p);
                EXPECT_FLOAT_EQ(p.size, size);
                EXPECT_LE(p.color.a, alpha * (1 + 1e-6f));
                EXPECT_GE(p.color.a, alpha * 0.4f * (1 - 1e-6f)) << "a flicker drawn for another particle";
            }
        }
        died += ps->particles().size() < before ? 1 : 0;
        most = std::max(most, ps->particles().size());
    }
    EXPECT_GT(died, 5u) << "the case must have particles dying between survivors";
    // Settings changed after a step, before anyone looks, change nothing until the next step.
    const std::vector<Particle> shown = ps->particles();
    ps->Simulate(kStep);
    twin.Simulate(kStep);
    const std::vector<Particle> stepped = twin.particles();
    ps->startColor = {0, 0, 0, 1};
    ps->endSize = 5;
    ps->flicker = 0;
    EXPECT_TRUE(same(ps->particles(), stepped));
    EXPECT_FALSE(same(shown, stepped));
    // A burst between steps shows its particles as they are born, and the rest as stepped.
    ps->Burst(3);
    const auto& now = ps->particles();
    ASSERT_EQ(now.size(), stepped.size() + 3);
    for (size_t i = 0; i < stepped.size(); ++i) EXPECT_EQ(now[i].size, stepped[i].size);
    for (size_t i = stepped.size(); i < now.size(); ++i) {
        EXPECT_EQ(now[i].size, 0.4f);
        EXPECT_EQ(now[i].color.a, 0) << "born fading in";
    }
    EXPECT_GT(most, 30u);
}

// Every particle, followed by its own random fields from step to step: the living keep their
// order and their fields, each step moves them by exactly their own velocity, and a particle
// goes only in the step that takes it past its lifetime or out of the bound. The cases have
// the dead mostly in front, scattered through, or in long runs that free many slots.
struct DeathCase {
    const char* name;
    float rate, lifetime, lifetimeJitter, speed, speedJitter, bound;
    int burstEvery;  // above 0: a burst between steps every so many steps
    int steps;
};
void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.name; }

class ParticleDeaths : public Emitter, public ::testing::WithParamInterface<DeathCase> {};

TEST_P(ParticleDeaths, EachParticleKeepsItsPlaceAndItsFieldsUntilItsOwnEnd) {
    const DeathCase& c = GetParam();
    ps->shape = ParticleSystem::Shape::Point;
    ps->rate = c.rate;
    ps->maxParticles = 400;
    ps->lifetime = c.lifetime;
    ps->lifetimeJitter = c.lifetimeJitter;
    ps->speed = c.speed;
    ps->speedJitter = c.speedJitter;
    ps->boundRadius = c.bound;
    ps->spin = 90;
    ps->flicker = 0.5f;
    ps->Start();
    // A particle's identity: what it drew at birth and never changes.
    using Key = std::pair<float, float>;
    auto key = [](const Particle& p) { return Key{p.variant, p.lifetime}; };
    std::vector<Particle> before;
    size_t died = 0, seen = 0;
    for (int step = 1; step <= c.steps; ++step) {
        if (c.burstEvery > 0 && step % c.burstEvery == 0) ps->Burst(5);
        before = ps->particles();
        ps->Simulate(kStep);
        const std::vector<Particle>& after = ps->particles();
        size_t j = 0;  // where `after` has got to in `before`
        for (const Particle& was : before) {
            const bool kept = j < after.size() && key(after[j]) == key(was);
            Vec3 moved = was.position + was.velocity * kStep;
            const bool due = was.age + kStep >= was.lifetime || (c.bound > 0 && Dot(moved, moved) > c.bound * c.bound);
            ASSERT_EQ(kept, !due) << "step " << step << ": a particle "
                                  << (due ? "outlived its end" : "went before its end");
            if (!kept) {
                ++died;
                continue;
            }
            const Particle& is = after[j++];
            ASSERT_EQ(is.age, was.age + kStep) << "step " << step;
            ASSERT_TRUE(is.position == moved) << "step " << step << ": moved by another's velocity";
            ASSERT_TRUE(is.velocity == was.velocity);
            ASSERT_EQ(is.rotation, was.rotation + was.spin * kStep);
            ASSERT_GE(is.color.a, 0.5f * (1 - 1e-6f) * (1 + (0 - 1) * std::min(1.0f, is.age / is.lifetime)));
        }
        // Those born this step come after every survivor, new to the emitter.
        for (; j < after.size(); ++j) {
            ASSERT_EQ(after[j].age, kStep) << "step " << step << ": a particle out of its place";
            ++seen;
        }
        ASSERT_EQ(ps->particleCount(), after.size());
    }
    EXPECT_GT(died, 50u) << "the case must lose particles";
    EXPECT_GT(seen, 50u);
    // Emptied and started again, it is as new.
    ps->Clear();
    EXPECT_TRUE(ps->particles().empty());
    ps->Simulate(kStep);
    for (const Particle& p : ps->particles()) EXPECT_EQ(p.age, kStep);
    EXPECT_EQ(ps->particles().size(), ps->particleCount());
}

INSTANTIATE_TEST_SUITE_P(Cases, ParticleDeaths,
                         ::testing::Values(DeathCase{"oldest_first", 120, 0.5f, 0.3f, 0.5f, 0, 0, 0, 240},
                                           DeathCase{"scattered_by_the_bound", 150, 3, 0.2f, 2, 0.9f, 0.6f, 0, 240},
                                           DeathCase{"many_slots_freed", 600, 0.25f, 0.1f, 0.2f, 0, 0, 0, 400},
                                           DeathCase{"bursts_between_steps", 30, 0.4f, 0.5f, 1, 0.5f, 0.9f, 3, 240}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Emitter, UprightSpritesStartAtTheirStartRotation) {
    ps->burstCount = 20;
    ps->randomRotation = false;
    ps->startRotation = 90;
    for (const Particle& p : Started()) EXPECT_EQ(p.rotation, 90);
    std::set<float> variants;
    for (const Particle& p : ps->particles()) {
        EXPECT_GE(p.variant, 0);
        EXPECT_LT(p.variant, 1);
        variants.insert(p.variant);
    }
    EXPECT_GT(variants.size(), 10u) << "each particle gets a variant of its own";
}

// ---------------------------------------------------------------------------
// The emitter's fields in a template.

std::string Template(const std::string& fields) {
    return R"({"name": "Fx", "children": [{"name": "P", "components": [{"type": "ParticleSystem", )" + fields + "}]}]}";
}

TEST(ParticleContent, TheNewFieldsLoadFromATemplate) {
    test::ScratchAssets files(test::GameAssetDir());
    files.Write("templates/Fx.json",
                Template(R"("shape": "line", "sprite": "glyph", "divisions": 5, "burstInterval": 0.4, "fadeIn": 0.25,
                   "flicker": 0.5, "randomRotation": false, "startRotation": 90, "alignToVelocity": true,
                   "orbitSpeed": -120, "boundRadius": 1.8)"));
    Harness h(files.Options());
    h.Load("HomeScene");
    h.runtime().Instantiate("Fx");
    auto* ps = h.Object("Fx/P").GetComponent<ParticleSystem>();
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->shape, ParticleSystem::Shape::Line);
    EXPECT_EQ(ps->sprite, ParticleSystem::Sprite::Glyph);
    EXPECT_EQ(ps->divisions, 5);
    EXPECT_FLOAT_EQ(ps->burstInterval, 0.4f);
    EXPECT_FLOAT_EQ(ps->fadeIn, 0.25f);
    EXPECT_FLOAT_EQ(ps->flicker, 0.5f);
    EXPECT_FALSE(ps->randomRotation);
    EXPECT_FLOAT_EQ(ps->startRotation, 90);
    EXPECT_TRUE(ps->alignToVelocity);
    EXPECT_FLOAT_EQ(ps->orbitSpeed, -120);
    EXPECT_FLOAT_EQ(ps->boundRadius, 1.8f);
}

struct BadField {
    const char* name;
    const char* fields;
    const char* message;
};
void PrintTo(const BadField& c, std::ostream* os) { *os << c.name; }

class BadParticleField : public ::testing::TestWithParam<BadField> {};

TEST_P(BadParticleField, IsAContentErrorNamingTheFileAndThePath) {
    test::ScratchAssets files(test::GameAssetDir());
    files.Write("templates/Fx.json", Template(GetParam().fields));
    Harness h(files.Options());
    h.Load("HomeScene");
    try {
        h.runtime().Instantiate("Fx");
        FAIL() << "loaded";
    } catch (const std::exception& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("Fx.json"), std::string::npos) << what;
        std::string field = std::string(GetParam().fields).substr(1, std::string(GetParam().fields).find('"', 1) - 1);
        EXPECT_NE(what.find("/children/0/components/0/" + field), std::string::npos) << what;
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BadParticleField,
    ::testing::Values(BadField{"FlickerAboveOne", R"("flicker": 1.5)", "from 0 to 1, not 1.5"},
                      BadField{"FadeInNegative", R"("fadeIn": -0.1)", "from 0 to 1"},
                      BadField{"DivisionsFractional", R"("divisions": 2.5)", "a whole number"},
                      BadField{"DivisionsNegative", R"("divisions": -3)", "from 0 to 4096"},
                      BadField{"BoundNegative", R"("boundRadius": -1)", "from 0"},
                      BadField{"BurstIntervalText", R"("burstInterval": "often")", "expected a number"},
                      BadField{"UnknownShape", R"("shape": "cube")", "shell, line"},
                      BadField{"UnknownSprite", R"("sprite": "lightning")", "bolt, orb, sigil, cross, glyph, triangle"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw
