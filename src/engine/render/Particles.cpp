// Particle simulation. Fixed cost per particle: integrate, age, drop the dead.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>

#include "platform/Charconv.h"
#include "platform/Engine.h"
#include "platform/Render.h"

namespace tw {

MeshShapeKey MeshRenderer::MeshKey() const {
    return {shape,
            arms,
            segments,
            {radius, innerRadius, thickness, tube, bevel, lobeRadius, lobeDistance, neckWidth, holeRadius, size.x,
             size.y, size.z}};
}

bool operator==(const MeshShapeKey& a, const MeshShapeKey& b) {
    return a.shape == b.shape && a.arms == b.arms && a.segments == b.segments &&
           std::memcmp(a.params, b.params, sizeof a.params) == 0;
}

std::size_t MeshShapeKey::Hash() const {
    std::size_t h = std::hash<std::string>{}(shape);
    auto mix = [&h](std::uint32_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(static_cast<std::uint32_t>(arms));
    mix(static_cast<std::uint32_t>(segments));
    for (float p : params) mix(BitCast<std::uint32_t>(p));
    return h;
}

float ParticleSystem::Random01() {
    // xorshift: cheap, and the same seed gives the same effect every time.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return float(state_ & 0xFFFFFF) / float(0x1000000);
}

void ParticleSystem::Start() {
    state_ = seed ? seed * 2654435761u : 0x12345u;
    burstClock_ = 0;
    if (burstCount > 0) Emit(burstCount);
}

void ParticleSystem::Burst(int count) {
    if (state_ == 0) state_ = seed ? seed * 2654435761u : 0x12345u;
    Emit(count);
}

void ParticleSystem::Clear() {
    begin_ = end_ = 0;
    born_.clear();
    stepped_ = 0;
    viewStale_ = true;
}

void ParticleSystem::MakeRoom(size_t count) {
    if (end_ + count + kSlack <= room_) return;
    const size_t live = end_ - begin_;
    if (2 * (live + count + kSlack) <= room_) {
        // The slots the oldest left behind are given back once the living fit twice over.
        for (int k = 0; k < kLanes; ++k) std::copy(Lane(k) + begin_, Lane(k) + end_, Lane(k));
    } else {
        const size_t room = std::max<size_t>(64, 2 * (live + count + kSlack));
        std::vector<float> lanes(room * kLanes);
        for (int k = 0; k < kLanes; ++k) std::copy(Lane(k) + begin_, Lane(k) + end_, lanes.data() + k * room);
        lanes_.swap(lanes);
        room_ = room;
    }
    begin_ = 0;
    end_ = live;
}

void ParticleSystem::Emit(int count) {
    if (count <= 0 || static_cast<int>(particleCount()) >= maxParticles) return;
    viewStale_ = true;
    // As many as the cap leaves room for.
    const size_t emitting = static_cast<size_t>(std::min(count, maxParticles - static_cast<int>(particleCount())));
    MakeRoom(emitting);
    float* const at = lanes_.data() + end_;
    const size_t room = room_;
    end_ += emitting;
    born_.insert(born_.end(), emitting,
                 {startSize, Color{startColor.r, startColor.g, startColor.b, fadeIn > 0 ? 0 : startColor.a}});
    // Only world-space particles need the object's placement.
    const Mat4 world = worldSpace ? transform().localToWorld() : Mat4{};
    for (size_t i = 0; i < emitting; ++i) {
        Vec3 dir{0, 1, 0};
        Vec3 pos{};
        float u = Random01() * 2 * kPi, v = Random01() * 2 - 1;
        Vec3 sphere{std::sqrt(1 - v * v) * std::cos(u), v, std::sqrt(1 - v * v) * std::sin(u)};
        // With divisions, Circle and Line take their evenly spaced points in turn.
        const unsigned slot = divisions > 0 ? emitted_++ % static_cast<unsigned>(divisions) : 0;
        switch (shape) {
        case Shape::Point: dir = sphere; break;
        case Shape::Sphere:
            dir = sphere;
            pos = sphere * (shapeRadius * std::cbrt(Random01()));
            break;
        case Shape::Shell:
            dir = sphere;
            pos = sphere * shapeRadius;
            break;
        case Shape::Circle: {
            if (divisions > 0) u = 2 * kPi * float(slot) / float(divisions);
            Vec3 ring{std::cos(u), 0, std::sin(u)};
            pos = ring * shapeRadius;
            dir = ring;
            break;
        }
        case Shape::Cone: {
            float a = coneAngle * kDegToRad * std::sqrt(Random01());
            dir = {std::sin(a) * std::cos(u), std::cos(a), std::sin(a) * std::sin(u)};
            pos = Vec3{std::cos(u), 0, std::sin(u)} * (shapeRadius * Random01());
            break;
        }
        case Shape::Line: {
            float x = divisions > 1 ? float(slot) / float(divisions - 1) * 2 - 1 : divisions == 1 ? 0 : v;
            pos = {x * shapeRadius, 0, 0};
            dir = {0, 1, 0};
            break;
        }
        }
        const float sp = speed * (1 + speedJitter * (Random01() * 2 - 1));
        Vec3 velocity = dir * sp;
        if (worldSpace) {
            pos = world.TransformPoint(pos);
            velocity = world.TransformVector(velocity);
        }
        // The draws in this order: lifetime, rotation, spin, variant.
        const float life = std::max(0.05f, lifetime * (1 + lifetimeJitter * (Random01() * 2 - 1)));
        const float rotation = startRotation + (randomRotation ? Random01() * 360 : 0);
        const float turning = spin * (Random01() * 2 - 1);
        const float variant = Random01();
        // Straight into the arrays: a Particle put together on the stack and read back
        // whole stalls on every field written alone.
        at[kPx * room + i] = pos.x;
        at[kPy * room + i] = pos.y;
        at[kPz * room + i] = pos.z;
        at[kVx * room + i] = velocity.x;
        at[kVy * room + i] = velocity.y;
        at[kVz * room + i] = velocity.z;
        at[kAge * room + i] = 0;
        at[kLifetime * room + i] = life;
        at[kRotation * room + i] = rotation;
        at[kSpin * room + i] = turning;
        at[kVariant * room + i] = variant;
        at[kFlicker * room + i] = 1;
    }
}

void ParticleSystem::Update() { Simulate(engine().time().deltaTime); }

namespace {

// Each particle's motion for one step, one flat loop over the fields: the compiler makes it
// a vector loop, and every particle comes out as the sums `(v + fall) * keep` and `p + v * dt`.
void Move(size_t n, float dt, Vec3 fall, float keep, float* __restrict px, float* __restrict py, float* __restrict pz,
          float* __restrict vx, float* __restrict vy, float* __restrict vz, float* __restrict age,
          float* __restrict rotation, const float* __restrict spin) {
    for (size_t i = 0; i < n; ++i) {
        age[i] += dt;
        vx[i] = (vx[i] + fall.x) * keep;
        vy[i] = (vy[i] + fall.y) * keep;
        vz[i] = (vz[i] + fall.z) * keep;
        px[i] += vx[i] * dt;
        py[i] += vy[i] * dt;
        pz[i] += vz[i] * dt;
        rotation[i] += spin[i] * dt;
    }
}

// Turns (x, z) about the Y axis by the angle whose cosine and sine are c and s.
void Turn(size_t n, float c, float s, float* __restrict x, float* __restrict z) {
    for (size_t i = 0; i < n; ++i) {
        const float a = x[i], b = z[i];
        x[i] = a * c - b * s;
        z[i] = a * s + b * c;
    }
}

// Marks with 1 each particle past its lifetime, or farther than sqrt(bound2) from the centre;
// returns how many there are.
size_t MarkDead(size_t n, const float* __restrict age, const float* __restrict lifetime, std::int32_t* __restrict mark) {
    std::int32_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        mark[i] = age[i] >= lifetime[i];
        count += mark[i];
    }
    return static_cast<size_t>(count);
}
size_t MarkDead(size_t n, const float* __restrict age, const float* __restrict lifetime, const float* __restrict px,
                const float* __restrict py, const float* __restrict pz, Vec3 centre, float bound2,
                std::int32_t* __restrict mark) {
    std::int32_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const float dx = px[i] - centre.x, dy = py[i] - centre.y, dz = pz[i] - centre.z;
        mark[i] = (age[i] >= lifetime[i]) | (dx * dx + dy * dy + dz * dz > bound2);
        count += mark[i];
    }
    return static_cast<size_t>(count);
}

}  // namespace

