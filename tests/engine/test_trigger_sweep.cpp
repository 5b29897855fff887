// The trigger sweep skips the samples it can prove apart; it must report exactly
// what replaying every sample reports. The reference below is that plain replay:
// every substep's poses interpolated, every pair of shapes tested.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/physics/TriggerSystem.h"
#include "platform/Physics.h"
#include "support/Support.h"

namespace tw {
namespace {

using TS = TriggerSystem;

// Slerp as written before the turn was set up once per step.
Quat PlainSlerp(Quat a, Quat b, float t) {
    // For unit quaternions d is the cosine of half the angle between the two rotations. A
    // quaternion and its negative are the same rotation, so a negative d means b is flipped and
    // the turn goes the shorter way.
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (d < 0) {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    float wa, wb;
    // Near d = 1 the sine below goes to zero and the division loses its meaning, so close
    // rotations get plain linear weights. The limit lies at about 3.6 degrees of turn, twice
    // acos(0.9995). Normalized() at the end brings the blend back to unit length.
    if (d > 0.9995f) {
        wa = 1 - t;
        wb = t;
    } else {
        float th = std::acos(d);
        float s = std::sin(th);
        wa = std::sin((1 - t) * th) / s;
        wb = std::sin(t * th) / s;
    }
    return Quat{wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w}.Normalized();
}

// The sphere flag says which of s and b holds the shape. The mixed test takes its sphere first, so
// a box against a sphere is asked the other way round.
bool PlainOverlap(const TS::Shape& a, const TS::Shape& b) {
    if (a.sphere && b.sphere) return Overlaps(a.s, b.s);
    if (a.sphere) return Overlaps(a.s, b.b);
    if (b.sphere) return Overlaps(b.s, a.b);
    return Overlaps(a.b, b.b);
}

// The distance from the shape's centre to its nearest surface: a radius, or the smallest half side
// of a box.
float PlainMinExtent(const TS::Shape& s) {
    return s.sphere ? s.s.radius : std::min({s.b.half.x, s.b.half.y, s.b.half.z});
}

// How far the collider's centre can go in the step: the straight way of the origin plus the arc of
// the offset centre, angle times arm. An unscaled centre 0.9 out, turned by 60 degrees about a
// resting origin, gives 1.047 * 0.9, about 0.94.
float PlainTravel(const TS::Body& c, const TS::Pose& a, const TS::Pose& b) {
    float angle = AngleBetween(a.rotation, b.rotation) * kDegToRad;
    return Length(b.origin - a.origin) + angle * Length(Scale(c.center, b.scale));
}

// Origin and scale go in a straight line and only the rotation is slerped. An offset centre still
// follows an arc, because each shape is built from the blended pose.
TS::Pose PlainLerp(const TS::Pose& a, const TS::Pose& b, float t) {
    return {a.origin + (b.origin - a.origin) * t, PlainSlerp(a.rotation, b.rotation, t),
            a.scale + (b.scale - a.scale) * t};
}

// Counts the changes from outside to inside over one step. The flag carries the state in from the
// step before and out to the next, so a collider that stays inside is counted once, however many
// steps it stays.
int PlainSweep(const TS::Body& trig, const TS::Pose& tb, const TS::Pose& ta, const TS::Body& other, const TS::Pose& ob,
               const TS::Pose& oa, bool& inside) {
    TS::Shape endT = TS::ShapeAt(trig, ta), endO = TS::ShapeAt(other, oa);
    // Samples lie at most half the thinner shape's extent apart, unless Substeps limits their
    // number. For the thin trigger against the tip that is 0.5 * min(0.05, 0.315) = 0.025. The
    // floor of 1e-4 keeps a zero or negative extent from giving a step of zero or less.
    float step = 0.5f * std::max(1e-4f, std::min(PlainMinExtent(endT), PlainMinExtent(endO)));
    // The count comes from the system's own Substeps, so a difference in results cannot come from
    // a different limit on the samples here. The collider that travels farther decides it for
    // both.
    int n = TS::Substeps(std::max(PlainTravel(trig, tb, ta), PlainTravel(other, ob, oa)), step);
    int entries = 0;
    // Sample 0 is left out: it is the pose the last step ended on, and inside already holds its
    // answer.
    for (int k = 1; k <= n; ++k) {
        float t = static_cast<float>(k) / static_cast<float>(n);
        // The last sample uses the end shapes themselves. Blending at t = 1 computes a + (b - a),
        // which can miss b by a rounding error and turn an exact touch into a miss.
        bool now = k == n
                       ? PlainOverlap(endT, endO)
                       : PlainOverlap(TS::ShapeAt(trig, PlainLerp(tb, ta, t)), TS::ShapeAt(other, PlainLerp(ob, oa, t)));
        if (now && !inside) ++entries;
        inside = now;
    }
    return entries;
}

TS::Body Sphere(float radius, Vec3 center = {}) { return {TS::Kind::Sphere, center, radius, {}}; }
TS::Body Box(Vec3 size, Vec3 center = {}) { return {TS::Kind::Box, center, 0, size}; }
TS::Pose At(Vec3 p, Quat q = {}, Vec3 s = {1, 1, 1}) { return {p, q, s}; }
Quat TurnY(float degrees) { return Quat::AngleAxis(degrees, {0, 1, 0}); }
// An arm of a spinner: a child object at `radius` from the hub, the hub turned by `degrees`.
TS::Pose Arm(float radius, float degrees) {
    // The arm's own rotation turns with the hub, as a child's does. Between two such poses the
    // origin is blended along the chord, not the arc: from -20 to 20 degrees at radius 0.85 the
    // tip crosses +X at 0.85 * cos 20, about 0.80.
    Quat q = TurnY(degrees);
    return {q * Vec3{radius, 0, 0}, q, {1, 1, 1}};
}

// One step of a pair: tb and ob are the poses before it, ta and oa those after it.
struct SweepCase {
    const char* name;
    TS::Body trig;
    TS::Pose tb, ta;
    TS::Body other;
    TS::Pose ob, oa;
    bool insideBefore = false;
    int entries = -1;  // what the plain replay gives, when the case is there to pin it down
};

void ExpectSameAsPlainReplay(const SweepCase& c) {
    // Each sweep writes its flag, so each gets a copy of its own. The flags are compared as well
    // as the counts, since a wrong one would only show as a wrong entry in the following step.
    bool plainInside = c.insideBefore, fastInside = c.insideBefore;
    const int plain = PlainSweep(c.trig, c.tb, c.ta, c.other, c.ob, c.oa, plainInside);
    const int fast = TS::Sweep(TS::Prepare(c.trig, c.tb, c.ta), TS::Prepare(c.other, c.ob, c.oa), fastInside);
    EXPECT_EQ(fast, plain) << c.name;
    EXPECT_EQ(fastInside, plainInside) << c.name;
    // The pinned count is held against the plain replay, not the fast sweep: it guards the case
    // itself, so that a changed pose or size cannot leave both sides agreeing on nothing.
    if (c.entries >= 0) {
        EXPECT_EQ(plain, c.entries) << c.name << ": the case no longer shows what it is for";
    }
}

// The game's trigger: a thin box 0.5 to 1.6 out along +X, here not turned.
const TS::Body kThinTrigger = Box({1.1f, 1.0f, 0.1f}, {1.05f, 0, 0});
const TS::Pose kHere = At({0, 0, 0});
const TS::Body kTip = Sphere(0.315f);

TEST(TriggerSweep, EdgeCasesMatchThePlainReplay) {
    // Every ordered comparison with a NaN is false, so a test for "apart" and a test for
    // "touching" can both fail on it. These cases ask only that both sweeps give the same answer.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Take the tip that leaves: it touches while its centre is within 0.05 + 0.315 = 0.365 of the
    // trigger's middle plane. At 2 degrees it is 0.03 away, at 40 degrees 0.85 * sin 40, about
    // 0.55. It was inside before, so there is no entry. An exact touch counts as inside, as the
    // cases resting on a face show.
    const SweepCase cases[] = {
        {"a tip at 40 degrees a step through the thin trigger", kThinTrigger, kHere, kHere, kTip, Arm(0.85f, -20),
         Arm(0.85f, 20), false, 1},
        {"the same, spinning the other way", kThinTrigger, kHere, kHere, kTip, Arm(0.85f, 20), Arm(0.85f, -20), false, 1},
        {"a tip that stops inside, then leaves the next step", kThinTrigger, kHere, kHere, kTip, Arm(0.85f, 2),
         Arm(0.85f, 40), true, 0},
        {"a tip coming back into the trigger it just left", kThinTrigger, kHere, kHere, kTip, Arm(0.85f, 60),
         Arm(0.85f, 0), false, 1},
        {"far from the trigger all step", kThinTrigger, kHere, kHere, kTip, Arm(0.85f, 100), Arm(0.85f, 140), false, 0},
        {"very fast: 179 degrees a step, capped substeps", kThinTrigger, kHere, kHere, kTip, Arm(0.85f, -90),
         Arm(0.85f, 89), false, -1},
        {"very fast: through and out within one step", Box({1, 1, 1}), kHere, kHere, Sphere(0.5f), At({-1e3f, 0, 0}),
         At({1e3f, 0, 0}), false, -1},
        {"exactly touching at the end", Box({1, 1, 1}), kHere, kHere, Sphere(0.5f), At({3, 0, 0}), At({1, 0, 0}), false,
         1},
        {"exactly touching a face all along", Box({1, 1, 1}), kHere, kHere, Sphere(0.5f), At({-3, 1, 0}), At({3, 1, 0}),
         false, 1},
        {"short of touching a face all along", Box({1, 1, 1}), kHere, kHere, Sphere(0.5f), At({-3, 1.0001f, 0}),
         At({3, 1.0001f, 0}), false, 0},
        {"grazing a corner between two samples", Box({1, 1, 1}), kHere, kHere, Sphere(0.1f), At({-3, 0.67f, 0.67f}),
         At({3, 0.67f, 0.67f}), false, -1},
        {"grazing a corner at a sample", Box({1, 1, 1}), kHere, kHere, Sphere(0.1f), At({-0.5f, 0.6f, 0.5f}),
         At({0.5f, 0.6f, 0.5f}), false, -1},
        {"a collider off its object's centre follows the arc", kThinTrigger, kHere, kHere, Sphere(0.3f, {0.9f, 0, 0}),
         At({}, TurnY(-30)), At({}, TurnY(30)), false, 1},
        {"an arc that bulges past its chord into a trigger", Box({0.2f, 0.2f, 0.2f}, {1, 0, 0}), kHere, kHere,
         Sphere(0.05f, {1, 0, 0}), At({}, TurnY(-80)), At({}, TurnY(80)), false, 1},
        {"a small turn of a long arm, bulging into a trigger", Box({0.03f, 1, 1}, {100, 0, 0}), kHere, kHere,
         Sphere(0.001f, {100, 0, 0}), At({}, TurnY(-1.5f)), At({}, TurnY(1.5f)), false, 1},
        {"the trigger turns, the tip stands", kThinTrigger, At({}, TurnY(-40)), At({}, TurnY(40)), kTip, Arm(0.85f, 0),
         Arm(0.85f, 0), false, 1},
        {"both move", Box({1, 1, 0.1f}), At({0, 0, -1}), At({0, 0, 1}), Sphere(0.2f), At({0, 0, 1}), At({0, 0, -1}),
         false, 1},
        {"growing and turning", kThinTrigger, kHere, kHere, Sphere(0.2f, {0.5f, 0, 0}),
         At({}, TurnY(-50), {0.5f, 0.5f, 0.5f}), At({}, TurnY(50), {2, 2, 2}), false, -1},
        {"mirrored by a negative scale", kThinTrigger, kHere, kHere, Sphere(0.2f, {0.9f, 0, 0}),
         At({}, TurnY(-30), {-1, 1, 1}), At({}, TurnY(30), {-1, 1, 1}), false, -1},
        {"a box through a box", Box({2, 1, 0.2f}), kHere, kHere, Box({0.3f, 0.3f, 0.3f}, {0.8f, 0, 0}),
         At({}, TurnY(-60)), At({}, TurnY(60)), false, 1},
        {"a sphere trigger", Sphere(0.2f, {1, 0, 0}), kHere, kHere, kTip, Arm(0.85f, -40), Arm(0.85f, 40), false, 1},
        {"a shapeless collider", kThinTrigger, kHere, kHere, TS::Body{}, Arm(0.85f, -40), Arm(0.85f, 40), false, -1},
        {"far out at 1e9", Box({1, 1, 1}, {1e9f, 0, 0}), kHere, kHere, Sphere(0.5f), At({1e9f - 3, 0, 0}),
         At({1e9f + 3, 0, 0}), false, -1},
        {"a pose at infinity", kThinTrigger, kHere, kHere, kTip, At({inf, 0, 0}), At({inf, 0, 0}), false, -1},
        {"a pose that is not a number", kThinTrigger, kHere, kHere, kTip, At({nan, 0, 0}), Arm(0.85f, 0), false, -1},
        {"a trigger that is not a number", kThinTrigger, At({nan, 0, 0}), At({nan, 0, 0}), kTip, Arm(0.85f, -20),
         Arm(0.85f, 20), false, -1},
        {"a radius that is not a number", kThinTrigger, kHere, kHere, Sphere(nan), Arm(0.85f, -20), Arm(0.85f, 20),
         false, -1},
        {"a negative radius", kThinTrigger, kHere, kHere, Sphere(-0.315f), Arm(0.85f, -20), Arm(0.85f, 20), false, -1},
    };
    for (const SweepCase& c : cases) ExpectSameAsPlainReplay(c);
}

// Random motions near contact: every kind of pair, turns up to half a circle, moving and
// resting triggers, scales, offsets. A bound that is too tight shows here as a missed entry.
TEST(TriggerSweep, RandomMotionsMatchThePlainReplay) {
    // The fixed seed repeats the same draws, but the distribution's results and the order in which
    // the arguments of At are evaluated are left to the library and compiler. A case number
    // therefore names the same motion only within one toolchain.
    std::mt19937 rng(20240611);
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto vec = [&](float r) { return Vec3{uni(-r, r), uni(-r, r), uni(-r, r)}; };
    auto turn = [&](float maxDegrees) {
        // The small addition to y gives the axis a direction even if all three draws are zero.
        return Quat::AngleAxis(uni(-maxDegrees, maxDegrees), vec(1) + Vec3{0, 1e-3f, 0});
    };
    auto body = [&] {
        Vec3 center = uni(0, 1) < 0.5f ? Vec3{} : vec(1.2f);
        if (uni(0, 1) < 0.5f) return Sphere(uni(0.02f, 0.6f), center);
        return Box({uni(0.02f, 1.5f), uni(0.02f, 1.5f), uni(0.02f, 1.5f)}, center);
    };
    // Only z may be negative, which mirrors the shape, or come close to zero, which flattens it.
    auto scale = [&] {
        if (uni(0, 1) < 0.6f) return Vec3{1, 1, 1};
        return Vec3{uni(0.3f, 2), uni(0.3f, 2), uni(-2, 2)};
    };
    int entries = 0, touching = 0;
    for (int i = 0; i < 4000; ++i) {
        SweepCase c;
        c.name = "random";
        c.trig = body();
        c.other = body();
        c.tb = At(vec(0.5f), turn(180), scale());
        // Half the triggers rest. The others turn by up to 20 or up to 180 degrees, so both gentle
        // and violent steps come up.
        c.ta = uni(0, 1) < 0.5f ? c.tb
                                : At(c.tb.origin + vec(0.5f), c.tb.rotation * turn(uni(0, 1) < 0.5f ? 20 : 180),
                                     uni(0, 1) < 0.7f ? c.tb.scale : scale());
        c.ob = At(vec(1.5f), turn(180), scale());
        c.oa = At(c.ob.origin + vec(uni(0, 1) < 0.5f ? 0.2f : 2.5f), c.ob.rotation * turn(uni(0, 1) < 0.5f ? 20 : 180),
                  uni(0, 1) < 0.7f ? c.ob.scale : scale());
        // Drawn without regard to the start poses, so it may contradict them. Both sweeps must
        // take the flag as given.
        c.insideBefore = uni(0, 1) < 0.3f;
        SCOPED_TRACE("random case " + std::to_string(i));
        ExpectSameAsPlainReplay(c);
        // The comparison keeps its flags to itself, so the replay runs once more, from the same
        // starting flag, to gather the totals.
        bool in = c.insideBefore;
        entries += PlainSweep(c.trig, c.tb, c.ta, c.other, c.ob, c.oa, in);
        touching += in;
        // One failure is enough to study; the trace above gives its number.
        if (HasFailure()) break;
    }
    // The motions must really come near: plenty of them touch.
    EXPECT_GT(entries, 400);
    // The flag adds 0 or 1, so this counts the cases that end their step touching.
    EXPECT_GT(touching, 200);
}

// At(t) is the slerp of old, to the bit, at every t a sweep uses.
TEST(TriggerSweep, ASlerpSetUpOnceIsTheSlerpOfEachSample) {
    std::mt19937 rng(7);
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (int i = 0; i < 500; ++i) {
        Quat a = Quat::AngleAxis(uni(-180, 180), {uni(-1, 1), uni(-1, 1), uni(-1, 1)});
        // Every fourth pair is at most 2 degrees apart, where d is at least cos 1 degree, about
        // 0.99985, and the linear weights are used. The rest mostly take the sine branch.
        Quat b = a * Quat::AngleAxis(i % 4 == 0 ? uni(-2, 2) : uni(-180, 180), {uni(-1, 1), uni(-1, 1), uni(-1, 1)});
        SlerpPath path(a, b);
        for (int n : {1, 7, 24, 64})
            for (int k = 1; k <= n; ++k) {
                // Computed just as the sweep's replay computes it, since another way of rounding t
                // would test other samples.
                float t = float(k) / float(n);
                Quat want = PlainSlerp(a, b, t), got = path.At(t), slerp = Slerp(a, b, t);
                // Comparing bytes is stricter than ==, which takes 0 and -0 for equal. A
                // difference in the last bit could tip a sample that just touches.
                ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << i << " at " << t;
                ASSERT_EQ(std::memcmp(&want, &slerp, sizeof want), 0) << i << " at " << t;
            }
    }
}

class TurnBackAndForth : public Component {
public:
    float degreesPerStep = 0;
    int stepsEachWay = 0;
    int step = 0;
    void FixedUpdate() override {
        // After the last step back the hub stands still, so steps run beyond the planned ones add
        // no passes.
        if (step >= 2 * stepsEachWay) return;
        transform().Rotate({0, step < stepsEachWay ? degreesPerStep : -degreesPerStep, 0});
        ++step;
    }
};

class CountEntries : public Component {
public:
    int entries = 0;
    void OnTriggerEnter(Collider&) override { ++entries; }
};

// A spinner that turns whole turns one way and then back: every pass both ways is counted,
// none twice, at a crawl and at the game's top speed.
TEST(TriggerSweep, ASpinThatReversesCountsEveryPassBothWays) {
    // passesPerArm counts both directions together.
    struct Case {
        int arms;
        float degreesPerStep;
        int stepsEachWay;
        int passesPerArm;
    };
    // 18 steps of 40 degrees are two turns, so an arm passes twice each way, 4 in all. In the
    // second case 360 / 7 is 51 in whole numbers, which makes 103 steps and 721 degrees: two turns
    // and one degree over, too little to reach the trigger again. 24 steps of 15 degrees are one
    // turn, so 2 passes.
    const Case cases[] = {{3, 40, 18, 4}, {3, 7, 360 / 7 * 2 + 1, 4}, {4, 15, 24, 2}};
    for (const Case& c : cases) {
        Harness h(test::TestAssets([](ComponentRegistry& r) {
            r.Add<TurnBackAndForth>("TurnBackAndForth");
            r.Add<CountEntries>("CountEntries");
        }));
        h.Load("Empty");
        World& w = h.runtime().world();
        const ComponentRegistry& reg = h.runtime().registry();
        GameObject& trigger = w.CreateObject("Trigger");
        auto& box = static_cast<BoxCollider&>(w.AddComponent(trigger, *reg.Find("BoxCollider")));
        box.isTrigger = true;
        box.center = {1.05f, 0, 0};
        box.size = {1.1f, 1.0f, 0.1f};
        auto& counter = static_cast<CountEntries&>(w.AddComponent(trigger, *reg.Find("CountEntries")));
        GameObject& hub = w.CreateObject("Hub");
        auto& turn = static_cast<TurnBackAndForth&>(w.AddComponent(hub, *reg.Find("TurnBackAndForth")));
        turn.degreesPerStep = c.degreesPerStep;
        turn.stepsEachWay = c.stepsEachWay;
        const float spacing = 360.0f / float(c.arms);
        for (int i = 0; i < c.arms; ++i) {
            GameObject& arm = w.CreateObject("Arm" + std::to_string(i), &hub);
            // A tip touches within about 25 degrees of +X, where 0.85 * sin a is below 0.365.
            // Three arms start at 61, 181 and 301 degrees, four at 46, 136, 226 and 316, so the
            // nearest is 44 degrees away. The spin also reverses clear of the trigger.
            float a = (spacing * float(i) + spacing * 0.5f + 1.0f) * kDegToRad;  // none starts inside
            arm.transform().SetLocalPosition({0.85f * std::cos(a), 0, 0.85f * std::sin(a)});
            static_cast<SphereCollider&>(w.AddComponent(arm, *reg.Find("SphereCollider"))).radius = 0.315f;
        }
        w.Awaken(trigger);
        w.Awaken(hub);
        // Each step takes 0.02 seconds; the extra 0.1 leaves room for rounding in the clock.
        h.Seconds(2 * c.stepsEachWay * 0.02 + 0.1);
        // Shows that the whole spin ran, so a low count below means missed entries and not missing
        // time.
        EXPECT_EQ(turn.step, 2 * c.stepsEachWay);
        EXPECT_EQ(counter.entries, c.arms * c.passesPerArm)
            << c.arms << " arms at " << c.degreesPerStep << " degrees a step";
    }
}

}  // namespace
}  // namespace tw
