#pragma once
// The OpenGL ES 3.0 renderer: a starry gradient backdrop, lit metallic meshes
// (rendered 4x multisampled), glowing additive particles and the UI on top.
// Needs a current GLES 3 context; knows nothing of windows.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Engine.h"
#include "platform/UI.h"

namespace tw {

class Runtime;
class MeshRenderer;
class TextRenderer;

struct RendererStats {
    int meshDraws = 0;
    int particleDraws = 0;
    int particles = 0;
    int uiQuads = 0;
    int uiBatches = 0;
};

class GlRenderer {
public:
    GlRenderer();
    ~GlRenderer();
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    // Draws the whole frame into the default framebuffer of `width` x `height` pixels.
    void Draw(Runtime& runtime, int width, int height);
    // Reads the default framebuffer back as RGB, top row first.
    RgbImage ReadBack(int width, int height) const;

    const RendererStats& stats() const { return stats_; }
    int samples() const { return samples_; }
    static std::string ContextInfo();

private:
    struct Mesh;
    struct Program;
    void EnsureTargets(int width, int height);
    const Mesh& MeshFor(const MeshRenderer& m);
    void DrawBackdrop(Runtime& rt);
    void DrawScene(Runtime& rt, int width, int height);
    void DrawUi(Runtime& rt, int width, int height);

    std::unique_ptr<Program> meshProgram_, backdropProgram_, particleProgram_, uiProgram_;
    std::map<std::string, std::unique_ptr<Mesh>> meshes_;
    std::unique_ptr<TextRenderer> text_;
    unsigned fbo_ = 0, colorRb_ = 0, depthRb_ = 0;  // the multisampled scene
    unsigned resolveFbo_ = 0, resolveRb_ = 0;       // its samples averaged, in the same format
    int fboW_ = 0, fboH_ = 0, samples_ = 0;
    unsigned quadVao_ = 0, quadVbo_ = 0, instanceVbo_ = 0;
    unsigned uiVao_ = 0, uiVbo_ = 0;
    unsigned emptyVao_ = 0;
    RendererStats stats_;
};

} // namespace tw
