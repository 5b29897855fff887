#pragma once
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/mesh/MeshData.h"
#include "platform/Render.h"

namespace tw {

// The shapes a MeshRenderer can name.
bool IsKnownMeshShape(std::string_view shape);
// Generates the mesh that a MeshRenderer's shape and parameters describe.
MeshData BuildMesh(const MeshRenderer& m);

// Whether turning the mesh about its own Y axis leaves it looking the same (discs,
// rims, bearings, spheres): such a mesh is never smeared by its spin.
bool IsRoundAboutY(const MeshRenderer& m);
// The smallest turn about Y that maps the mesh onto itself, in degrees: 360 / arms for a
// spinner body, 360 for anything else that is not round.
float SymmetryDegrees(const MeshRenderer& m);

// How a turning spinner body is smeared so that speed reads as speed: behind each arm, a
// translucent trail of the arm over the last `arcDegrees` of its turn, fading from
// kSmearCover right behind the arm to 1 - kTrailFade of that at the trail's end. The
// body itself is drawn as always, opaque at its pose.
struct SpinBlur {
    float arcDegrees = 0;
    bool blurred() const { return arcDegrees > 0; }
};
// The blur for a mesh turning at `degreesPerSecond` (the smoothed speed), whose shape
// repeats every `symmetryDegrees`. Nothing up to kBlurStart; then the trail grows with
// the speed: the turn of kExposure seconds (counted from kBlurStart), kept under
// kMaxGapShare of the turn between two arms so that the arms never melt into one plate.
SpinBlur SpinBlurFor(float degreesPerSecond, float symmetryDegrees);
namespace spinblur {
inline constexpr float kBlurStart = 150;       // degrees per second
inline constexpr float kExposure = 1.0f / 60;  // seconds of turn smeared: one frame
inline constexpr float kMaxGapShare = 0.5f;    // of the turn between two arms
inline constexpr float kSmearCover = 0.7f;     // the trail's coverage right behind an arm
inline constexpr float kTrailFade = 0.8f;
inline constexpr int kProfileSamples = 24;
}  // namespace spinblur

// Only spinner bodies and single arms are smeared (their outline is known in closed form).
bool CanSmear(const MeshRenderer& m);
// The outline of an arm seen from above, as the smear needs it: the half angle (radians)
// that the body covers on the circle of each radius, at kProfileSamples radii evenly from
// `inner` (inside it the hub covers everything) to `outer` (the lobes' tips, where it is
// 0). At most half the turn between two arms, which means covered all round.
struct SmearProfile {
    float inner = 0, outer = 0;
    float halfWidth[spinblur::kProfileSamples] = {};
};
SmearProfile SmearProfileOf(const MeshRenderer& m);

// Follows how fast each mesh turns, from its world rotation frame after frame. The
// speed is averaged over the last kWindow seconds, so the steps of the physics (a body
// turns by whole steps, some frames none and some two) and a single tap do not flicker.
// Meshes that are gone, or were not seen in the last frame, are forgotten.
class SpinTracker {
public:
    static constexpr float kWindow = 0.25f;  // seconds
    // Records where every mesh in `meshes` stands at the end of a frame `dt` seconds long.
    void Track(const std::vector<MeshRenderer*>& meshes, float dt);
    // The smoothed turn: world axis times degrees per second; zero for a mesh not followed.
    Vec3 AngularVelocity(const MeshRenderer& m) const;
    std::size_t size() const { return entries_.size(); }
    void Clear() { entries_.clear(); }

private:
    struct Sample {
        Vec3 turn;  // axis times degrees, over the frame
        float dt = 0;
    };
    struct Entry {
        Ref<MeshRenderer> mesh;
        Quat last;
        std::vector<Sample> samples;  // oldest first, within kWindow
        Vec3 velocity{};
        std::uint64_t seen = 0;
    };
    std::unordered_map<const MeshRenderer*, Entry> entries_;
    std::uint64_t round_ = 0;
};

}  // namespace tw
