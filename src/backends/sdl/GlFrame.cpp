// The frame: its targets, the order of its passes, the backdrop, and the composite that
// puts the scene, the backdrop and the particles' layer into the window.
#include "backends/sdl/GlRenderer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "backends/sdl/GlRendererParts.h"
#include "backends/sdl/GlShaders.h"
#include "engine/core/Runtime.h"
#include "engine/render/MeshBuild.h"
#include "engine/render/Pictures.h"
#include "platform/Camera.h"
#include "platform/Render.h"

namespace tw {

namespace {

// A single-sampled target: a texture, and a depth buffer when it has one.
void MakeSingleTarget(unsigned fbo, unsigned texture, unsigned depth, int tw, int th, GLint filter, const char* what) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (depth) {
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, tw, th);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error(std::string("the ") + what + " is incomplete");
}

}  // namespace

void GlRenderer::EnsureTargets(int w, int h) {
    if (fbo_ && w == fboW_ && h == fboH_) return;
    if (!fbo_) {
        glGenFramebuffers(1, &fbo_);
        glGenRenderbuffers(1, &colorRb_);
        glGenRenderbuffers(1, &depthRb_);
        glGenFramebuffers(1, &resolveFbo_);
        glGenTextures(1, &resolveTex_);
        glGenRenderbuffers(1, &resolveDepthRb_);
        glGenFramebuffers(1, &backdropFbo_);
        glGenTextures(1, &backdropTex_);
        glGenFramebuffers(1, &layerFbo_);
        glGenTextures(1, &layerTex_);
        glGenRenderbuffers(1, &layerDepthRb_);
    }
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    samples_ = std::min(4, static_cast<int>(maxSamples));
    glBindRenderbuffer(GL_RENDERBUFFER, colorRb_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, GL_RGBA8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, depthRb_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, GL_DEPTH_COMPONENT24, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRb_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRb_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error("the multisampled scene target is incomplete");
    // A multisampled buffer resolves only into one of the same format, so the samples go
    // to this texture, which the frame's composite pass reads into the window.
    MakeSingleTarget(resolveFbo_, resolveTex_, resolveDepthRb_, w, h, GL_NEAREST, "resolve target");
    MakeSingleTarget(backdropFbo_, backdropTex_, 0, w, h, GL_NEAREST, "backdrop target");
    backdropAge_ = -1;
    layerW_ = std::max(1, (w + 1) / 2);
    layerH_ = std::max(1, (h + 1) / 2);
    MakeSingleTarget(layerFbo_, layerTex_, layerDepthRb_, layerW_, layerH_, GL_LINEAR, "particle layer");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fboW_ = w;
    fboH_ = h;
}

void GlRenderer::Draw(Runtime& rt, int width, int height) {
    // One walk of the world gives what is drawn and what the speed tracker follows.
    const Drawables what = CollectDrawables(rt.world());
    if (trackedWorld_ != &rt || trackedFrame_ != rt.time().frameCount) TrackMotion(rt, what.meshes);
    const int pictures = stats_.picturesRendered;
    stats_ = {};
    stats_.picturesRendered = pictures;
    const UiOrder order = rt.ui().DrawOrder(rt.world());
    // Pictures shown for the first time are rendered before the frame, so that their
    // passes leave nothing behind in the frame's state.
    PreparePictures(rt, order);
    EnsureTargets(width, height);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    // Only the meshes need the samples: they are drawn multisampled over a clear of nothing,
    // so that their resolved edges carry their coverage in alpha. One pass then puts the
    // frame together in the window: the backdrop under the meshes, and the glowing particles
    // over them from a half-size layer, tested against the meshes' resolved depth. On a
    // software renderer each sample and pixel is work.
    Camera* cam = rt.mainCamera();
    View view;
    PixelRect cover;
    if (cam) {
        view = ViewOf(*cam, width, height);
        cover = wholeWindowMeshes_ ? PixelRect{0, 0, width, height} : CoverOf(what.meshes, view, width, height);
    }
    // The meshes' depth is needed only when particles show, to go behind the spinner.
    bool glow = false;
    if (cam)
        for (ParticleSystem* ps : what.particleSystems) glow = glow || ps->particleCount() > 0;
    DrawMeshPass(what.meshes, view, cover, glow);
    RefreshBackdrop(rt);
    if (glow) DrawParticleLayer(what.particleSystems, view, width, height);
    // Into the window, then the UI on top, unsampled (it is anti-aliased by itself).
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    Composite(glow);
    DrawUi(rt, order, width, height);
}

void GlRenderer::DrawMeshPass(const std::vector<MeshRenderer*>& meshes, const View& view, const PixelRect& cover,
                              bool glow) {
    // The meshes cover only part of the window: their samples are cleared, drawn and
    // resolved there alone, and the rest of the resolved scene is cleared to nothing.
    const GLbitfield resolved = GL_COLOR_BUFFER_BIT | (glow ? GL_DEPTH_BUFFER_BIT : 0);
    glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo_);
    glDepthMask(GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClear(resolved);
    if (!cover.empty()) {
        stats_.meshPixels = cover.w * cover.h;
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glEnable(GL_SCISSOR_TEST);
        glScissor(cover.x, cover.y, cover.w, cover.h);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        DrawMeshes(meshes, view);
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo_);
        const int x1 = cover.x + cover.w, y1 = cover.y + cover.h;
        glBlitFramebuffer(cover.x, cover.y, x1, y1, cover.x, cover.y, x1, y1, resolved, GL_NEAREST);
    }
}

GlRenderer::View GlRenderer::ViewOf(Camera& cam, int width, int height) {
    Transform& ct = cam.transform();
    View view;
    view.camPos = ct.position();
    view.camRot = ct.rotation();
    view.viewProj = Perspective(cam.fieldOfView, float(width) / float(std::max(1, height)), cam.nearClip, cam.farClip) *
                    ViewMatrix(view.camPos, view.camRot);
    view.skyTop = cam.backgroundTop;
    view.skyBottom = cam.background;
    return view;
}

void GlRenderer::RefreshBackdrop(Runtime& rt) {
    if (backdropAge_ < 0 || ++backdropAge_ >= kBackdropFrames) {
        glBindFramebuffer(GL_FRAMEBUFFER, backdropFbo_);
        DrawBackdrop(rt);
        backdropAge_ = 0;
    }
}

void GlRenderer::DrawBackdrop(Runtime& rt) {
    Color top{0.10f, 0.04f, 0.22f, 1}, bottom{0.02f, 0.02f, 0.08f, 1};
    if (Camera* cam = rt.mainCamera()) {
        top = cam->backgroundTop;
        bottom = cam->background;
    }
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    Program& backdrop = OtherProgram(backdropProgram_, shaders::kBackdropVs, shaders::kBackdropFs, "backdrop");
    glUseProgram(backdrop.id);
    glUniform3f(backdrop.U("uTop"), top.r, top.g, top.b);
    glUniform3f(backdrop.U("uBottom"), bottom.r, bottom.g, bottom.b);
    glUniform2f(backdrop.U("uResolution"), float(fboW_), float(fboH_));
    glUniform1f(backdrop.U("uTime"), float(rt.time().time));
    glBindVertexArray(emptyVao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void GlRenderer::Composite(bool glow) {
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    Program& program = CompositeProgram(glow);
    glUseProgram(program.id);
    const unsigned textures[] = {resolveTex_, backdropTex_, layerTex_};
    const char* names[] = {"uScene", "uBackdrop", "uLayer"};
    for (int i = 0; i < (glow ? 3 : 2); ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glUniform1i(program.U(names[i]), i);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(emptyVao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace tw
