#pragma once
// Pictures: sprites that the renderer makes itself, from a small 3D set of templates.
//
// A sprite is named by its path under assets/sprites without the extension
// ("Pictures/fidget3"), and `Image::sprite` shows it. Its definition says how big the
// picture is, where the camera stands, which templates stand in front of it, and how
// long their particle systems run before the still is taken:
//
//   { "size": [320, 320],
//     "camera": { "position": [0, 3.1, -2.6], "lookAt": [0, 0, 0], "fieldOfView": 34,
//                 "skyTop": [0.4, 0.3, 0.7], "skyBottom": [0.05, 0.05, 0.1] },
//     "objects": [ { "template": "fidget3", "rotation": [0, 20, 0] } ],
//     "simulate": 0 }
//
// "camera" takes "lookAt" (a point) or "rotation" (Euler degrees); "fieldOfView" is
// vertical. Each object is a template, placed by an optional position, rotation and
// scale (the template keeps its own offset inside that placement), with an optional
// "brightness" from 0 to 1 that dims its meshes and particles. "simulate" is seconds
// of particle warm-up (0 to 20); "fade" (0 to 1, default 0) is the outer part of the
// picture, as a fraction of its half size, over which it fades out radially, so an
// effect larger than the frame ends softly instead of at the frame's edge.
//
// The templates are built into a stage: a world of its own, never woken, so none of
// their components' callbacks runs and no scene ever sees them. Only the particle
// systems are stepped, by the stage's own clock. The backend draws the stage once into
// a texture; this part knows nothing of GL.
#include <memory>
#include <string>
#include <vector>

#include "platform/Object.h"

namespace tw {

class ContentLoader;
class Engine;
class MeshRenderer;
class ParticleSystem;
class World;

// What a definition may ask for. A picture is drawn whole when it is first shown, so
// its size and its warm-up are bounded as every content file's contents are.
inline constexpr int kMinPictureSize = 16;  // pixels, each side
inline constexpr int kMaxPictureSize = 1024;
inline constexpr size_t kMaxPictureObjects = 16;       // templates in one picture
inline constexpr float kMaxPictureSimulation = 20.0f;  // seconds of particle warm-up
inline constexpr float kPictureStep = 1.0f / 60;       // the warm-up's step, as a frame's
inline constexpr float kMaxPictureCoordinate = 1000.0f;

struct PictureCamera {
    Vec3 position{0, 3, -3};
    Quat rotation{};
    float fieldOfView = 35;  // vertical, degrees
    float nearClip = 0.05f;
    float farClip = 200;
    Color skyTop{0.10f, 0.04f, 0.22f, 1};  // what the metal reflects above and below
    Color skyBottom{0.02f, 0.02f, 0.08f, 1};
};

struct PictureObject {
    std::string templatePath;
    Vec3 position{};
    Vec3 rotation{};  // Euler degrees, the engine's order
    Vec3 scale{1, 1, 1};
    float brightness = 1;  // multiplies the colour of its meshes and particles (a dim spinner behind an effect)
};

struct PictureDefinition {
    std::string name;  // "Pictures/fidget3"
    std::string file;  // the definition's file, for messages
    int width = 256, height = 256;
    PictureCamera camera;
    std::vector<PictureObject> objects;
    float simulate = 0;  // seconds of particle simulation before the still
    float fade = 0;      // the outer fraction of the half size that fades out
};

// Reads and checks sprite definition `name`. Anything wrong (no such file, bad JSON, an
// unknown key, a value of the wrong type or outside its range, a template that does not
// exist) is a ContentError naming the file and the JSON path.
PictureDefinition LoadPictureDefinition(ContentLoader& loader, const std::string& name);

// The camera's turn that looks from `from` at `at`, with +Y up as far as it can be.
Quat LookRotation(Vec3 from, Vec3 at);

// What a world shows: the enabled meshes and particle systems of the objects that are
// active, in hierarchy order. The main pass and the picture pass draw the same lists.
struct Drawables {
    std::vector<MeshRenderer*> meshes;
    std::vector<ParticleSystem*> particleSystems;
};
Drawables CollectDrawables(const World& world);

class PictureStage {
public:
    // Builds the definition's templates into a private world (components get `engine`
    // but are never woken) and warms its particle systems up. A template that cannot be
    // built is a ContentError naming the definition's file and the object's path.
    PictureStage(Engine& engine, ContentLoader& loader, PictureDefinition definition);
    ~PictureStage();
    PictureStage(const PictureStage&) = delete;
    PictureStage& operator=(const PictureStage&) = delete;

    const PictureDefinition& definition() const { return definition_; }
    World& world() { return *world_; }
    const World& world() const { return *world_; }
    Drawables drawables() const;
    // Live particles over every drawn system.
    size_t particleCount() const;

private:
    PictureDefinition definition_;
    std::unique_ptr<World> world_;
};

}  // namespace tw
