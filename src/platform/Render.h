#pragma once
// What a scene shows in 3D: meshes made by code from shape parameters, and
// particle systems. The backend draws them; the engine simulates particles.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Object.h"

namespace tw {

// A surface: a base colour, how metallic and how rough it is, and a glow.
struct Material {
    Color color{0.8f, 0.8f, 0.85f, 1};
    float metallic = 0.9f;
    float roughness = 0.3f;
    Color emissive{0, 0, 0, 1};
};

// A mesh generated from a shape name and its parameters:
//   "disc" (radius, thickness, bevel), "ring" (radius, innerRadius, thickness),
//   "torus" (radius, tube), "bearing" (radius, thickness, bevel),
//   "lobe" (lobeRadius, lobeDistance, neckWidth, thickness, bevel, holeRadius),
//   "spinner" (arms and the lobe's parameters, radius for the hub),
//   "box" (size), "sphere" (radius).
class MeshRenderer : public Component {
public:
    std::string shape = "sphere";
    int arms = 3;
    int segments = 48;
    float radius = 0.5f;
    float innerRadius = 0.3f;
    float thickness = 0.2f;
    float tube = 0.1f;
    float bevel = 0.03f;
    float lobeRadius = 0.4f;
    float lobeDistance = 1.0f;
    float neckWidth = 0.35f;
    float holeRadius = 0;  // a weight cup in each lobe
    Vec3 size{1, 1, 1};
    Material material;

    // A key that changes whenever the shape's parameters do, for mesh caches.
    std::string MeshKey() const;
};

struct Particle {
    Vec3 position;
    Vec3 velocity;
    float age = 0;
    float lifetime = 1;
    float size = 0.1f;
    float rotation = 0;
    float spin = 0;
    Color color{1, 1, 1, 1};
};

// A particle emitter, simulated by the engine every frame and drawn as glowing,
// camera-facing sprites in one batch. Paused and hidden while its object is inactive.
class ParticleSystem : public Component {
public:
    enum class Shape { Point, Sphere, Circle, Cone };
    enum class Sprite { SoftDot, Spark, Ring, Hexagon, Star, Rune };

    // Emission.
    float rate = 0;               // particles per second
    int burstCount = 0;           // particles at start, and on every Burst()
    bool loop = true;
    int maxParticles = 500;       // a hard cap per system
    Shape shape = Shape::Point;
    float shapeRadius = 0.5f;
    float coneAngle = 25;         // degrees, for Cone
    // Each particle.
    float lifetime = 1.0f;
    float lifetimeJitter = 0.2f;  // fraction
    float speed = 1.0f;
    float speedJitter = 0.3f;
    float startSize = 0.15f;
    float endSize = 0.0f;
    Color startColor{1, 1, 1, 1};
    Color endColor{1, 1, 1, 0};
    float spin = 0;               // degrees per second
    Vec3 gravity{};
    float drag = 0;               // fraction of speed lost per second
    bool worldSpace = false;      // particles stay where they were emitted
    bool additive = true;
    bool flat = false;            // sprites lie in the object's XZ plane instead of facing the camera
    Sprite sprite = Sprite::SoftDot;
    unsigned seed = 1;

    void Burst(int count);
    void Clear() { particles_.clear(); }
    const std::vector<Particle>& particles() const { return particles_; }

    void Start() override;
    // One step of `dt` seconds: emission, motion, ageing. Update runs it with the frame's
    // time; a picture's stage runs it with its own clock to warm an effect up.
    void Simulate(float dt);
    void Update() override;

private:
    void Emit(int count);
    float Random01();
    std::vector<Particle> particles_;
    float emitDebt_ = 0;
    std::uint32_t state_ = 0;
};

} // namespace tw
