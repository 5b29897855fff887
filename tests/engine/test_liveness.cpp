// Liveness: references that know when their target is gone, the UI's pointer state
// across scene loads, and a component removing itself in the middle of a callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/physics/TriggerSystem.h"
#include "platform/Engine.h"
#include "support/Support.h"

namespace tw {
namespace {

// Drives the engine through a Harness and checks what happens to references, UI pointer state and
// callbacks when their target is destroyed. The probe components append to the shared event log,
// and the tests compare it with an exact expected order, so it has to be cleared between
// scenarios. Spawn creates an object, adds the component, configures it and only then awakens it.
// The pointer cases build their own harness, leave the UI holding a widget, reload the scene and
// carry on with input. The substep test needs no engine and checks arithmetic alone.
std::vector<std::string> events;

// Logs its callbacks; `selfDestructIn` names the callback in which it removes itself.
class Mortal : public Component {
public:
    std::string label;
    std::string selfDestructIn;
    void Awake() override { Step("awake"); }
    void OnEnable() override { Step("enable"); }
    void Start() override { Step("start"); }
    void Update() override { Step("update"); }
    void OnDisable() override { events.push_back("disable " + label); }
    void OnDestroy() override { events.push_back("destroy " + label); }

private:
    void Step(const std::string& what) {
        // Logged before the comparison, so the callback's own line precedes whatever DestroySelf
        // adds to the log.
        events.push_back(what + " " + label);
        // Left unset, selfDestructIn equals none of the four step names and the component lives
        // on.
        if (what == selfDestructIn) {
            DestroySelf();
            events.push_back("after DestroySelf " + label);  // the rest of the callback runs
        }
    }
};

// A single-instance component: the second copy removes itself in Awake.
class Solo : public Component {
public:
    // Static, so it outlives each scene and each test; SetUp has to reset it. Being a Ref, it
    // reads as false once its component is destroyed, with no code here to clear it.
    static inline Ref<Solo> instance;
    std::string label;
    void Awake() override {
        events.push_back("awake " + label);
        if (instance) {
            DestroySelf();
            // DestroySelf returns to its caller, so without this return the dying copy would go on
            // to overwrite `instance`.
            return;
        }
        instance = this;
    }
    void OnEnable() override { events.push_back("enable " + label); }
    void Start() override { events.push_back("start " + label); }
    void OnDestroy() override { events.push_back("destroy " + label); }
};

class UiProbe : public Component {
public:
    int count = 0;
    void Count() { ++count; }
    void Pick(std::string) {}
};

// The strings are the keys that Spawn looks up, so the `type` given there must be one of these
// names.
void Register(ComponentRegistry& r) {
    r.Add<Mortal>("Mortal");
    r.Add<Solo>("Solo");
    r.Add<UiProbe>("UiProbe").Handler("Count", &UiProbe::Count).Handler("Pick", &UiProbe::Pick);
}

class Liveness : public ::testing::Test {
protected:
    void SetUp() override {
        events.clear();
        Solo::instance.reset();
        h.Load("Empty");
    }
    // An object with one component of `type`, created and woken as a template would be.
    template <class T>
    T& Spawn(const std::string& type, const std::string& name, std::function<void(T&)> setUp = {}) {
        World& w = h.runtime().world();
        GameObject& o = w.CreateObject(name);
        // Find's result is dereferenced and the cast is unchecked: `type` must be registered, and
        // T must be the class registered under it.
        auto& c = static_cast<T&>(w.AddComponent(o, *h.runtime().registry().Find(type)));
        // Has to come before Awaken, or Awake would log an empty label and miss a self-destruct
        // set for "awake".
        if (setUp) setUp(c);
        w.Awaken(o);
        return c;
    }
    std::vector<std::string> EventsOf(const std::string& label) const {
        std::vector<std::string> out;
        // Compares the tail of each line, so "awake second" belongs to "second". Requiring a
        // longer line keeps the start offset from wrapping below zero. A label that is the ending
        // of another label would collect both sets of events.
        for (auto& e : events)
            if (e.size() > label.size() && e.compare(e.size() - label.size(), label.size(), label) == 0)
                out.push_back(e);
        return out;
    }
    Harness h{test::TestAssets(Register)};
};

TEST_F(Liveness, ARefReadsAsNullOnceASceneLoadDestroysItsTarget) {
    h.Load("UiTest");
    Ref<GameObject> go = &h.Object("Canvas/Go");
    Ref<Button> button = h.Object("Canvas/Go").GetComponent<Button>();
    // The conversion to a base type must keep tracking the target: this copy has to go dead with
    // the others.
    Ref<Component> asBase = button;
    ASSERT_TRUE(go && button && asBase);
    EXPECT_EQ(button, h.Object("Canvas/Go").GetComponent<Button>());

    h.Load("UiTest");  // the same scene again: new objects, perhaps at the same addresses
    EXPECT_FALSE(go);
    EXPECT_FALSE(button);
    EXPECT_FALSE(asBase);
    EXPECT_EQ(button.get(), nullptr);
    EXPECT_THROW(button->Press(), std::logic_error);
    // The new button may sit at the old address, so a dead reference must compare unequal even
    // then; comparing bare addresses would not be enough.
    EXPECT_NE(button, h.Object("Canvas/Go").GetComponent<Button>());
}

TEST_F(Liveness, ACloneHasALifeOfItsOwn) {
    Mortal& m = Spawn<Mortal>("Mortal", "M", [](Mortal& c) { c.label = "m"; });
    Ref<Mortal> ref = &m;
    GameObject& twin = h.runtime().Instantiate(m.gameObject());
    Ref<Mortal> twinRef = twin.GetComponent<Mortal>();
    // Called outside any callback, so the removal has taken effect by the next line.
    twin.GetComponent<Mortal>()->DestroySelf();
    EXPECT_FALSE(twinRef);
    EXPECT_TRUE(ref) << "removing the copy ended the original's life";
}

// Each case leaves a reference in the UI system to a widget, then loads a scene that
// frees it, then goes on with the pointer. Nothing may touch the freed widget, and the
// new scene's widgets work as if the old ones had never been there.
struct PointerCase {
    const char* name;
    std::function<void(Harness&)> beforeLoad;
    std::function<void(Harness&)> afterLoad;
};

class PointerAcrossLoad : public ::testing::TestWithParam<PointerCase> {};

TEST_P(PointerAcrossLoad, NothingTouchesAFreedWidget) {
    events.clear();
    Harness h{test::TestAssets(Register)};
    h.Load("UiTest");
    h.Frames(1);
    GetParam().beforeLoad(h);
    h.runtime().LoadScene("UiTest");
    h.Frames(1);
    GetParam().afterLoad(h);
    h.Frames(2);
    auto* probe = h.Object("Probe").GetComponent<UiProbe>();
    // A release over the new button, at the spot where the old one was pressed, must not count as
    // a click.
    EXPECT_EQ(probe->count, 0) << "a click reached the new scene from a press in the old one";
    h.Press("Canvas/Go");
    EXPECT_EQ(probe->count, 1);
    EXPECT_EQ(h.Object("Canvas/Go").GetComponent<Button>()->look(), Button::Look::Normal);
}

// Looks the path up at the time of the call, so the same path gives the old widget's centre before
// the load and the new one's after it.
Vec2 CentreOf(Harness& h, const char* path) { return h.RectOf(path).Center(); }

INSTANTIATE_TEST_SUITE_P(
    EveryWidgetReference, PointerAcrossLoad,
    ::testing::Values(PointerCase{"hovered_button", [](Harness& h) { h.PointerMove(CentreOf(h, "Canvas/Go")); },
                                  [](Harness& h) {
                                      h.PointerMove({10, 10});
                                  }},
                      PointerCase{"pressed_button", [](Harness& h) { h.PointerDown(CentreOf(h, "Canvas/Go")); },
                                  [](Harness& h) { h.PointerUp(CentreOf(h, "Canvas/Go")); }},
                      PointerCase{"pressed_button_then_moved",
                                  [](Harness& h) { h.PointerDown(CentreOf(h, "Canvas/Go")); },
                                  [](Harness& h) {
                                      h.PointerMove({10, 10});
                                      h.PointerUp({10, 10});
                                  }},
                      PointerCase{"dragged_list",
                                  [](Harness& h) {
                                      h.Object("Canvas/List/Content/Row").SetActive(true);
                                      Vec2 c = CentreOf(h, "Canvas/List");
                                      h.PointerDown(c);
                                      h.Frames(1);
                                      h.PointerMove({c.x, c.y - 100});
                                  },
                                  [](Harness& h) {
                                      Vec2 c = CentreOf(h, "Canvas/List");
                                      // The drag goes on from 100 to 200 units off the centre, but
                                      // the list it began on no longer exists.
                                      h.PointerMove({c.x, c.y - 200});
                                      h.PointerUp({c.x, c.y - 200});
                                  }},
                      PointerCase{"focused_field", [](Harness& h) { h.Tap(CentreOf(h, "Canvas/Name")); },
                                  [](Harness& h) {
                                      // The key arrives while the last field to take focus is
                                      // gone; focus must read as null, not as a stale pointer.
                                      h.KeyDown(Key::Backspace);
                                      EXPECT_EQ(h.runtime().ui().FocusedField(h.runtime().world()), nullptr);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Liveness, DestroySelfActsWhenTheCallbackReturns) {
    struct Case {
        const char* in;
        std::vector<std::string> expected;  // every event of the component, in order
    };
    const Case cases[] = {
        // From Awake: it was never enabled, so it is not disabled either; it never starts.
        {"awake", {"awake x", "after DestroySelf x", "destroy x"}},
        {"enable", {"awake x", "enable x", "after DestroySelf x", "disable x", "destroy x"}},
        {"start", {"awake x", "enable x", "start x", "after DestroySelf x", "disable x", "destroy x"}},
        {"update", {"awake x", "enable x", "start x", "update x", "after DestroySelf x", "disable x", "destroy x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        events.clear();
        // The previous case's component has already removed itself, so this load adds no "x" lines
        // after the clear.
        h.Load("Empty");
        Mortal& m = Spawn<Mortal>("Mortal", "X", [&](Mortal& x) {
            x.label = "x";
            x.selfDestructIn = c.in;
        });
        Ref<Mortal> ref = &m;
        // Enough frames for Start and Update and one to spare: a component that survived would log
        // more updates and fail the exact comparison.
        h.Frames(3);
        EXPECT_EQ(EventsOf("x"), c.expected);
        EXPECT_FALSE(ref);
    }
}

TEST_F(Liveness, OutsideACallbackDestroySelfActsAtOnce) {
    Mortal& m = Spawn<Mortal>("Mortal", "Y", [](Mortal& x) { x.label = "y"; });
    h.Frames(1);
    // Drops the start-up lines so that only the removal is compared.
    events.clear();
    m.DestroySelf();
    EXPECT_EQ(events, (std::vector<std::string>{"disable y", "destroy y"}));
    // Further frames must not bring a second, delayed destroy.
    h.Frames(2);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(Liveness, ASecondSingleInstanceRemovesItselfFromAwake) {
    Solo& first = Spawn<Solo>("Solo", "First", [](Solo& s) { s.label = "first"; });
    Solo& second = Spawn<Solo>("Solo", "Second", [](Solo& s) { s.label = "second"; });
    Ref<Solo> secondRef = &second;
    h.Frames(2);
    EXPECT_EQ(Solo::instance.get(), &first);
    EXPECT_FALSE(secondRef);
    // No "enable" or "start": removal in Awake takes effect before either is called.
    EXPECT_EQ(EventsOf("second"), (std::vector<std::string>{"awake second", "destroy second"}));
    EXPECT_EQ(EventsOf("first"), (std::vector<std::string>{"awake first", "enable first", "start first"}));
    // The object stays; only the component went.
    EXPECT_TRUE(h.Exists("Second"));
    EXPECT_EQ(h.Object("Second").GetComponent<Solo>(), nullptr);

    // Once the live copy's object is destroyed, the instance counts as absent.
    h.Load("Empty");
    EXPECT_FALSE(Solo::instance);
}

TEST(TriggerSubsteps, StayInRangeForAnyTravel) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        // The expected count is travel over step, rounded up and kept between 1 and the cap: 0.35
        // / 0.1 gives 4, and 0.05 / 0.1 gives 1. Negative and NaN travel give 1. Very large
        // quotients such as 1e9 / 1e-4 = 1e13 must be limited before conversion, because casting a
        // float that does not fit in an int is undefined.
        float travel, step;
        int expected;
    } cases[] = {
        {0, 0.1f, 1},
        {0.05f, 0.1f, 1},
        {0.35f, 0.1f, 4},
        {6.3f, 0.1f, 63},
        {6.4f, 0.1f, TriggerSystem::kMaxSubsteps},
        {1e9f, 1e-4f, TriggerSystem::kMaxSubsteps},
        {inf, 0.1f, TriggerSystem::kMaxSubsteps},
        {nan, 0.1f, 1},
        {-5, 0.1f, 1},
    };
    for (auto& c : cases)
        EXPECT_EQ(TriggerSystem::Substeps(c.travel, c.step), c.expected) << c.travel << " / " << c.step;
}

}  // namespace
}  // namespace tw
