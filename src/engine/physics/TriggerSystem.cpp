#include "engine/physics/TriggerSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/World.h"
#include "platform/Physics.h"

namespace tw {

namespace {

using Shape = TriggerSystem::Shape;
using Pose = TriggerSystem::Pose;
using Body = TriggerSystem::Body;
using Kind = TriggerSystem::Kind;

bool Overlap(const Shape& a, const Shape& b) {
    if (a.sphere && b.sphere) return Overlaps(a.s, b.s);
    if (a.sphere) return Overlaps(a.s, b.b);
    if (b.sphere) return Overlaps(b.s, a.b);
    return Overlaps(a.b, b.b);
}

Vec3 CenterOf(const Shape& s) { return s.sphere ? s.s.center : s.b.center; }

float MinExtent(const Shape& s) { return s.sphere ? s.s.radius : std::min({s.b.half.x, s.b.half.y, s.b.half.z}); }

Kind KindOf(const Collider& c) {
    if (ComponentCast<SphereCollider>(&c)) return Kind::Sphere;
    if (ComponentCast<BoxCollider>(&c)) return Kind::Box;
    return Kind::None;
}

Body BodyOf(const Collider& c, Kind kind) {
    Body b;
    b.kind = kind;
    b.center = c.center;
    if (kind == Kind::Sphere) b.radius = static_cast<const SphereCollider&>(c).radius;
    if (kind == Kind::Box) b.size = static_cast<const BoxCollider&>(c).size;
    return b;
}

Pose PoseOf(const Collider& c) {
    const Transform& t = c.gameObject().transform();
    return {t.position(), t.rotation(), t.lossyScale()};
}

bool Live(const Collider& c) { return c.isActiveAndEnabled(); }

bool Same(const Pose& a, const Pose& b) {
    return a.origin == b.origin && a.scale == b.scale && a.rotation.x == b.rotation.x && a.rotation.y == b.rotation.y &&
           a.rotation.z == b.rotation.z && a.rotation.w == b.rotation.w;
}

// The same to the bit, so a move made of them again would come out the same to the bit
// (== would take -0 for 0, and never a NaN for itself).
bool SameBits(const Pose& a, const Pose& b) {
    static_assert(sizeof(Pose) == 10 * sizeof(float));
    return std::memcmp(&a, &b, sizeof(Pose)) == 0;
}
bool SameBits(const Body& a, const Body& b) {
    static_assert(sizeof(Vec3) == 3 * sizeof(float));
    return a.kind == b.kind && std::memcmp(&a.center, &b.center, sizeof(Vec3)) == 0 &&
           std::memcmp(&a.radius, &b.radius, sizeof(float)) == 0 && std::memcmp(&a.size, &b.size, sizeof(Vec3)) == 0;
}

float Abs(float v) { return std::fabs(v); }
Vec3 Abs(Vec3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }
Vec3 Max(Vec3 a, Vec3 b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }
float NormError(Quat q) { return Abs(1.0f - (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w)); }

// The margin that covers float rounding in the samples and in these bounds, relative
// to the size of the numbers involved: a thousand times the rounding of a float.
constexpr float kRelativeMargin = 1e-4f;
constexpr float kAbsoluteMargin = 1e-6f;
// Quaternions further from unit length than this are not bounded at all.
constexpr float kMaxNormError = 1e-3f;

// The bounds are solved in double precision, so their own rounding is far below the margin.
struct D3 {
    double x = 0, y = 0, z = 0;
};
D3 ToD(Vec3 v) { return {v.x, v.y, v.z}; }
D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double DotD(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// v turned by the inverse of the unit quaternion q.
D3 Unturn(Quat q, D3 v) {
    const double x = -q.x, y = -q.y, z = -q.z, w = q.w;
    const D3 t{2 * (y * v.z - z * v.y), 2 * (z * v.x - x * v.z), 2 * (x * v.y - y * v.x)};
    return {v.x + w * t.x + (y * t.z - z * t.y), v.y + w * t.y + (z * t.x - x * t.z),
            v.z + w * t.z + (x * t.y - y * t.x)};
}

// The part [t0, t1] of the step in which a point p + d t lies in the box of half sizes h.
bool Slab(D3 p, D3 d, D3 h, double& t0, double& t1) {
    const double ps[3] = {p.x, p.y, p.z}, ds[3] = {d.x, d.y, d.z}, hs[3] = {h.x, h.y, h.z};
    for (int i = 0; i < 3; ++i) {
        if (ds[i] == 0) {
            if (std::fabs(ps[i]) > hs[i]) return false;
            continue;
        }
        double a = (-hs[i] - ps[i]) / ds[i], b = (hs[i] - ps[i]) / ds[i];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    return t0 <= t1;
}

// A box that stays put, in its own frame.
struct Frame {
    Quat turn;
    D3 center, half;
    D3 Local(Vec3 v) const { return Unturn(turn, Sub(ToD(v), center)); }
};
Frame FrameOf(const TriggerSystem::Motion& box) {
    return {box.still.b.rotation, ToD(box.still.b.center), ToD(box.still.b.half)};
}

}  // namespace

// The part of the step outside which no sample of the pair can touch, or false when
// there is none: each collider's samples stay within its `reach` of the line between
// its end centres, or inside its grown box when it does not move.
bool TriggerSystem::Window(const Motion& trig, const Motion& other, double& t0, double& t1) {
    t0 = 0;
    t1 = 1;
    if (trig.stillBox && other.stillBox) return Overlap(trig.still, other.still);
    if (trig.stillBox || other.stillBox) {
        const Motion& box = trig.stillBox ? trig : other;
        const Motion& mover = trig.stillBox ? other : trig;
        const Frame f = FrameOf(box);
        const D3 grown{f.half.x + mover.reach, f.half.y + mover.reach, f.half.z + mover.reach};
        return Slab(f.Local(mover.from), Unturn(f.turn, Sub(ToD(mover.to), ToD(mover.from))), grown, t0, t1);
    }
    // Two spheres around two lines: |a + b t| <= r.
    const D3 a = Sub(ToD(other.from), ToD(trig.from));
    const D3 b = Sub(Sub(ToD(other.to), ToD(other.from)), Sub(ToD(trig.to), ToD(trig.from)));
    const double r = double(trig.reach) + double(other.reach);
    const double bb = DotD(b, b), ab = DotD(a, b), c = DotD(a, a) - r * r;
    if (bb == 0) return c <= 0;
    const double disc = ab * ab - bb * c;
    if (disc < 0) return false;
    const double root = std::sqrt(disc);
    t0 = std::max(0.0, (-ab - root) / bb);
    t1 = std::min(1.0, (-ab + root) / bb);
    return t0 <= t1;
}

TriggerSystem::Motion TriggerSystem::Prepare(const Body& body, const Pose& before, const Pose& now) {
    Motion m;
    PrepareInto(m, body, before, now, nullptr);
    return m;
}

void TriggerSystem::PrepareInto(Motion& m, const Body& body, const Pose& before, const Pose& now, const Shape* start) {
    // Every field is set here, whatever `m` held: zeroing the whole move first costs a
    // string store of 300-odd bytes a collider a step. `turn` is worked out at the first
    // TurnAt, since `turnReady` is false.
    m.turnReady = false;
    m.bounded = false;
    m.stillBox = false;
    m.still = {};
    m.box = {};
    m.from = {};
    m.to = {};
    m.reach = 0;
    m.slack = 0;
    m.body = body;
    m.before = before;
    m.now = now;
    m.end = ShapeAt(body, now);
    m.minExtent = MinExtent(m.end);
    const float angle = AngleBetween(before.rotation, now.rotation) * kDegToRad;
    const float arm = Length(Scale(body.center, now.scale));
    m.travel = Length(now.origin - before.origin) + angle * arm;

    if (body.kind == Kind::None) {
        // Such a collider is an empty box at the world's origin, wherever its object is.
        m.bounded = true;
        m.reach = kAbsoluteMargin;
        return;
    }
    // Every sample's scale lies between the two ends', so no component grows past these.
    const Vec3 big = Max(Abs(before.scale), Abs(now.scale));
    const float offset = Length(Scale(body.center, big));
    const float extent = body.kind == Kind::Sphere ? Abs(body.radius) * std::max({big.x, big.y, big.z})
                                                   : 0.5f * Length(Scale(body.size, big));
    const float normError = std::max(NormError(before.rotation), NormError(now.rotation));
    const bool still = Same(before, now);
    m.from = CenterOf(still ? m.end : start ? *start : ShapeAt(body, before));  // the same sums either way
    m.to = CenterOf(m.end);

    // How far a sample's centre can be from the straight line between the end centres. The
    // origin moves on that line; the offset turns about one axis at an even rate, a circle
    // of radius at most |offset| whose points stay within (1 - cos h) + (h - sin h) of the
    // chord for half-angle h. A normalised lerp (small turns) moves unevenly along the same
    // arc, within twice the arc's length; a changing scale bends it any way within the offset.
    float bend = 0;
    const float h = 0.5f * angle;
    if (offset == 0) bend = 0;
    else if (!(before.scale == now.scale)) bend = 2.0f * offset;
    else if (std::fabs(before.rotation.x * now.rotation.x + before.rotation.y * now.rotation.y +
                       before.rotation.z * now.rotation.z + before.rotation.w * now.rotation.w) > 0.9995f)  // as Slerp lerps
        bend = offset * std::min(2.0f, 4.0f * h);
    else bend = offset * ((1.0f - std::cos(h)) + (h - std::sin(h)));
    const float fromLength = Length(m.from), toLength = Length(m.to);
    const float magnitude = std::max(fromLength, toLength) + offset + extent;
    const float margin = kRelativeMargin * magnitude + kAbsoluteMargin + 4.0f * normError * (offset + extent);
    m.reach = extent + bend + margin;
    m.slack = bend + margin;

    bool finite = std::isfinite(m.reach) && std::isfinite(fromLength) && std::isfinite(toLength);
    if (body.kind == Kind::Box && still) {
        // Its samples are its end box but for rounding: the origin and the scale are exact,
        // the turn is the rotation normalised.
        m.stillBox = true;
        m.still = ShapeAt(body, {now.origin, now.rotation.Normalized(), now.scale});
        m.box = m.still.b.half;
        m.still.b.half = m.still.b.half + Vec3{margin, margin, margin};
        finite = finite && std::isfinite(Length(m.still.b.center)) && std::isfinite(Length(m.still.b.half));
    }
    m.bounded = normError <= kMaxNormError && finite;
}

// Clamped as a float before it becomes an int: far-flung objects (arms at 1e9) or a
// non-finite pose must not overflow the conversion.
int TriggerSystem::Substeps(float travel, float step) {
    const float ratio = std::ceil(travel / step);
    if (!(ratio > 1.0f)) return 1;  // also NaN
    if (ratio >= static_cast<float>(kMaxSubsteps)) return kMaxSubsteps;
    return static_cast<int>(ratio);
}

int TriggerSystem::Sweep(const Motion& trig, const Motion& other, bool& inside) {
    const float step = 0.5f * std::max(1e-4f, std::min(trig.minExtent, other.minExtent));
    const float travel = std::max(trig.travel, other.travel);
    const int n = Substeps(travel, step);
    // The samples that may touch: those in the window, and one more each side for the
    // rounding of t. The others are apart.
    int first = 1, last = n - 1;
    const bool bounded = trig.bounded && other.bounded;
    if (bounded) {
        double t0, t1;
        if (!Window(trig, other, t0, t1)) {
            first = n;
        } else {
            first = std::max(1, static_cast<int>(std::floor(t0 * n)) - 1);
            last = std::min(n - 1, static_cast<int>(std::ceil(t1 * n)) + 1);
        }
    }
    // A sphere of steady size passing a box that stays put (the spinner's arms and its
    // trigger): a sample well inside or well outside the sphere's reach of the box needs
    // no test; only those within the margins of touching are worked out in full.
    const bool sphereByBox = bounded && first <= last && trig.stillBox && other.body.kind == Kind::Sphere &&
                             other.end.sphere && other.end.s.radius > 0 && other.before.scale == other.now.scale;
    Frame f{};
    D3 from, along;
    double radius = 0, unsure = 0;
    if (sphereByBox) {
        f = FrameOf(trig);
        f.half = ToD(trig.box);
        from = f.Local(other.from);
        along = Unturn(f.turn, Sub(ToD(other.to), ToD(other.from)));
        radius = other.end.s.radius;
        unsure = double(other.slack) + double(trig.slack);
    }
    int entries = 0;
    // Samples 1 to n - 1 outside [first, last] are apart: past one of them the pair is not inside.
    if (first > last) {
        if (n > 1) inside = false;
    } else {
        if (first > 1) inside = false;
        for (int k = first; k <= last; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(n);
            bool now;
            int known = -1;
            if (sphereByBox) {
                const D3 p{from.x + along.x * t, from.y + along.y * t, from.z + along.z * t};
                const D3 off{p.x - std::clamp(p.x, -f.half.x, f.half.x), p.y - std::clamp(p.y, -f.half.y, f.half.y),
                             p.z - std::clamp(p.z, -f.half.z, f.half.z)};
                const double d = std::sqrt(DotD(off, off));
                if (d > radius + unsure) known = 0;
                else if (d < radius - unsure) known = 1;
            }
            if (known >= 0) {
                now = known == 1;
            } else {
                auto at = [t](const Motion& m) {
                    return ShapeAt(m.body, {m.before.origin + (m.now.origin - m.before.origin) * t, m.TurnAt(t),
                                            m.before.scale + (m.now.scale - m.before.scale) * t});
                };
                now = Overlap(at(trig), at(other));
            }
            if (now && !inside) ++entries;
            inside = now;
        }
        if (last < n - 1) inside = false;
    }
    // The last sample is the end of the step.
    const bool now = Overlap(trig.end, other.end);
    if (now && !inside) ++entries;
    inside = now;
    return entries;
}

TriggerSystem::Record& TriggerSystem::RecordOf(Collider& c) {
    auto [it, added] = records_.try_emplace(&c);
    if (added) it->second.kind = KindOf(c);
    return it->second;
}

void TriggerSystem::Forget(Component& c) {
    auto* col = ComponentCast<Collider>(&c);
    if (!col) return;
    records_.erase(col);
    for (Pair& p : pairs_)
        if (live_[p.trig].collider == col || live_[p.other].collider == col) p.inside = false;
    // Its record is gone, and another collider may come to live where it did.
    listed_ = false;
}

void TriggerSystem::BeginStep(World& world) {
    size_t known = 0;
    for (Collider* c : world.colliders()) {
        if (!Live(*c)) continue;
        // Those live in the last step, in the same order, have this step's start already.
        if (listed_ && known < live_.size() && live_[known].collider == c) {
            ++known;
            continue;
        }
        Record& r = RecordOf(*c);
        if (r.stamp == stamp_) continue;
        r.previous = PoseOf(*c);
        r.stamp = stamp_;
    }
}

void TriggerSystem::Relist(const std::vector<Collider*>& all) {
    touched_.clear();
    for (const Pair& p : pairs_)
        if (p.inside) touched_.emplace_back(live_[p.trig].collider, live_[p.other].collider);
    std::sort(touched_.begin(), touched_.end());

    live_.clear();
    for (Collider* c : all)
        if (Live(*c)) live_.push_back({c, &RecordOf(*c), c->isTrigger});
    // Every trigger with every non-trigger of another object. A pair that was not tested
    // in the last step starts apart.
    pairs_.clear();
    for (size_t i = 0; i < live_.size(); ++i) {
        Collider* trig = live_[i].collider;
        if (!trig->isTrigger) continue;
        for (size_t j = 0; j < live_.size(); ++j) {
            Collider* other = live_[j].collider;
            if (other == trig || other->isTrigger || &other->gameObject() == &trig->gameObject()) continue;
            const bool inside = std::binary_search(touched_.begin(), touched_.end(), std::make_pair(trig, other));
            pairs_.push_back({static_cast<unsigned>(i), static_cast<unsigned>(j), inside});
        }
    }
    listed_ = true;
}

void TriggerSystem::Step(World& world, const std::function<void(Collider&, Collider&)>& onEnter) {
    const auto& all = world.colliders();
    // The pairs stand while the live colliders are the last step's, in the same order, and
    // each is as much a trigger as it was.
    bool same = listed_;
    size_t count = 0;
    for (Collider* c : all) {
        if (!same) break;
        if (!Live(*c)) continue;
        same = count < live_.size() && live_[count].collider == c && live_[count].trigger == c->isTrigger;
        ++count;
    }
    if (!same || count != live_.size()) Relist(all);

    // A move made of the same body and poses as the one in its place is that one again; one
    // that starts where that one ended starts with that one's end shape.
    const size_t kept = std::min(motions_.size(), live_.size());
    motions_.resize(live_.size());
    for (size_t i = 0; i < live_.size(); ++i) {
        Collider& c = *live_[i].collider;
        const Record& r = *live_[i].record;
        const Pose now = PoseOf(c);
        const Body body = BodyOf(c, r.kind);
        const Pose& before = r.stamp == stamp_ ? r.previous : now;
        Motion& m = motions_[i];
        const bool sameBody = i < kept && SameBits(body, m.body);
        if (sameBody && SameBits(before, m.before) && SameBits(now, m.now)) continue;
        // PrepareInto sets every field, so the move is made again where it lies.
        const Shape start = m.end;
        PrepareInto(m, body, before, now, sameBody && SameBits(before, m.now) ? &start : nullptr);
    }

    entries_.clear();
    for (Pair& p : pairs_)
        for (int e = Sweep(motions_[p.trig], motions_[p.other], p.inside); e > 0; --e)
            entries_.emplace_back(live_[p.trig].collider, live_[p.other].collider);
    // Only what is live now has a previous pose next step.
    ++stamp_;
    for (size_t i = 0; i < live_.size(); ++i) {
        Record& r = *live_[i].record;
        r.previous = motions_[i].now;
        r.stamp = stamp_;
    }

    for (auto& [trig, other] : entries_) {
        // A callback may have removed either collider in the meantime.
        if (std::find(all.begin(), all.end(), trig) == all.end() || std::find(all.begin(), all.end(), other) == all.end())
            continue;
        onEnter(*trig, *other);
    }
}

}  // namespace tw
