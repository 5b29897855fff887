// Particle simulation. Fixed cost per particle: integrate, age, drop the dead.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/Engine.h"
#include "platform/Render.h"

namespace tw {

MeshShapeKey MeshRenderer::MeshKey() const {
    return {shape, arms, segments,
            {radius, innerRadius, thickness, tube, bevel, lobeRadius, lobeDistance, neckWidth, holeRadius, size.x, size.y, size.z}};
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
    for (float p : params) mix(std::bit_cast<std::uint32_t>(p));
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

void ParticleSystem::Emit(int count) {
    if (count <= 0 || static_cast<int>(particles_.size()) >= maxParticles) return;
    // Only world-space particles need the object's placement.
    const Mat4 world = worldSpace ? transform().localToWorld() : Mat4{};
    for (int i = 0; i < count && static_cast<int>(particles_.size()) < maxParticles; ++i) {
        Particle p;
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
        float sp = speed * (1 + speedJitter * (Random01() * 2 - 1));
        p.position = pos;
        p.velocity = dir * sp;
        if (worldSpace) {
            p.position = world.TransformPoint(pos);
            p.velocity = world.TransformVector(p.velocity);
        }
        p.lifetime = std::max(0.05f, lifetime * (1 + lifetimeJitter * (Random01() * 2 - 1)));
        p.size = startSize;
        p.rotation = startRotation + (randomRotation ? Random01() * 360 : 0);
        p.spin = spin * (Random01() * 2 - 1);
        p.color = startColor;
        p.color.a = fadeIn > 0 ? 0 : startColor.a;
        p.variant = Random01();
        particles_.push_back(p);
    }
}

void ParticleSystem::Update() { Simulate(engine().time().deltaTime); }

void ParticleSystem::Simulate(float dt) {
    if (rate > 0 && loop) {
        // No frame emits more than the cap holds: a huge rate (or a long frame) must not
        // overflow the count, and the rest of the debt could never be used anyway.
        const float cap = static_cast<float>(std::max(0, maxParticles));
        emitDebt_ = std::min(emitDebt_ + rate * dt, cap);
        int n = emitDebt_ >= 1 ? static_cast<int>(emitDebt_) : 0;
        emitDebt_ -= float(n);
        Emit(n);
    }
    if (burstInterval > 0 && burstCount > 0 && loop) {
        // At most one burst a step: a long frame does not pile up waves on one spot.
        burstClock_ += dt;
        if (burstClock_ >= burstInterval) {
            burstClock_ = std::fmod(burstClock_, burstInterval);
            Emit(burstCount);
        }
    }
    const float keep = std::max(0.0f, 1 - drag * dt);
    // The orbit turns positions and velocities about the local Y axis: one sine and cosine a step.
    const bool orbit = orbitSpeed != 0 && !worldSpace;
    const float oc = orbit ? std::cos(orbitSpeed * kDegToRad * dt) : 1, os = orbit ? std::sin(orbitSpeed * kDegToRad * dt) : 0;
    auto turn = [&](Vec3 a) { return Vec3{a.x * oc - a.z * os, a.y, a.x * os + a.z * oc}; };
    const Vec3 centre = worldSpace ? transform().localToWorld().TransformPoint({}) : Vec3{};
    const float bound2 = boundRadius * boundRadius;
    // The settings in locals: a particle's float fields could otherwise be this object's,
    // as far as the compiler knows, and every one would be read again for every particle.
    const Vec3 fall = gravity * dt;
    const bool bounded = boundRadius > 0;
    looks_ = {startSize, endSize, fadeIn, startColor, endColor, flicker > 0};
    const float dim = std::clamp(flicker, 0.0f, 1.0f);
    flicker_.clear();
    if (looks_.flicker) flicker_.reserve(particles_.size());
    // One pass: each particle moves and ages, and the dead go at once, the living keeping
    // their order and the flicker drawn for them.
    size_t kept = 0;
    for (size_t i = 0, n = particles_.size(); i < n; ++i) {
        Particle& p = particles_[i];
        p.age += dt;
        p.velocity = (p.velocity + fall) * keep;
        p.position += p.velocity * dt;
        if (orbit) {
            p.position = turn(p.position);
            p.velocity = turn(p.velocity);
        }
        p.rotation += p.spin * dt;
        if (looks_.flicker) flicker_.push_back(1 - dim * Random01());
        if (bounded) {
            Vec3 d = p.position - centre;
            if (Dot(d, d) > bound2) continue;  // out of bounds: gone
        }
        if (p.age >= p.lifetime) continue;
        if (kept != i) {
            particles_[kept] = p;
            if (looks_.flicker) flicker_[kept] = flicker_.back();
        }
        ++kept;
    }
    particles_.resize(kept);
    if (looks_.flicker) flicker_.resize(kept);
    unfinished_ = kept;
}

void ParticleSystem::FinishLooks() const {
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    const Looks& k = looks_;
    for (size_t i = 0; i < unfinished_; ++i) {
        Particle& p = particles_[i];
        float t = std::min(1.0f, p.age / p.lifetime);
        p.size = lerp(k.size0, k.size1, t);
        Color col{lerp(k.c0.r, k.c1.r, t), lerp(k.c0.g, k.c1.g, t), lerp(k.c0.b, k.c1.b, t), lerp(k.c0.a, k.c1.a, t)};
        if (k.fade > 0 && t < k.fade) col.a *= t / k.fade;
        if (k.flicker) col.a *= flicker_[i];
        p.color = col;
    }
    unfinished_ = 0;
}

} // namespace tw
