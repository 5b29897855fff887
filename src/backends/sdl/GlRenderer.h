#pragma once
// The OpenGL ES 3.0 renderer: a starry gradient backdrop, lit metallic meshes
// (rendered 4x multisampled), glowing additive particles and the UI on top, with the
// pictures that images show (sprites) rendered by the same mesh and particle code.
// Needs a current GLES 3 context; knows nothing of windows.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Engine.h"
#include "platform/Render.h"
#include "platform/UI.h"

namespace tw {

class Runtime;
class MeshRenderer;
class ParticleSystem;
class PictureStage;
class TextRenderer;
class SpinTracker;
struct Drawables;

struct RendererStats {
    int meshDraws = 0;   // one per mesh (a spinning body's trail is counted apart)
    int meshPixels = 0;  // the pixels whose samples the meshes' pass clears, draws and resolves
    int smearDraws = 0;  // trails drawn behind spinning bodies (one draw each)
    int particleDraws = 0;
    int particles = 0;
    int uiQuads = 0;
    int uiBatches = 0;
    // Sprite pictures rendered into textures since the renderer was made (not reset each
    // frame): each is rendered once, on first use, and then drawn from its texture.
    int picturesRendered = 0;
};

class GlRenderer {
public:
    GlRenderer();
    ~GlRenderer();
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    // Draws the whole frame into the default framebuffer of `width` x `height` pixels.
    void Draw(Runtime& runtime, int width, int height);
    // Follows how fast each mesh of `runtime` turns (see SpinTracker), once a frame: Draw
    // does it as part of drawing, and a screen that draws only some frames calls it after
    // every frame, so the frame it draws is smeared by the speed the game really has.
    // A second call within the same frame does nothing.
    void TrackMotion(Runtime& runtime);
    // Turns the smear of spinning meshes off (on by default), to compare frames without it.
    void SetSpinBlur(bool on) { spinBlur_ = on; }
    // Draws the meshes' samples over the whole window instead of only where the meshes can
    // be (off by default), to compare frames with the clipped pass. Costs only time.
    void SetWholeWindowMeshes(bool on) { wholeWindowMeshes_ = on; }
    // The smoothed turn of a mesh, world axis times degrees per second (zero if not followed).
    Vec3 AngularVelocity(const MeshRenderer& mesh) const;

    // Reads the default framebuffer back as RGB, top row first.
    RgbImage ReadBack(int width, int height) const;

    // The texture of sprite `name` (a GL texture name, premultiplied alpha, bottom row
    // first), rendered on first use and kept for the renderer's life. 0 when the sprite
    // cannot be built: that is logged once through `runtime`, and never tried again.
    //
    // A name "file:<absolute path>" is a PNG file instead (the shared screenshot that the
    // desktop share sheet shows): decoded with libpng, at most kMaxFilePictureSide pixels a
    // side, and kept by its path, size and modification time, so a file written again is
    // decoded again at its next use. A file that is missing, no PNG, truncated or too large
    // is one error line (for that version of the file) and its image draws as the plain panel.
    unsigned PictureTexture(Runtime& runtime, const std::string& name);
    static constexpr const char* kFileSpritePrefix = "file:";
    static constexpr int kMaxFilePictureSide = 4096;
    // Forgets every picture, so that each is rendered again at its next use.
    void ClearPictures();
    // Renders up to `budget` of the content's sprites that are not rendered yet, in name
    // order; returns how many it rendered (0 once all are). The window spends one a frame
    // after its first, so a catalogue opened later finds its pictures ready.
    int PrewarmPictures(Runtime& runtime, int budget);

