// Trigger entries from a fast spinner: no pass of an arm may be missed.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "engine/physics/Overlap.h"
#include "platform/Physics.h"
#include "support/Support.h"

namespace tw {
namespace {

class Spin : public Component {
public:
    float degreesPerStep = 0;
    int stepsLeft = 0;
    void FixedUpdate() override {
        if (stepsLeft <= 0) return;
        --stepsLeft;
        transform().Rotate({0, degreesPerStep, 0});
    }
};

class Counter : public Component {
public:
    int entries = 0;
    int others = 0;
    void OnTriggerEnter(Collider& other) override {
        if (other.gameObject().CompareTag("Fidget")) ++entries;
        else ++others;
    }
};

// Hears of entries through a base class of the game's own, never registered itself, and
// notes who heard (a removed listener is freed by the frame's end, so it is not asked).
std::vector<std::string> heard;
class Listener : public Component {
public:
    std::string label;
    void OnTriggerEnter(Collider&) override { heard.push_back(label); }
};
class LateListener final : public Listener {};
// Removes the component after it on its object: that one must not hear of the same entry.
class Remover : public Component {
public:
    Component* victim = nullptr;
    void OnTriggerEnter(Collider&) override {
        if (victim) gameObject().world().RemoveComponent(*victim);
        victim = nullptr;
    }
};

void Register(ComponentRegistry& r) {
    r.Add<Spin>("Spin");
    r.Add<Counter>("Counter");
    r.Add<LateListener>("LateListener");
    r.Add<Remover>("Remover");
}

struct Case {
    int arms;
    int degreesPerStep;
};

class TriggerPasses : public ::testing::TestWithParam<Case> {};

TEST_P(TriggerPasses, EveryArmPassIsCountedAtAnySpeed) {
    const Case c = GetParam();
    Harness h(test::TestAssets(Register));
    h.Load("Empty");
    World& w = h.runtime().world();
    const ComponentRegistry& reg = h.runtime().registry();

    // A thin trigger on the +X axis, much thinner than an arm moves in one step at 40 degrees.
    GameObject& trigger = w.CreateObject("Trigger");
    trigger.transform().SetLocalPosition({1.0f, 0, 0});
    auto& box = static_cast<BoxCollider&>(w.AddComponent(trigger, *reg.Find("BoxCollider")));
    box.isTrigger = true;
    box.size = {0.1f, 0.5f, 0.1f};
    auto& counter = static_cast<Counter&>(w.AddComponent(trigger, *reg.Find("Counter")));

    GameObject& spinner = w.CreateObject("Spinner");
    auto& spin = static_cast<Spin&>(w.AddComponent(spinner, *reg.Find("Spin")));
    const float spacing = 360.0f / float(c.arms);
    for (int i = 0; i < c.arms; ++i) {
        GameObject& arm = w.CreateObject("Arm" + std::to_string(i), &spinner);
        arm.SetTag("Fidget");
        // Start halfway between arm positions, so nothing begins inside the trigger.
        float a = (spacing * float(i) + spacing * 0.5f) * kDegToRad;
        arm.transform().SetLocalPosition({std::cos(a), 0, std::sin(a)});
        static_cast<SphereCollider&>(w.AddComponent(arm, *reg.Find("SphereCollider"))).radius = 0.12f;
    }
    // Whole turns: every arm ends where it started.
    int g = std::gcd(360, c.degreesPerStep);
    int steps = 2 * 360 / g;
    int turns = 2 * c.degreesPerStep / g;
    spin.degreesPerStep = float(c.degreesPerStep);
    spin.stepsLeft = steps;
    w.Awaken(trigger);
    w.Awaken(spinner);

    h.Seconds(steps * 0.02 + 0.1);
    EXPECT_EQ(spin.stepsLeft, 0);
    EXPECT_EQ(counter.entries, c.arms * turns) << c.arms << " arms at " << c.degreesPerStep << " degrees per step";
    EXPECT_EQ(counter.others, 0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, TriggerPasses,
                         ::testing::Values(Case{2, 1}, Case{3, 5}, Case{3, 11}, Case{4, 15}, Case{5, 20}, Case{6, 40},
                                           Case{2, 40}, Case{6, 8}),
                         [](const auto& info) {
                             return std::to_string(info.param.arms) + "arms_" +
                                    std::to_string(info.param.degreesPerStep) + "deg";
                         });

// An entry is told to every enabled component of both objects whose class has
// OnTriggerEnter, its own or a base's, in the order they were added, and to no component
// removed or disabled by then.
TEST(TriggerEntries, ReachEveryListenerOfBothObjects) {
    Harness h(test::TestAssets(Register));
    h.Load("Empty");
    World& w = h.runtime().world();
    const ComponentRegistry& reg = h.runtime().registry();
    auto add = [&](GameObject& o, const char* type) -> Component& { return w.AddComponent(o, *reg.Find(type)); };

    GameObject& trigger = w.CreateObject("Trigger");
    trigger.transform().SetLocalPosition({1.0f, 0, 0});
    auto& box = static_cast<BoxCollider&>(add(trigger, "BoxCollider"));
    box.isTrigger = true;
    box.size = {0.1f, 0.5f, 0.1f};
    auto& remover = static_cast<Remover&>(add(trigger, "Remover"));
    auto& removed = static_cast<LateListener&>(add(trigger, "LateListener"));
    removed.label = "removed";
    static_cast<LateListener&>(add(trigger, "LateListener")).label = "trigger";
    auto& disabled = static_cast<LateListener&>(add(trigger, "LateListener"));
    disabled.label = "disabled";
    disabled.SetEnabled(false);
    remover.victim = &removed;

    GameObject& spinner = w.CreateObject("Spinner");
    auto& spin = static_cast<Spin&>(add(spinner, "Spin"));
    GameObject& arm = w.CreateObject("Arm", &spinner);
    arm.transform().SetLocalPosition({0, 0, -1.0f});  // a quarter turn from the trigger
    static_cast<SphereCollider&>(add(arm, "SphereCollider")).radius = 0.12f;
    static_cast<LateListener&>(add(arm, "LateListener")).label = "arm";
    spin.degreesPerStep = 10;
    spin.stepsLeft = 36;  // a whole turn: one pass
    heard.clear();
    w.Awaken(trigger);
    w.Awaken(spinner);
    h.Seconds(36 * 0.02 + 0.1);

    // Not the one removed by the callback before it, nor the disabled one.
    EXPECT_EQ(heard, (std::vector<std::string>{"trigger", "arm"}));
    EXPECT_TRUE(h.Errors().empty());
}

TEST(Overlap, ShapesTouchOnlyWhenTheyReallyMeet) {
    WorldBox unit{{0, 0, 0}, Quat{}, {0.5f, 0.5f, 0.5f}};
    WorldBox turned{{1.15f, 0, 0}, Quat::AngleAxis(45, {0, 0, 1}), {0.5f, 0.5f, 0.5f}};
    WorldBox farther{{1.3f, 0, 0}, Quat::AngleAxis(45, {0, 0, 1}), {0.5f, 0.5f, 0.5f}};
    EXPECT_TRUE(Overlaps(unit, turned));  // the corner reaches in to 1.15 - 0.707
    EXPECT_FALSE(Overlaps(unit, farther));
    EXPECT_TRUE(Overlaps(WorldSphere{{0.9f, 0, 0}, 0.45f}, unit));
    EXPECT_FALSE(Overlaps(WorldSphere{{0.8f, 0.8f, 0}, 0.4f}, unit));  // near the corner, outside it
    EXPECT_TRUE(Overlaps(WorldSphere{{0, 0, 0}, 1}, WorldSphere{{2, 0, 0}, 1}));
    EXPECT_FALSE(Overlaps(WorldSphere{{0, 0, 0}, 1}, WorldSphere{{2.01f, 0, 0}, 1}));
}

}  // namespace
}  // namespace tw
