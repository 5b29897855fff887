#pragma once
// What a scene shows in 3D: meshes made by code from shape parameters, and
// particle systems. The backend draws them; the engine simulates particles.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Object.h"

namespace tw {

// A surface: a base colour, how metallic and how rough it is, a glow, and the finish
// of the face:
//   Polished  mirror-like: the studio's lights show as sharp reflections;
//   Brushed   turned on a lathe: fine circular grooves around the mesh's Y axis spread
//             every highlight into a radial streak (the sheen of a machined plate);
//   Anodised  brushed metal under a coloured oxide: the sheen keeps a pale tint of the
//             colour and the colour shows in the shade too;
//   Enamel    a coloured lacquer (its colour diffuse, whatever `metallic` says) under a
//             glossy clear coat that mirrors the lights in white.
struct Material {
    enum class Finish { Polished, Brushed, Anodised, Enamel };
    Color color{0.8f, 0.8f, 0.85f, 1};
    float metallic = 0.9f;
    float roughness = 0.3f;
    Color emissive{0, 0, 0, 1};
    Finish finish = Finish::Polished;
};

// Everything a generated mesh is made from: renderers with equal keys share one mesh.
// Floats compare by their bits, so that a key always equals itself.
struct MeshShapeKey {
    std::string shape;
    int arms = 0, segments = 0;
    float params[12] = {};  // the radii, thickness, tube, bevel, lobe and size, in that order
    friend bool operator==(const MeshShapeKey& a, const MeshShapeKey& b);
    std::size_t Hash() const;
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
    MeshShapeKey MeshKey() const;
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
    float variant = 0;  // 0..1, fixed at emission: picks a sprite's variation (a glyph, a bolt's jags)
};

// A particle emitter, simulated by the engine every frame and drawn as glowing,
// camera-facing sprites in one batch. Paused and hidden while its object is inactive.
//
// Shapes (in the object's own space): Point (at the origin, in every direction),
// Sphere (inside a ball), Circle (on a ring in the XZ plane, outwards), Cone (up +Y
// from a disc), Shell (on a sphere's surface, outwards) and Line (along X from
// -shapeRadius to +shapeRadius, up +Y). A negative speed sends Circle, Sphere and
// Shell particles inwards, towards the centre.
class ParticleSystem : public Component {
public:
    enum class Shape { Point, Sphere, Circle, Cone, Shell, Line };
    enum class Sprite { SoftDot, Spark, Ring, Hexagon, Star, Rune, Bolt, Orb, Sigil, Cross, Glyph, Triangle };

    // Emission.
    float rate = 0;           // particles per second
    int burstCount = 0;       // particles at start, and on every Burst()
    float burstInterval = 0;  // seconds; above 0 a looping system bursts again every interval
    bool loop = true;
    int maxParticles = 500;  // a hard cap per system
    Shape shape = Shape::Point;
    float shapeRadius = 0.5f;
    float coneAngle = 25;  // degrees, for Cone
    int divisions = 0;     // above 0: Circle and Line emit from this many evenly spaced points, in turn
    // Each particle.
    float lifetime = 1.0f;
    float lifetimeJitter = 0.2f;  // fraction
    float speed = 1.0f;
    float speedJitter = 0.3f;
    float startSize = 0.15f;
    float endSize = 0.0f;
    Color startColor{1, 1, 1, 1};
    Color endColor{1, 1, 1, 0};
    float fadeIn = 0;              // fraction of the lifetime over which a particle's alpha rises from 0
    float flicker = 0;             // 0..1: each frame a particle's alpha drops by up to this fraction, at random
    float spin = 0;                // degrees per second
    bool randomRotation = true;    // false: every sprite starts upright
    float startRotation = 0;       // degrees added to each sprite's starting rotation
    bool alignToVelocity = false;  // the sprite's long axis follows its motion on screen (sparks, streaks)
    float orbitSpeed = 0;          // degrees per second about the object's Y axis (local-space systems)
    Vec3 gravity{};
    float drag = 0;           // fraction of speed lost per second
    float boundRadius = 0;    // above 0: a particle farther than this from the origin is dropped
    bool worldSpace = false;  // particles stay where they were emitted
    bool additive = true;
    bool flat = false;  // sprites lie in the object's XZ plane instead of facing the camera
    Sprite sprite = Sprite::SoftDot;
    unsigned seed = 1;

    void Burst(int count);
    void Clear();
    // The live particles, their size and colour as of the last step.
    const std::vector<Particle>& particles() const {
        if (viewStale_) AssembleView();
        return view_;
    }
    size_t particleCount() const { return end_ - begin_; }

    void Start() override;
    // One step of `dt` seconds: emission, motion, ageing. Update runs it with the frame's
    // time; a picture's stage runs it with its own clock to warm an effect up.
    void Simulate(float dt);
    void Update() override;

private:
    void Emit(int count);
    float Random01();
    // The particles are kept one array a field, so that a step is a few flat loops the
    // compiler can vectorise. `particles()` puts them together when someone looks.
    // The arrays lie one after another in one block, `room_` floats each; the particles are
    // [begin_, end_) of every one: when the oldest die, nobody behind them moves. At least
    // `kSlack` floats past `end_` are always there, for the motion's groups of four.
    // `kFlicker` is the factor a particle's alpha takes in the last step, when it flickers.
    enum Lane { kPx, kPy, kPz, kVx, kVy, kVz, kAge, kLifetime, kRotation, kSpin, kVariant, kFlicker, kLanes };
    std::vector<float> lanes_;
    static constexpr size_t kSlack = 3;
    size_t room_ = 0, begin_ = 0, end_ = 0;
    float* Lane(int k) { return lanes_.data() + static_cast<size_t>(k) * room_; }
    const float* Lane(int k) const { return lanes_.data() + static_cast<size_t>(k) * room_; }
    void MakeRoom(size_t count);  // for `count` more at the end
    // Size and colour follow from age, so a step does not work them out: they come with the
    // settings of that step and the flicker it drew, when someone looks. The first `stepped_`
    // particles went through the last step; those emitted since keep the looks they were born with.
    struct Looks {
        float size0 = 0, size1 = 0, fade = 0;
        Color c0, c1;
        bool flicker = false;
    };
    Looks looks_;
    size_t stepped_ = 0;
    std::vector<std::pair<float, Color>> born_;  // size and colour of each particle emitted since
    std::vector<std::int32_t> marks_;            // scratch of a step: 1 for the dead
    std::vector<size_t> dead_;                   // and where they were
    void AssembleView() const;
    mutable std::vector<Particle> view_;
    mutable bool viewStale_ = false;
    float emitDebt_ = 0;
    float burstClock_ = 0;
    unsigned emitted_ = 0;  // emissions so far, for evenly spaced divisions
    std::uint32_t state_ = 0;
};

}  // namespace tw
