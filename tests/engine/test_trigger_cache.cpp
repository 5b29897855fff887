// What the trigger step keeps from one step to the next (its list of live colliders and
// their pairs, each collider's record, each collider's move) must never go stale. Each
// case changes something between steps and the entries must be, step by step and in
// order, those of the step done plainly: every record looked up, every move prepared
// afresh, the touching pairs in a set.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/physics/TriggerSystem.h"
#include "platform/Physics.h"
#include "support/Support.h"

namespace tw {
namespace {

using TS = TriggerSystem;
using Entries = std::vector<std::pair<Collider*, Collider*>>;

TS::Kind KindOf(const Collider& c) {
    if (ComponentCast<const SphereCollider>(&c)) return TS::Kind::Sphere;
    if (ComponentCast<const BoxCollider>(&c)) return TS::Kind::Box;
    return TS::Kind::None;
}

TS::Body BodyOf(const Collider& c, TS::Kind kind) {
    TS::Body b;
    b.kind = kind;
    b.center = c.center;
    if (kind == TS::Kind::Sphere) b.radius = static_cast<const SphereCollider&>(c).radius;
    if (kind == TS::Kind::Box) b.size = static_cast<const BoxCollider&>(c).size;
    return b;
}

TS::Pose PoseOf(const Collider& c) {
    const Transform& t = c.gameObject().transform();
    return {t.position(), t.rotation(), t.lossyScale()};
}

// The step done plainly, keeping nothing but each collider's record and the touching pairs.
class PlainTriggers {
public:
    void Forget(Component& c) {
        auto* col = ComponentCast<Collider>(&c);
        if (!col) return;
        records_.erase(col);
        std::erase_if(touching_, [col](const auto& p) { return p.first == col || p.second == col; });
    }
    void BeginStep(World& world) {
        for (Collider* c : world.colliders()) {
            if (!c->isActiveAndEnabled()) continue;
            Record& r = RecordOf(*c);
            if (r.stamp == stamp_) continue;
            r.previous = PoseOf(*c);
            r.stamp = stamp_;
        }
    }
    Entries Step(World& world) {
        std::vector<Collider*> live;
        for (Collider* c : world.colliders())
            if (c->isActiveAndEnabled()) live.push_back(c);
        std::vector<TS::Motion> motions;
        for (Collider* c : live) {
            Record& r = RecordOf(*c);
            const TS::Pose now = PoseOf(*c);
            motions.push_back(TS::Prepare(BodyOf(*c, r.kind), r.stamp == stamp_ ? r.previous : now, now));
        }
        Entries entries;
        std::set<std::pair<Collider*, Collider*>> touchingNow;
        for (size_t i = 0; i < live.size(); ++i) {
            if (!live[i]->isTrigger) continue;
            for (size_t j = 0; j < live.size(); ++j) {
                Collider* trig = live[i];
                Collider* other = live[j];
                if (other == trig || other->isTrigger || &other->gameObject() == &trig->gameObject()) continue;
                bool inside = touching_.count({trig, other}) > 0;
                for (int e = TS::Sweep(motions[i], motions[j], inside); e > 0; --e) entries.emplace_back(trig, other);
                if (inside) touchingNow.insert({trig, other});
            }
        }
        touching_ = std::move(touchingNow);
        ++stamp_;
        for (size_t i = 0; i < live.size(); ++i) {
            Record& r = records_[live[i]];
            r.previous = motions[i].now;
            r.stamp = stamp_;
        }
        return entries;
    }

private:
    struct Record {
        TS::Kind kind = TS::Kind::None;
        TS::Pose previous{};
        unsigned stamp = 0;
    };
    Record& RecordOf(Collider& c) {
        auto [it, added] = records_.try_emplace(&c);
        if (added) it->second.kind = KindOf(c);
        return it->second;
    }
    std::unordered_map<Collider*, Record> records_;
    unsigned stamp_ = 1;
    std::set<std::pair<Collider*, Collider*>> touching_;
};

// Colliders of these classes are all made in one place while it is free, so one made
// after another is freed lives where it did.
alignas(std::max_align_t) unsigned char gSlot[256];
bool gSlotTaken = false;
template <class Base>
class InOnePlace : public Base {
public:
    static void* operator new(std::size_t n) {
        if (gSlotTaken || n > sizeof gSlot) return ::operator new(n);
        gSlotTaken = true;
        return gSlot;
    }
    static void operator delete(void* p) {
        if (p == gSlot) gSlotTaken = false;
        else ::operator delete(p);
    }
};
using PlacedSphere = InOnePlace<SphereCollider>;
using PlacedBox = InOnePlace<BoxCollider>;

// A spinner of three arms turning through a thin trigger, and a still sphere beside a
// still trigger box: the sphere reaches z = 2.25, the box starts at z = 2.3. Two equal
// small spheres stand apart from everything. The still sphere is the last collider.
struct Scene {
    World& w;
    const ComponentRegistry& reg;
    GameObject& hub;
    GameObject& ball;  // the still sphere's object
    GameObject& cube;  // the still trigger box's object
    GameObject& gate;  // the thin trigger's object
    GameObject& twinA;
    GameObject& twinB;
    BoxCollider* thin = nullptr;
    BoxCollider* box = nullptr;
    SphereCollider* sphere = nullptr;
    SphereCollider* a = nullptr;
    SphereCollider* b = nullptr;
    std::vector<SphereCollider*> arms;  // until destroyed

