// Frames of a scene with 1,000 objects, against the bare work those objects do.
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

} // namespace
} // namespace tw
