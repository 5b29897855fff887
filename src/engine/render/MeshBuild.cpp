#include "engine/render/MeshBuild.h"

#include <algorithm>
#include <cmath>

#include "engine/mesh/MeshGen.h"

namespace tw {

namespace {
constexpr std::string_view kShapes[] = {"disc", "ring", "torus", "bearing", "lobe", "spinner", "box", "sphere"};
}

bool IsKnownMeshShape(std::string_view shape) {
    return std::find(std::begin(kShapes), std::end(kShapes), shape) != std::end(kShapes);
}

MeshData BuildMesh(const MeshRenderer& m) {
    using namespace meshgen;
    const std::string& s = m.shape;
    if (s == "disc") return Disc({m.radius, m.thickness, m.bevel, m.segments});
    if (s == "ring") {
        RingParams p;
        p.innerRadius = m.innerRadius;
        p.outerRadius = m.radius;
        p.height = m.thickness;
        p.bevel = m.bevel;
        p.segments = m.segments;
        return Ring(p);
    }
    if (s == "torus") {
        TorusParams p;
        p.majorRadius = m.radius;
        p.minorRadius = m.tube;
        p.segments = m.segments;
        return Torus(p);
    }
    if (s == "bearing") {
        BearingParams p;
        p.radius = m.radius;
        p.height = m.thickness;
        p.chamfer = m.bevel;
        p.capRadius = m.radius * 0.66f;
        p.segments = m.segments;
        return Bearing(p);
    }
    LobeParams lobe;
    lobe.distance = m.lobeDistance;
    lobe.radius = m.lobeRadius;
    lobe.neckWidth = m.neckWidth;
    lobe.thickness = m.thickness;
    lobe.bevel = m.bevel;
    lobe.holeRadius = m.holeRadius;
    lobe.segments = m.segments;
    if (s == "lobe") return Lobe(lobe);
    if (s == "spinner") {
        DiscParams hub;
        hub.radius = m.radius;
        hub.thickness = m.thickness;
        hub.bevel = m.bevel;
        hub.segments = m.segments;
        return SpinnerBody(m.arms, lobe, hub);
    }
    RoundedBoxParams box;
    if (s == "box") {
        box.size = m.size;
        box.radius = m.bevel;
        return RoundedBox(box);
    }
    // A sphere is a box rounded all the way.
    box.size = {2 * m.radius, 2 * m.radius, 2 * m.radius};
    box.radius = m.radius;
    box.segments = std::max(4, m.segments / 4);
    return RoundedBox(box);
}

bool IsRoundAboutY(const MeshRenderer& m) {
    const std::string& s = m.shape;
    return s == "disc" || s == "ring" || s == "torus" || s == "bearing" || s == "sphere";
}

float SymmetryDegrees(const MeshRenderer& m) {
    if (m.shape == "spinner") return 360.0f / static_cast<float>(std::clamp(m.arms, 1, 24));
    return 360;
}

SpinBlur SpinBlurFor(float degreesPerSecond, float symmetryDegrees) {
    using namespace spinblur;
    SpinBlur b;
    float speed = std::fabs(degreesPerSecond);
    if (!(speed > kBlurStart) || !std::isfinite(speed)) return b;  // NaN and still alike
    float gap = std::clamp(symmetryDegrees, 1.0f, 360.0f) * kMaxGapShare;
    // From nothing at kBlurStart, so the trail fades in instead of popping.
    b.arcDegrees = std::min((speed - kBlurStart) * kExposure, gap);
    return b;
}

bool CanSmear(const MeshRenderer& m) { return m.shape == "spinner" || m.shape == "lobe"; }

namespace {

// Signed distance from p to the convex hull of a circle of radius ra at the origin and
// one of radius rb at (0, h): the outline of an arm from its neck to its lobe.
float UnevenCapsule(float px, float py, float ra, float rb, float h) {
    px = std::fabs(px);
    float b = (ra - rb) / h;
    float a = std::sqrt(std::max(0.0f, 1.0f - b * b));
    float k = -b * px + a * py;
    if (k < 0) return std::hypot(px, py) - ra;
    if (k > a * h) return std::hypot(px, py - h) - rb;
    return a * px + b * py - ra;
}

}  // namespace

SmearProfile SmearProfileOf(const MeshRenderer& m) {
    using namespace spinblur;
    // The same sizes as the mesh is built with (at least a centimetre, the neck no wider
    // than the lobe).
    const bool spinner = m.shape == "spinner";
    const int arms = spinner ? std::clamp(m.arms, 1, 24) : 1;
    const float half = 3.14159265f / static_cast<float>(arms);  // half the turn between two arms
    const float lobe = std::max(0.01f, m.lobeRadius), distance = std::max(0.01f, m.lobeDistance);
    const float neck = std::min(std::max(0.01f, m.neckWidth), 2 * lobe) * 0.5f;
    const float hub = spinner ? std::max(0.01f, m.radius) : 0.0f;
    SmearProfile p;
    p.outer = std::max(distance + lobe, hub);
    p.inner = std::min(hub, p.outer);
    auto inside = [&](float r, float angle) {
        float x = r * std::cos(angle), z = r * std::sin(angle);
        if (std::fabs(lobe - neck) >= distance) return std::hypot(x - distance, z) <= lobe || std::hypot(x, z) <= neck;
        return UnevenCapsule(z, x, neck, lobe, distance) <= 0;
    };
    for (int i = 0; i < kProfileSamples; ++i) {
        float r = p.inner + (p.outer - p.inner) * static_cast<float>(i) / static_cast<float>(kProfileSamples - 1);
        float w = 0;
        if (r <= hub || inside(r, half)) {
            w = half;
        } else if (inside(r, 0)) {
            // The arm's outline is convex around its axis: one crossing between 0 and half.
            float lo = 0, hi = half;
            for (int k = 0; k < 20; ++k) (inside(r, 0.5f * (lo + hi)) ? lo : hi) = 0.5f * (lo + hi);
            w = lo;
        }
        p.halfWidth[i] = w;
    }
    return p;
}

void SpinTracker::Track(const std::vector<MeshRenderer*>& meshes, float dt) {
    ++round_;
    for (MeshRenderer* m : meshes) {
        if (!m) continue;
        Quat now = m->transform().rotation();
        auto [it, fresh] = entries_.try_emplace(m);
        Entry& e = it->second;
        if (fresh || e.mesh.get() != m || e.seen + 1 != round_) {
            // New, or another mesh at a freed one's address, or back after a gap: start over.
            e = Entry{};
            e.mesh = Ref<MeshRenderer>(m);
            e.last = now;
            e.seen = round_;
            continue;
        }
        e.seen = round_;
        // The turn since the last frame, in world space, the short way round.
        Quat d = now * e.last.Conjugate();
        if (d.w < 0) d = {-d.x, -d.y, -d.z, -d.w};
        e.last = now;
        float s = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        Vec3 turn{};
        if (s > 1e-7f) {
            float degrees = 2.0f * std::atan2(s, d.w) * kRadToDeg;
            turn = Vec3{d.x, d.y, d.z} * (degrees / s);
        }
        if (!(dt > 0) || !std::isfinite(dt)) continue;
        e.samples.push_back({turn, dt});
        float total = 0;
        Vec3 sum{};
        std::size_t keep = 0;
        for (std::size_t i = e.samples.size(); i-- > 0;) {
            if (total >= kWindow) break;
            total += e.samples[i].dt;
            sum = sum + e.samples[i].turn;
            ++keep;
        }
        e.samples.erase(e.samples.begin(), e.samples.end() - static_cast<std::ptrdiff_t>(keep));
        e.velocity = sum * (1.0f / total);
    }
    std::erase_if(entries_, [&](const auto& kv) { return kv.second.seen != round_; });
}

Vec3 SpinTracker::AngularVelocity(const MeshRenderer& m) const {
    auto it = entries_.find(&m);
    if (it == entries_.end() || it->second.mesh.get() != &m) return {};
    return it->second.velocity;
}

}  // namespace tw