    const RendererStats& stats() const { return stats_; }
    int samples() const { return samples_; }
    static std::string ContextInfo();

private:
    struct Mesh;
    struct Program;
    struct View;
    struct Picture {
        unsigned texture = 0;  // 0: the sprite cannot be built
        // A file picture: the version of the file that `texture` shows (or failed on).
        bool file = false;
        std::uintmax_t fileSize = 0;
        std::int64_t fileTime = 0;
    };
    unsigned FilePictureTexture(Runtime& rt, const std::string& name);
    using UiOrder = std::vector<std::pair<GameObject*, Rect>>;
    void TrackMotion(Runtime& runtime, const std::vector<MeshRenderer*>& meshes);
    void EnsureTargets(int width, int height);
    void EnsurePictureTarget(int width, int height);
    const Mesh& MeshFor(const MeshRenderer& m);
    void DrawBackdrop(Runtime& rt);
    // Renders the backdrop into its texture when the size changed or its stars are due to
    // twinkle on (every kBackdropFrames frames).
    void RefreshBackdrop(Runtime& rt);
    static constexpr int kBackdropFrames = 4;
    static View ViewOf(Camera& camera, int width, int height);
    // The shared part of the main pass and the picture pass.
    void DrawWorld(const Drawables& what, const View& view);
    void DrawMeshes(const std::vector<MeshRenderer*>& meshes, const View& view);
    struct MeshPass;
    struct Smeared;
    void DrawMesh(MeshPass& pass, const MeshRenderer& m, const Mat4& model);
    // The trails of the bodies that spin fast enough to smear, after the meshes.
    void DrawSmears(const std::vector<Smeared>& smeared, const View& view);
    void DrawSmear(Program& smear, const Smeared& s);
    void DrawParticles(const std::vector<ParticleSystem*>& systems, const View& view);
    unsigned RenderPicture(const PictureStage& stage);
    void PreparePictures(Runtime& rt, const UiOrder& order);
    std::vector<std::string> prewarm_;  // sprites still to render ahead of use, last first
    bool prewarmListed_ = false;
    void DrawUi(Runtime& rt, const UiOrder& order, int width, int height);

    std::unique_ptr<Program> meshPrograms_[4], smearProgram_, backdropProgram_, particlePrograms_[12], uiProgram_,
        fadeProgram_, compositePrograms_[2];
    Program& MeshProgram(int finish);
    Program& ParticleProgram(int sprite);
    Program& CompositeProgram(bool glow);
    Program& OtherProgram(std::unique_ptr<Program>& slot, const char* vs, const char* fs, const char* name);
    // Draws the particles into their layer.
    void DrawParticleLayer(const std::vector<ParticleSystem*>& systems, const View& view, int width, int height);
    // Puts the resolved scene, the backdrop and (with glow) the particle layer into the bound target.
    void Composite(bool glow);
    struct KeyHash {
        std::size_t operator()(const MeshShapeKey& k) const { return k.Hash(); }
    };
    std::unordered_map<MeshShapeKey, std::unique_ptr<Mesh>, KeyHash> meshes_;
    std::unique_ptr<SpinTracker> spin_;
    std::int64_t trackedFrame_ = -1;
    const void* trackedWorld_ = nullptr;
    bool spinBlur_ = true;
    bool wholeWindowMeshes_ = false;
    // The window pixels, bottom up as GL counts them, that the meshes can cover this frame.
    struct PixelRect {
        int x = 0, y = 0, w = 0, h = 0;
        bool empty() const { return w <= 0 || h <= 0; }
    };
    PixelRect CoverOf(const std::vector<MeshRenderer*>& meshes, const View& view, int width, int height);
    // Clears the resolved scene (its depth too with `glow`), and draws the meshes' samples
    // within `cover` and resolves them into it.
    void DrawMeshPass(const std::vector<MeshRenderer*>& meshes, const View& view, const PixelRect& cover, bool glow);
    std::unique_ptr<TextRenderer> text_;
    unsigned fbo_ = 0, colorRb_ = 0, depthRb_ = 0;  // the multisampled scene
    unsigned resolveFbo_ = 0, resolveTex_ = 0;      // its samples averaged, in the same format
    unsigned resolveDepthRb_ = 0;                   // and its depth, which the particles test against
    unsigned backdropFbo_ = 0, backdropTex_ = 0;    // the backdrop, drawn every few frames
    // The particles, drawn at half the size each way into a layer of their own (a quarter of
    // the pixels to fill: soft glowing sprites lose nothing) and laid over the scene.
    unsigned layerFbo_ = 0, layerTex_ = 0, layerDepthRb_ = 0;
    int layerW_ = 0, layerH_ = 0;
    int backdropAge_ = -1;  // frames since it was drawn; -1: not for this size
    int fboW_ = 0, fboH_ = 0, samples_ = 0;
    mutable std::vector<std::uint8_t> readBackRgba_;  // the last read-back's RGBA, kept for the next
    unsigned quadVao_ = 0, quadVbo_ = 0, instanceVbo_ = 0;
    unsigned uiVao_ = 0, uiVbo_ = 0;
    unsigned smearVao_ = 0, smearVbo_ = 0;  // the square a trail is drawn on
    unsigned emptyVao_ = 0;
    std::map<std::string, Picture> pictures_;
    unsigned pictureFbo_ = 0, pictureColorRb_ = 0, pictureDepthRb_ = 0;  // a picture, multisampled
    unsigned pictureResolveFbo_ = 0;                                     // its samples averaged into its texture
    int pictureW_ = 0, pictureH_ = 0;
    RendererStats stats_;
};

}  // namespace tw