void ParticleSystem::Simulate(float dt) {
    if (rate > 0 && loop) {
        // No frame emits more than the cap holds: a huge rate (or a long frame) must not
        // overflow the count, and the rest of the debt could never be used anyway.
        const float cap = static_cast<float>(std::max(0, maxParticles));
        emitDebt_ = std::min(emitDebt_ + rate * dt, cap);
        int n = emitDebt_ >= 1 ? static_cast<int>(emitDebt_) : 0;
        emitDebt_ -= float(n);
        if (n > 0) Emit(n);
    }
    if (burstInterval > 0 && burstCount > 0 && loop) {
        // At most one burst a step: a long frame does not pile up waves on one spot.
        burstClock_ += dt;
        if (burstClock_ >= burstInterval) {
            burstClock_ = std::fmod(burstClock_, burstInterval);
            Emit(burstCount);
        }
    }
    // Every particle steps now, those just born too: the looks are this step's from here on.
    // Field by field: a whole new Looks built on the stack and copied costs a stall on every call.
    looks_.size0 = startSize;
    looks_.size1 = endSize;
    looks_.fade = fadeIn;
    looks_.c0 = startColor;
    looks_.c1 = endColor;
    looks_.flicker = flicker > 0;
    born_.clear();
    viewStale_ = true;
    const size_t n = particleCount();
    stepped_ = n;
    if (n == 0) return;

    float* f[kLanes];
    for (int k = 0; k < kLanes; ++k) f[k] = Lane(k) + begin_;
    // The motion runs on whole groups of four: the slack past the last particle takes the
    // rest, and a small system does not pay for the odd ones out on every step.
    const size_t whole = (n + kSlack) & ~kSlack;
    Move(whole, dt, gravity * dt, std::max(0.0f, 1 - drag * dt), f[kPx], f[kPy], f[kPz], f[kVx], f[kVy], f[kVz],
         f[kAge], f[kRotation], f[kSpin]);
    // The orbit turns positions and velocities about the local Y axis: one sine and cosine a step.
    if (orbitSpeed != 0 && !worldSpace) {
        const float c = std::cos(orbitSpeed * kDegToRad * dt), s = std::sin(orbitSpeed * kDegToRad * dt);
        Turn(whole, c, s, f[kPx], f[kPz]);
        Turn(whole, c, s, f[kVx], f[kVz]);
    }
    // The flicker is drawn for every particle in turn, the dying too.
    if (looks_.flicker) {
        const float dim = std::clamp(flicker, 0.0f, 1.0f);
        for (size_t i = 0; i < n; ++i) f[kFlicker][i] = 1 - dim * Random01();
    }
    // The dead go: past their lifetime, or out of bounds. A flat pass marks and counts them,
    // and only a step that lost some looks for where, no further than the last of them.
    // The scratch arrays only ever grow.
    if (marks_.size() < n) marks_.resize(n);
    const Vec3 centre = boundRadius > 0 && worldSpace ? transform().localToWorld().TransformPoint({}) : Vec3{};
    const size_t dying = boundRadius > 0 ? MarkDead(n, f[kAge], f[kLifetime], f[kPx], f[kPy], f[kPz], centre,
                                                    boundRadius * boundRadius, marks_.data())
                                         : MarkDead(n, f[kAge], f[kLifetime], marks_.data());
    if (dying == 0) return;
    if (dead_.size() < dying + 1) dead_.resize(dying + 1);
    size_t* const dead = dead_.data();
    for (size_t i = 0, found = 0; found < dying; ++i) {
        dead[found] = i;
        found += static_cast<size_t>(marks_[i]);
    }
    // The living close up, keeping their order. The dead are mostly the oldest, near the
    // front, so usually the few living in front of the last of them move back and the
    // arrays start further on; otherwise those behind the first move forward.
    const size_t first = dead[0], last = dead[dying - 1];
    auto shift = [&f](size_t from, size_t to) {
        for (int k = 0; k < kLanes; ++k) f[k][to] = f[k][from];
    };
    if (last + 1 - dying < n - first - dying) {
        size_t to = last;
        for (size_t d = dying; d-- > 0;) {
            const size_t low = d > 0 ? dead[d - 1] + 1 : 0;
            for (size_t from = dead[d]; from-- > low; --to) shift(from, to);
        }
        begin_ += dying;
    } else {
        size_t to = first;
        dead[dying] = n;  // the end of the last run
        for (size_t d = 0; d < dying; ++d)
            for (size_t from = dead[d] + 1; from < dead[d + 1]; ++from, ++to) shift(from, to);
        end_ = begin_ + to;
    }
    stepped_ = particleCount();
}

