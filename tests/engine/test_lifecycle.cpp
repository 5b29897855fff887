// Creation order, first-frame order, scene loads, survivors and single instances.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Engine.h"
#include "support/Support.h"

namespace tw {
namespace {

std::vector<std::string> events;

class Probe : public Component {
public:
    std::string label;
    GameObject* target = nullptr;
    std::string loadOnStart;
    void Awake() override { events.push_back("awake " + label); }
    void Start() override {
        events.push_back("start " + label);
        if (!loadOnStart.empty()) {
            engine().LoadScene(loadOnStart);
            events.push_back("after load " + label);  // the rest of the callback still runs
        }
    }
    void Update() override {
        if (!updated_) events.push_back("update " + label);
        updated_ = true;
    }
    void OnDestroy() override { events.push_back("destroy " + label); }
    void Load(std::string scene) {
        engine().LoadScene(scene);
        events.push_back("after load " + label);
    }

private:
    bool updated_ = false;
};

class Single : public Component {
public:
    static inline Single* instance = nullptr;
    void Awake() override {
        if (instance && instance != this) {
            DestroySelf();
            return;
        }
        instance = this;
        DontDestroyOnLoad();
    }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }
};

void Register(ComponentRegistry& r) {
    r.Add<Probe>("Probe")
        .Field("label", &Probe::label)
        .Field("target", &Probe::target)
        .Field("loadOnStart", &Probe::loadOnStart)
        .Handler("Load", &Probe::Load);
    r.Add<Single>("Single");
}

size_t IndexOf(const std::string& e) {
    auto it = std::find(events.begin(), events.end(), e);
    EXPECT_NE(it, events.end()) << "missing event: " << e;
    return static_cast<size_t>(it - events.begin());
}

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        events.clear();
        Single::instance = nullptr;
    }
    Harness h{test::TestAssets(Register)};
};

TEST_F(Lifecycle, EveryCreationRunsBeforeAnyFirstFrameAndFirstFrameBeforeUpdates) {
    h.Load("LifeA");
    h.Frames(2);
    size_t lastAwake = 0, firstStart = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].rfind("awake", 0) == 0) lastAwake = i;
        if (events[i].rfind("start", 0) == 0) firstStart = std::min(firstStart, i);
    }
    EXPECT_LT(lastAwake, firstStart);
    for (const char* label : {"a1", "a2", "a2c", "keeper"})
        EXPECT_LT(IndexOf(std::string("start ") + label), IndexOf(std::string("update ") + label));
    // An inactive object is not created until it is shown.
    EXPECT_EQ(std::count(events.begin(), events.end(), "awake sleeper"), 0);
    h.Object("Sleeper").SetActive(true);
    EXPECT_EQ(events.back(), "awake sleeper");
    h.Frames(1);
    EXPECT_LT(IndexOf("start sleeper"), IndexOf("update sleeper"));
}

TEST_F(Lifecycle, SceneLoadDestroysAllButSurvivorsAndASecondSingleRemovesItself) {
    h.Load("LifeA");
    h.Frames(1);
    Component* keeper = Single::instance;
    ASSERT_NE(keeper, nullptr);
    events.clear();
    h.Load("LifeB");
    h.Frames(1);
    for (const char* label : {"a1", "a2", "a2c"})
        EXPECT_NE(std::find(events.begin(), events.end(), std::string("destroy ") + label), events.end());
    EXPECT_EQ(std::count(events.begin(), events.end(), "destroy keeper"), 0);
    // Both Keeper objects exist now; the new one's Single removed itself, its Probe stays.
    EXPECT_EQ(Single::instance, keeper);
    int singles = 0, keepers = 0;
    for (auto& r : h.runtime().world().roots())
        if (r->name() == "Keeper") {
            ++keepers;
            singles += r->GetComponent<Single>() ? 1 : 0;
            EXPECT_NE(r->GetComponent<Probe>(), nullptr);
        }
    EXPECT_EQ(keepers, 2);
    EXPECT_EQ(singles, 1);
    EXPECT_NE(std::find(events.begin(), events.end(), "start keeper2"), events.end());
}

