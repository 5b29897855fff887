// Frames of a scene with 1,000 objects, against the bare work those objects do; and
// frames of one parent chain 16, 256 and 1,024 objects deep against as many objects
// side by side: with each object's world placement and activity kept, a chain costs
// what its objects cost, at any depth.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/Harness.h"
#include "platform/Physics.h"

namespace tw {
namespace {

class Turner : public Component {
public:
    float speed = 1;
    void Update() override { transform().Rotate({0, speed, 0}); }
};

// The same per-object work without the engine: one virtual call and one turn.
struct BareObject {
    virtual ~BareObject() = default;
    virtual void Update() { rotation = (rotation * Quat::Euler(0, speed, 0)).Normalized(); }
    Quat rotation;
    float speed = 1;
};

void BM_Baseline_BareObjects1000(benchmark::State& state) {
    std::vector<std::unique_ptr<BareObject>> objs;
    for (int i = 0; i < 1000; ++i) objs.push_back(std::make_unique<BareObject>());
    for (auto _ : state) {
        for (auto& o : objs) o->Update();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Baseline_BareObjects1000);

void BM_EngineFrame_1000Objects(benchmark::State& state) {
    HarnessOptions o;
    o.extraComponents = [](ComponentRegistry& r) { r.Add<Turner>("Turner"); };
    Harness h(o);
    h.Load("DemoScene");
    World& w = h.runtime().world();
    const auto& reg = h.runtime().registry();
    // 1,000 objects: groups of ten under a parent, every tenth with a collider, and one trigger.
    for (int g = 0; g < 100; ++g) {
        GameObject& parent = w.CreateObject("Group" + std::to_string(g));
        w.AddComponent(parent, *reg.Find("Turner"));
        for (int i = 0; i < 9; ++i) {
            GameObject& child = w.CreateObject("Item" + std::to_string(i), &parent);
            child.transform().SetLocalPosition({float(i), 0, 0});
            w.AddComponent(child, *reg.Find("Turner"));
            if (i == 0) w.AddComponent(child, *reg.Find("SphereCollider"));
        }
        w.Awaken(parent);
    }
    GameObject& trig = w.CreateObject("Trigger");
    static_cast<BoxCollider&>(w.AddComponent(trig, *reg.Find("BoxCollider"))).isTrigger = true;
    w.Awaken(trig);
    h.Frames(2);
    for (auto _ : state) h.runtime().Frame(1.0f / 60, {});
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["objects"] = double(w.objectCount());
}
BENCHMARK(BM_EngineFrame_1000Objects);

// Reads its object's world placement every frame, as the renderer and the speed tracker
// read every mesh's.
class Tracker : public Component {
public:
    Vec3 seen{};
    void Update() override {
        const Transform& t = transform();
        seen += t.position() + t.rotation() * t.lossyScale();
    }
};

// `count` objects, each turning a little in its own space and reading where it is,
// either in one chain (each the child of the one before) or side by side; the last one
// has a collider and one trigger waits far away.
void ChainFrames(benchmark::State& state, bool chained) {
    const int count = static_cast<int>(state.range(0));
    HarnessOptions o;
    o.extraComponents = [](ComponentRegistry& r) {
        r.Add<Turner>("Turner");
        r.Add<Tracker>("Tracker");
    };
    Harness h(o);
    h.Load("DemoScene");
    World& w = h.runtime().world();
    const auto& reg = h.runtime().registry();
    GameObject* parent = nullptr;
    std::vector<GameObject*> made;
    for (int i = 0; i < count; ++i) {
        GameObject& obj = w.CreateObject("Link" + std::to_string(i), chained ? parent : nullptr);
        obj.transform().SetLocalPosition({0.01f, 0, 0});
        obj.transform().SetLocalScale({1.0001f, 1, 1});
        static_cast<Turner&>(w.AddComponent(obj, *reg.Find("Turner"))).speed = 0.01f;
        w.AddComponent(obj, *reg.Find("Tracker"));
        if (i == count - 1) w.AddComponent(obj, *reg.Find("SphereCollider"));
        made.push_back(&obj);
        parent = &obj;
    }
    GameObject& trig = w.CreateObject("Trigger");
    trig.transform().SetLocalPosition({1000, 0, 0});
    static_cast<BoxCollider&>(w.AddComponent(trig, *reg.Find("BoxCollider"))).isTrigger = true;
    if (chained) w.Awaken(*made.front());
    else
        for (GameObject* m : made) w.Awaken(*m);
    w.Awaken(trig);
    h.Frames(2);
    for (auto _ : state) h.runtime().Frame(1.0f / 60, {});
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["objects"] = count;
    state.counters["ns_per_object"] = benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
}

void BM_Baseline_SideBySideObjects(benchmark::State& state) { ChainFrames(state, false); }
BENCHMARK(BM_Baseline_SideBySideObjects)->Arg(16)->Arg(256)->Arg(1024);

void BM_EngineFrame_ParentChain(benchmark::State& state) { ChainFrames(state, true); }
BENCHMARK(BM_EngineFrame_ParentChain)->Arg(16)->Arg(256)->Arg(1024);

}  // namespace
}  // namespace tw