void ParticleSystem::AssembleView() const {
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    const Looks& k = looks_;
    const size_t n = particleCount();
    view_.resize(n);
    const float* f[kLanes];
    for (int i = 0; i < kLanes; ++i) f[i] = Lane(i) + begin_;
    for (size_t i = 0; i < n; ++i) {
        Particle& p = view_[i];
        p.position = {f[kPx][i], f[kPy][i], f[kPz][i]};
        p.velocity = {f[kVx][i], f[kVy][i], f[kVz][i]};
        p.age = f[kAge][i];
        p.lifetime = f[kLifetime][i];
        p.rotation = f[kRotation][i];
        p.spin = f[kSpin][i];
        p.variant = f[kVariant][i];
        if (i >= stepped_) {
            std::tie(p.size, p.color) = born_[i - stepped_];
            continue;
        }
        float t = std::min(1.0f, p.age / p.lifetime);
        p.size = lerp(k.size0, k.size1, t);
        Color col{lerp(k.c0.r, k.c1.r, t), lerp(k.c0.g, k.c1.g, t), lerp(k.c0.b, k.c1.b, t), lerp(k.c0.a, k.c1.a, t)};
        if (k.fade > 0 && t < k.fade) col.a *= t / k.fade;
        if (k.flicker) col.a *= f[kFlicker][i];
        p.color = col;
    }
    viewStale_ = false;
}

}  // namespace tw