TEST_F(Lifecycle, ALoadRequestedInACallbackWaitsForTheCallbackToReturn) {
    h.Load("LifeA");
    h.Frames(1);
    auto* probe = h.Object("A1").GetComponent<Probe>();
    events.clear();
    probe->Load("LifeB");
    // Nothing changed yet: the load happens at the end of the frame.
    EXPECT_EQ(h.runtime().activeSceneName(), "LifeA");
    EXPECT_EQ(events, std::vector<std::string>{"after load a1"});
    h.Frames(1);
    EXPECT_EQ(h.runtime().activeSceneName(), "LifeB");
    EXPECT_TRUE(h.Exists("B1"));
    EXPECT_FALSE(h.Exists("A1"));
}

TEST_F(Lifecycle, TemplatesInstantiateAtTheirStoredPlacementWithInnerReferences) {
    h.Load("LifeB");
    GameObject& orb = h.runtime().Instantiate("Orb");
    EXPECT_EQ(orb.parent(), nullptr);
    EXPECT_EQ(orb.transform().position(), (Vec3{1, 2, 3}));
    auto* probe = orb.GetComponent<Probe>();
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->target, orb.Find("Core"));
    EXPECT_EQ(events.back(), "awake orb");  // woken at once

    // A clone copies fields and points its references into the copy.
    GameObject& copy = h.runtime().Instantiate(orb);
    EXPECT_EQ(copy.GetComponent<Probe>()->target, copy.Find("Core"));
    EXPECT_EQ(copy.GetComponent<Probe>()->label, "orb");
    copy.transform().SetParent(&h.Object("B1").transform(), false);
    EXPECT_EQ(h.Object("B1").children().back(), &copy);
}

TEST_F(Lifecycle, DestroyTakesAnObjectWithItsChildrenOnceNoCallbackRuns) {
    h.Load("LifeA");
    h.Frames(1);
    World& world = h.runtime().world();
    const size_t objects = world.objectCount();
    Ref<GameObject> a2(h.Object("A2")), a2c(h.Object("A2").children().front());
    events.clear();
    // Asked for inside a callback: the callback goes on with the object, then it goes.
    world.Callback([&] {
        h.runtime().Destroy(*a2);
        h.runtime().Destroy(*a2);  // twice is once
        events.push_back("after destroy");
        EXPECT_TRUE(a2 && a2->activeInHierarchy());
    });
    EXPECT_EQ(events, (std::vector<std::string>{"after destroy", "destroy a2c", "destroy a2"}));
    EXPECT_FALSE(a2);
    EXPECT_FALSE(a2c);
    EXPECT_FALSE(h.Exists("A2"));
    EXPECT_EQ(world.objectCount(), objects - 2);
    // Outside callbacks it is at once; a child goes without its parent.
    GameObject& a1 = h.Object("A1");
    GameObject& child = world.CreateObject("Child", &a1);
    h.runtime().Destroy(child);
    EXPECT_TRUE(a1.children().empty());
    EXPECT_TRUE(h.Exists("A1"));
    h.Frames(2);  // the frame goes on without them
    EXPECT_EQ(std::count(events.begin(), events.end(), "destroy a1"), 0);
    // A child and its parent asked for in one callback: each goes once, the count stays right.
    GameObject& inner = world.CreateObject("Inner", &a1);
    world.Callback([&] {
        h.runtime().Destroy(inner);
        h.runtime().Destroy(a1);
    });
    EXPECT_FALSE(h.Exists("A1"));
    EXPECT_EQ(world.objectCount(), objects - 3);
}

// The engine calls only the callbacks a class overrides; one inherited from a class in
// between counts as overridden.
struct Plain : Component {};
struct Ticking : Component {
    void Update() override {}
    void OnDestroy() override {}
};
struct TickingChild : Ticking {
    void Awake() override {}
};
static_assert(OverriddenCallbacks<Plain>() == 0);
static_assert(OverriddenCallbacks<Ticking>() == (kCallbackUpdate | kCallbackOnDestroy));
static_assert(OverriddenCallbacks<TickingChild>() == (kCallbackAwake | kCallbackUpdate | kCallbackOnDestroy));
static_assert(OverriddenCallbacks<Single>() == (kCallbackAwake | kCallbackOnDestroy));

TEST_F(Lifecycle, ASubclassRegisteredOnItsBaseGetsItsOwnCallbacks) {
    ComponentRegistry r;
    r.Add<Plain>("Plain");
    EXPECT_EQ(r.Find("Plain")->callbacks, 0u);
    r.Extend<TickingChild>("Plain");
    EXPECT_EQ(r.Find("Plain")->callbacks, kCallbackAwake | kCallbackUpdate | kCallbackOnDestroy);
}

}  // namespace
}  // namespace tw