    Scene(World& world, const ComponentRegistry& r)
        : w(world),
          reg(r),
          hub(w.CreateObject("Hub")),
          ball(w.CreateObject("Ball")),
          cube(w.CreateObject("Cube")),
          gate(w.CreateObject("Gate")),
          twinA(w.CreateObject("Twin A")),
          twinB(w.CreateObject("Twin B")) {
        gate.transform().SetLocalPosition({1, 0, 0});
        thin = &Add<BoxCollider>(gate, "BoxCollider");
        thin->isTrigger = true;
        thin->size = {0.1f, 0.5f, 0.1f};
        for (int i = 0; i < 3; ++i) {
            GameObject& arm = w.CreateObject("Arm" + std::to_string(i), &hub);
            const float a = (120.0f * float(i) + 60.0f) * kDegToRad;
            arm.transform().SetLocalPosition({std::cos(a), 0, std::sin(a)});
            arms.push_back(&Add<SphereCollider>(arm, "SphereCollider"));
            arms.back()->radius = 0.2f;
        }
        cube.transform().SetLocalPosition({0, 0, 2.5f});
        box = &Add<BoxCollider>(cube, "BoxCollider");
        box->isTrigger = true;
        box->size = {0.4f, 0.4f, 0.4f};
        twinA.transform().SetLocalPosition({3, 0, 2.9f});
        twinB.transform().SetLocalPosition({0, 0, 1.9f});
        a = &Add<SphereCollider>(twinA, "SphereCollider");
        b = &Add<SphereCollider>(twinB, "SphereCollider");
        a->radius = b->radius = 0.1f;
        ball.transform().SetLocalPosition({0, 0, 2.05f});
        sphere = &Add<PlacedSphere>(ball, "PlacedSphere");
        sphere->radius = 0.2f;
    }
    template <class T>
    T& Add(GameObject& o, const char* type) {
        return static_cast<T&>(w.AddComponent(o, *reg.Find(type)));
    }
    // The still sphere goes; a collider of `type` is made in its place in memory, on `on`.
    template <class T>
    T& Replace(GameObject& on, const char* type) {
        Collider* old = sphere;
        w.RemoveComponent(*sphere);
        w.CollectGarbage();
        sphere = nullptr;
        T& made = Add<T>(on, type);
        EXPECT_EQ(static_cast<Collider*>(&made), old) << "the new collider should live where the old one did";
        return made;
    }
    // The still sphere goes; a sphere of `radius` comes in its place on a new object `name` at z.
    void ReplaceOnNew(const char* name, float z, float radius) {
        GameObject& made = w.CreateObject(name);
        made.transform().SetLocalPosition({0, 0, z});
        Replace<PlacedSphere>(made, "PlacedSphere").radius = radius;
    }
};

struct Change {
    int step;            // before this step's BeginStep, or while it runs (after BeginStep)
    bool whileStepping;  // as FixedUpdate would
    std::function<void(Scene&)> make;
};

struct CacheCase {
    const char* name;
    std::vector<Change> changes;
    int stillEntries;  // the entries without an arm the plain step reports: the change is seen
};

const CacheCase kCases[] = {
    {"a still sphere grows into a trigger", {{5, false, [](Scene& s) { s.sphere->radius = 0.35f; }}}, 1},
    {"a still sphere shrinks and grows again",
     {{3, false, [](Scene& s) { s.sphere->radius = 0.35f; }},
      {7, false, [](Scene& s) { s.sphere->radius = 0.2f; }},
      {11, false, [](Scene& s) { s.sphere->radius = 0.35f; }}},
     2},
    {"a collider's centre moves on its object",
     {{5, false,
       [](Scene& s) {
           s.sphere->center = {0, 0, 0.2f};
       }}},
     1},
    {"a trigger box grows",
     {{5, false,
       [](Scene& s) {
           s.box->size = {0.4f, 0.4f, 0.8f};
       }}},
     1},
    {"a trigger box's centre moves",
     {{5, false,
       [](Scene& s) {
           s.box->center = {0, 0, -0.1f};
       }}},
     1},
    {"a still object is moved between steps",
     {{5, false,
       [](Scene& s) {
           s.ball.transform().SetLocalPosition({0, 0, 2.15f});
       }}},
     1},
    {"a still object is moved during a step",
     {{5, true,
       [](Scene& s) {
           s.ball.transform().SetLocalPosition({0, 0, 2.15f});
       }}},
     1},
    {"a still object grows",
     {{5, false,
       [](Scene& s) {
           s.ball.transform().SetLocalScale({1.5f, 1.5f, 1.5f});
       }}},
     1},
    {"a trigger box turns its corner out",
     {{5, true,
       [](Scene& s) {
           s.cube.transform().SetLocalEulerAngles({0, 45, 0});
       }}},
     1},
    {"a sphere goes and a box comes in its place on the same object",
     {{5, false,
       [](Scene& s) {
           s.Replace<PlacedBox>(s.ball, "PlacedBox").size = {0.6f, 0.6f, 0.6f};
       }}},
     1},
    // Swept from where the old one was, it would cross the trigger box.
    {"a collider goes and one is made in its place beyond the trigger",
     {{5, false, [](Scene& s) { s.ReplaceOnNew("Far", 2.9f, 0.1f); }}},
     0},
    {"a sphere inside a trigger goes and another comes in its place",
     {{0, false, [](Scene& s) { s.sphere->radius = 0.35f; }},
      {5, false, [](Scene& s) { s.Replace<PlacedSphere>(s.ball, "PlacedSphere").radius = 0.35f; }}},
     2},
    {"a collider goes and one comes in its place that crosses the trigger at once",
     {{5, false, [](Scene& s) { s.ReplaceOnNew("Fresh", 1.9f, 0.1f); }},
      {5, true,
       [](Scene& s) {
           s.w.FindRoot("Fresh")->transform().SetLocalPosition({0, 0, 2.9f});
       }}},
     1},
    // The second twin takes the first one's place in the list as it crosses the trigger box:
    // a move made of the same body, but not from where the first one's ended.
    {"a twin is disabled as the other crosses the trigger",
     {{5, false, [](Scene& s) { s.a->SetEnabled(false); }},
      {5, true,
       [](Scene& s) {
           s.twinB.transform().SetLocalPosition({0, 0, 2.9f});
       }}},
     1},
    {"a collider goes, one comes in its place and moves in during the step",
     {{5, false, [](Scene& s) { s.ReplaceOnNew("Fresh", 1.5f, 0.3f); }},
      {7, true,
       [](Scene& s) {
           s.w.FindRoot("Fresh")->transform().SetLocalPosition({0, 0, 2.2f});
       }}},
     1},
    {"a sphere inside a trigger is disabled and enabled again",
     {{0, false, [](Scene& s) { s.sphere->radius = 0.35f; }},
      {5, false, [](Scene& s) { s.sphere->SetEnabled(false); }},
      {7, false, [](Scene& s) { s.sphere->SetEnabled(true); }}},
     2},
    {"a sphere inside a trigger is disabled, moved out and back, and enabled",
     {{0, false, [](Scene& s) { s.sphere->radius = 0.35f; }},
      {5, false, [](Scene& s) { s.sphere->SetEnabled(false); }},
      {6, false,
       [](Scene& s) {
           s.ball.transform().SetLocalPosition({0, 0, 1});
       }},
      {8, false,
       [](Scene& s) {
           s.ball.transform().SetLocalPosition({0, 0, 2.05f});
       }},
      {9, true, [](Scene& s) { s.sphere->SetEnabled(true); }}},
     2},
    {"an object inside a trigger is hidden for a step",
     {{0, false, [](Scene& s) { s.sphere->radius = 0.35f; }},
      {5, false, [](Scene& s) { s.ball.SetActive(false); }},
      {6, false, [](Scene& s) { s.ball.SetActive(true); }}},
     2},
    {"the trigger box is a trigger no more for a while",
     {{0, false, [](Scene& s) { s.sphere->radius = 0.35f; }},
      {5, false, [](Scene& s) { s.box->isTrigger = false; }},
      {8, false, [](Scene& s) { s.box->isTrigger = true; }}},
     2},
    {"the sphere becomes a trigger and touches the thin one",
     {{5, false, [](Scene& s) { s.sphere->isTrigger = true; }},
      {6, false,
       [](Scene& s) {
           s.ball.transform().SetLocalPosition({1, 0.3f, 0});
       }},
      {9, false, [](Scene& s) { s.sphere->isTrigger = false; }}},
     2},
    {"an arm is destroyed and a collider is made inside the trigger",
     {{4, false, [](Scene& s) { s.w.DestroyObject(s.arms[1]->gameObject()); }},
      {6, false,
       [](Scene& s) {
           GameObject& fresh = s.w.CreateObject("Fresh");
           fresh.transform().SetLocalPosition({0, 0, 2.3f});
           s.Add<SphereCollider>(fresh, "SphereCollider").radius = 0.1f;
       }}},
     1},
    {"a collider is made during a step, inside the trigger",
     {{6, true,
       [](Scene& s) {
           GameObject& late = s.w.CreateObject("Late");
           late.transform().SetLocalPosition({0, 0, 2.4f});
           s.Add<SphereCollider>(late, "SphereCollider").radius = 0.05f;
       }}},
     1},
};

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class TriggerCache : public ::testing::TestWithParam<CacheCase> {};

TEST_P(TriggerCache, EntriesAreThoseOfAPlainStep) {
    const CacheCase& c = GetParam();
    // Declared before the harness, so they outlive the world that tells them of its losses.
    TriggerSystem kept;
    PlainTriggers plain;
    Harness h(test::TestAssets([](ComponentRegistry& r) {
        r.Add<PlacedSphere>("PlacedSphere");
        r.Add<PlacedBox>("PlacedBox");
    }));
    h.Load("Empty");
    World& w = h.runtime().world();
    w.AddDestroyListener([&](Component& comp) {
        kept.Forget(comp);
        plain.Forget(comp);
    });
    Scene s(w, h.runtime().registry());
    auto apply = [&](int step, bool whileStepping) {
        for (const Change& ch : c.changes)
            if (ch.step == step && ch.whileStepping == whileStepping) ch.make(s);
    };

    int armEntries = 0, stillEntries = 0;
    for (int step = 0; step < 24; ++step) {
        apply(step, false);
        kept.BeginStep(w);
        plain.BeginStep(w);
        s.hub.transform().Rotate({0, 17, 0});
        apply(step, true);
        Entries got;
        kept.Step(w, [&](Collider& trig, Collider& other) { got.emplace_back(&trig, &other); });
        const Entries want = plain.Step(w);
        ASSERT_EQ(got, want) << c.name << ", step " << step;
        for (auto& [trig, other] : want) {
            const bool arm = trig->gameObject().name().starts_with("Arm") ||
                             other->gameObject().name().starts_with("Arm");
            ++(arm ? armEntries : stillEntries);
        }
    }
    // The arms pass the thin trigger all along, and the still colliders show what the case is for.
    EXPECT_GE(armEntries, 3) << c.name;
    EXPECT_EQ(stillEntries, c.stillEntries) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Changes, TriggerCache, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        else if (*p == ' ' && !name.empty() && name.back() != '_') name += '_';
    return name;
});

}  // namespace
}  // namespace tw
