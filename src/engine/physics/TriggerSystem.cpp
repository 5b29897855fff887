#include "engine/physics/TriggerSystem.h"

#include <algorithm>
#include <cmath>

#include "engine/core/World.h"
#include "engine/physics/Overlap.h"
#include "platform/Physics.h"

namespace tw {

namespace {

struct Shape {
    bool sphere;
    WorldSphere s;
    WorldBox b;
};

struct PoseT {
    Vec3 origin;
    Quat rotation;
    Vec3 scale;
};

Shape ShapeAt(const Collider& c, const PoseT& p) {
    Shape out{};
    Vec3 center = p.origin + p.rotation * Scale(c.center, p.scale);
    if (auto* s = dynamic_cast<const SphereCollider*>(&c)) {
        float k = std::max({std::fabs(p.scale.x), std::fabs(p.scale.y), std::fabs(p.scale.z)});
        out.sphere = true;
        out.s = {center, s->radius * k};
    } else if (auto* b = dynamic_cast<const BoxCollider*>(&c)) {
        Vec3 h = Scale(b->size, p.scale) * 0.5f;
        out.sphere = false;
        out.b = {center, p.rotation, {std::fabs(h.x), std::fabs(h.y), std::fabs(h.z)}};
    }
    return out;
}

bool Overlap(const Shape& a, const Shape& b) {
    if (a.sphere && b.sphere) return Overlaps(a.s, b.s);
    if (a.sphere) return Overlaps(a.s, b.b);
    if (b.sphere) return Overlaps(b.s, a.b);
    return Overlaps(a.b, b.b);
}

float MinExtent(const Shape& s) {
    return s.sphere ? s.s.radius : std::min({s.b.half.x, s.b.half.y, s.b.half.z});
}

// How far the collider's center can travel between two poses (arc bound).
float Travel(const Collider& c, const PoseT& a, const PoseT& b) {
    float angle = AngleBetween(a.rotation, b.rotation) * kDegToRad;
    float arm = Length(Scale(c.center, b.scale));
    return Length(b.origin - a.origin) + angle * arm;
}

PoseT Lerp(const PoseT& a, const PoseT& b, float t) {
    return {a.origin + (b.origin - a.origin) * t, Slerp(a.rotation, b.rotation, t), a.scale + (b.scale - a.scale) * t};
}

PoseT PoseOf(const Collider& c) {
    const Transform& t = c.gameObject().transform();
    return {t.position(), t.rotation(), t.lossyScale()};
}

bool Live(const Collider& c) { return c.isActiveAndEnabled(); }

} // namespace

// Clamped as a float before it becomes an int: far-flung objects (arms at 1e9) or a
// non-finite pose must not overflow the conversion.
int TriggerSystem::Substeps(float travel, float step) {
    const float ratio = std::ceil(travel / step);
    if (!(ratio > 1.0f)) return 1;  // also NaN
    if (ratio >= static_cast<float>(kMaxSubsteps)) return kMaxSubsteps;
    return static_cast<int>(ratio);
}

namespace {

} // namespace

void TriggerSystem::Forget(Component& c) {
    auto* col = dynamic_cast<Collider*>(&c);
    if (!col) return;
    previous_.erase(col);
    std::erase_if(touching_, [col](const auto& p) { return p.first == col || p.second == col; });
}

void TriggerSystem::BeginStep(World& world) {
    for (Collider* c : world.colliders()) {
        if (!Live(*c) || previous_.count(c)) continue;
        PoseT p = PoseOf(*c);
        previous_[c] = {p.origin, p.rotation, p.scale};
    }
}

void TriggerSystem::Step(World& world, const std::function<void(Collider&, Collider&)>& onEnter) {
    const auto& all = world.colliders();
    std::vector<Collider*> live;
    live.reserve(all.size());
    for (Collider* c : all)
        if (Live(*c)) live.push_back(c);

    std::unordered_map<Collider*, std::pair<PoseT, PoseT>> poses;  // previous, current
    for (Collider* c : live) {
        PoseT now = PoseOf(*c);
        auto it = previous_.find(c);
        PoseT before = it == previous_.end() ? now : PoseT{it->second.origin, it->second.rotation, it->second.scale};
        poses.emplace(c, std::make_pair(before, now));
    }

    std::vector<std::pair<Collider*, Collider*>> entries;
    std::unordered_set<std::pair<Collider*, Collider*>, PairHash> touchingNow;
    for (Collider* trig : live) {
        if (!trig->isTrigger) continue;
        const auto& [tb, ta] = poses[trig];
        for (Collider* other : live) {
            if (other == trig || other->isTrigger || &other->gameObject() == &trig->gameObject()) continue;
            const auto& [ob, oa] = poses[other];
            Shape endT = ShapeAt(*trig, ta), endO = ShapeAt(*other, oa);
            float step = 0.5f * std::max(1e-4f, std::min(MinExtent(endT), MinExtent(endO)));
            float travel = std::max(Travel(*trig, tb, ta), Travel(*other, ob, oa));
            int n = Substeps(travel, step);
            auto key = std::make_pair(trig, other);
            bool inside = touching_.count(key) > 0;
            for (int k = 1; k <= n; ++k) {
                float t = static_cast<float>(k) / static_cast<float>(n);
                bool now = k == n ? Overlap(endT, endO)
                                  : Overlap(ShapeAt(*trig, Lerp(tb, ta, t)), ShapeAt(*other, Lerp(ob, oa, t)));
                if (now && !inside) entries.push_back(key);
                inside = now;
            }
            if (inside) touchingNow.insert(key);
        }
    }
    touching_ = std::move(touchingNow);
    previous_.clear();
    for (auto& [c, p] : poses) previous_[c] = {p.second.origin, p.second.rotation, p.second.scale};

    for (auto& [trig, other] : entries) {
        // A callback may have removed either collider in the meantime.
        if (std::find(all.begin(), all.end(), trig) == all.end() || std::find(all.begin(), all.end(), other) == all.end())
            continue;
        onEnter(*trig, *other);
    }
}

} // namespace tw
