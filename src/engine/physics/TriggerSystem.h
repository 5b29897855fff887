#pragma once
// Trigger detection, run after the physics step's FixedUpdate callbacks.
//
// Objects may move far in one step: an arm of a spinner at 40 degrees per step
// sweeps a long arc. So each step is replayed in substeps: every collider's
// object pose is interpolated between the previous step and this one (position
// linearly, rotation by slerp, so points follow the arc), and overlaps are tested
// at each substep. The substep count is chosen per pair so that no collider moves
// more than half of the smaller collider's extent between two samples, which
// catches every pass through a trigger that is not a bare graze.
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Math.h"

namespace tw {

class Collider;
class Component;
class World;

class TriggerSystem {
public:
    static constexpr int kMaxSubsteps = 64;

    // Notes where colliders that are new to it start this step, before FixedUpdate moves them.
    void BeginStep(World& world);
    // Detects entries and reports each as (trigger, other).
    void Step(World& world, const std::function<void(Collider& trigger, Collider& other)>& onEnter);
    void Forget(Component& c);
    // Substeps for a collider travelling `travel` between samples `step` apart: 1 to kMaxSubsteps.
    static int Substeps(float travel, float step);

private:
    struct Pose {
        Vec3 origin;
        Quat rotation;
        Vec3 scale;
    };
    struct PairHash {
        size_t operator()(const std::pair<Collider*, Collider*>& p) const {
            return std::hash<const void*>()(p.first) * 31 ^ std::hash<const void*>()(p.second);
        }
    };
    std::unordered_map<Collider*, Pose> previous_;
    std::unordered_set<std::pair<Collider*, Collider*>, PairHash> touching_;
};

} // namespace tw
