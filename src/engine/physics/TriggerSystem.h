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
//
// Most samples are far from touching. Each collider's samples stay within a bound
// around the line between its end centres (or inside its end box, grown, when it
// does not move), with a margin far above float rounding; where two bounds can meet
// is solved in closed form (a slab or a quadratic), and the samples outside that
// window are apart. A sphere passing a still box is decided from its distance to the
// box where that is clear by the margins. Every other sample is computed exactly as
// the plain replay would, so the entries are the same ones, at the same steps.
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <vector>

#include "engine/physics/Overlap.h"
#include "platform/Math.h"

namespace tw {

class Collider;
class Component;
class World;

class TriggerSystem {
public:
    static constexpr int kMaxSubsteps = 64;

    enum class Kind : unsigned char { None, Sphere, Box };
    // A collider's shape in its object's space.
    struct Body {
        Kind kind = Kind::None;
        Vec3 center{};
        float radius = 0;  // spheres
        Vec3 size{};       // boxes
    };
    // An object's world placement.
    struct Pose {
        Vec3 origin;
        Quat rotation;
        Vec3 scale;
    };
    // A collider in the world at one pose.
    struct Shape {
        bool sphere = false;
        WorldSphere s{};
        WorldBox b{};
    };
    // One collider's move over a step, worked out once for every pair it is in.
    struct Motion {
        Body body;
        Pose before, now;
        // The rotation at t of the step, as Slerp gives it; its angle is set up at the first call.
        Quat TurnAt(float t) const {
            if (!turnReady) {
                turn = SlerpPath(before.rotation, now.rotation);
                turnReady = true;
            }
            return turn.At(t);
        }
        mutable SlerpPath turn;
        mutable bool turnReady = false;
        Shape end;            // at `now`
        float minExtent = 0;  // of `end`
        float travel = 0;     // how far its centre can go in the step (arc bound)
        // The bounds: false when a pose or a size is not finite, and nothing is culled.
        bool bounded = false;
        // A box that does not move: every sample lies inside `still`, its end box (half
        // sizes `box`) grown by the margin.
        bool stillBox = false;
        Shape still;
        Vec3 box;
        // Otherwise every sample lies within `reach` of from + (to - from) * t; its centre
        // lies within `slack` of that point.
        Vec3 from, to;
        float reach = 0;
        float slack = 0;
    };

    // Notes where colliders that are new to it start this step, before FixedUpdate moves them.
    void BeginStep(World& world);
    // Detects entries and reports each as (trigger, other).
    void Step(World& world, const std::function<void(Collider& trigger, Collider& other)>& onEnter);
    void Forget(Component& c);
    // Substeps for a collider travelling `travel` between samples `step` apart: 1 to kMaxSubsteps.
    static int Substeps(float travel, float step);

    static Shape ShapeAt(const Body& body, const Pose& pose);
    static Motion Prepare(const Body& body, const Pose& before, const Pose& now);
    // Replays one step of a trigger and another collider and returns how many times they
    // came to touch. `inside` says whether they touched as the step began; it is left as
    // they are at its end.
    static int Sweep(const Motion& trigger, const Motion& other, bool& inside);
    // The part [t0, t1] of a step outside which the pair's samples are surely apart; false
    // when they are apart all step.
    static bool Window(const Motion& trigger, const Motion& other, double& t0, double& t1);

private:
    struct Record {
        Kind kind = Kind::None;
        Pose previous{};
        unsigned stamp = 0;  // `previous` holds for the step whose stamp_ this is
    };
    // A collider live in the last step, as the pairs were made for it.
    struct LiveCollider {
        Collider* collider = nullptr;
        Record* record = nullptr;  // records_ keeps its elements where they are until Forget
        bool trigger = false;
    };
    // A trigger and another collider tested together (indices into live_), and whether
    // they touched as the last step ended.
    struct Pair {
        unsigned trig = 0, other = 0;
        bool inside = false;
    };
    Record& RecordOf(Collider& c);
    // Lists this step's live colliders and their pairs anew, keeping what touched.
    void Relist(const std::vector<Collider*>& all);
    // Sets up `m`, a default Motion, as Prepare does; `start`, when given, is ShapeAt(body, before).
    static void PrepareInto(Motion& m, const Body& body, const Pose& before, const Pose& now, const Shape* start);

    std::unordered_map<Collider*, Record> records_;
    unsigned stamp_ = 1;
    // The last step's live colliders, in the world's order, their pairs and their moves.
    // live_ and pairs_ hold while `listed_`: nothing forgotten since and every collider in
    // the same place. A move is kept while what it is made of is the same to the bit.
    std::vector<LiveCollider> live_;
    std::vector<Pair> pairs_;
    std::vector<Motion> motions_;
    bool listed_ = false;
    // Scratch of one step, kept to spare the allocations.
    std::vector<std::pair<Collider*, Collider*>> touched_, entries_;
};

// In the header, so that a shape is built where it is used: one returned through memory and
// read back whole stalls on the fields just written.
inline TriggerSystem::Shape TriggerSystem::ShapeAt(const Body& c, const Pose& p) {
    Shape out{};
    Vec3 center = p.origin + p.rotation * Scale(c.center, p.scale);
    if (c.kind == Kind::Sphere) {
        float k = std::max({std::fabs(p.scale.x), std::fabs(p.scale.y), std::fabs(p.scale.z)});
        out.sphere = true;
        out.s = {center, c.radius * k};
    } else if (c.kind == Kind::Box) {
        Vec3 h = Scale(c.size, p.scale) * 0.5f;
        out.sphere = false;
        out.b = {center, p.rotation, {std::fabs(h.x), std::fabs(h.y), std::fabs(h.z)}};
    }
    return out;
}

}  // namespace tw
