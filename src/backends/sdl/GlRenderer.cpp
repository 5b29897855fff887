#include "backends/sdl/GlRenderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "backends/sdl/GlShaders.h"
#include "backends/sdl/PngFile.h"
#include "backends/sdl/TextRenderer.h"
#include "engine/core/Runtime.h"
#include "engine/image/WorkerPool.h"
#include "engine/render/MeshBuild.h"
#include "engine/render/Pictures.h"
#include "platform/Camera.h"
#include "platform/Render.h"

namespace tw {

namespace {

GLuint Compile(GLenum type, const char* src, const char* name) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        throw std::runtime_error(std::string("shader ") + name + " does not compile: " + log);
    }
    return s;
}

struct Mat3 {
    float m[9];
};

Mat4 Perspective(float fovDeg, float aspect, float n, float f) {
    // Left-handed: the camera looks along +Z, and w is the view depth.
    Mat4 p;
    float t = 1.0f / std::tan(fovDeg * kDegToRad * 0.5f);
    std::memset(p.m, 0, sizeof p.m);
    p.m[0][0] = t / aspect;
    p.m[1][1] = t;
    p.m[2][2] = (f + n) / (f - n);
    p.m[2][3] = 1;
    p.m[3][2] = -2 * f * n / (f - n);
    return p;
}

Mat4 ViewMatrix(Vec3 pos, Quat rot) {
    // The inverse of the camera's placement (rotation and translation only).
    Quat inv = rot.Conjugate();
    Mat4 r = Mat4::TRS({}, inv, {1, 1, 1});
    Vec3 t = inv * (-pos);
    r.m[3][0] = t.x;
    r.m[3][1] = t.y;
    r.m[3][2] = t.z;
    return r;
}

Mat3 NormalMatrix(const Mat4& m) {
    // Inverse transpose of the upper 3x3.
    float a = m.m[0][0], b = m.m[1][0], c = m.m[2][0];
    float d = m.m[0][1], e = m.m[1][1], f = m.m[2][1];
    float g = m.m[0][2], h = m.m[1][2], i = m.m[2][2];
    float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    float D = -(b * i - c * h), E = a * i - c * g, F = -(a * h - b * g);
    float G = b * f - c * e, H = -(a * f - c * d), I = a * e - b * d;
    float det = a * A + b * B + c * C;
    float k = std::fabs(det) > 1e-12f ? 1.0f / det : 0.0f;
    // Column-major inverse transpose: column 0 = (A, B, C) etc.
    return {{A * k, B * k, C * k, D * k, E * k, F * k, G * k, H * k, I * k}};
}

Color Multiply(Color a, Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// The display colour of a spinning body's trail: about the average tone its finish
// shows, lit metal lighter than its colour, lacquer close to it.
Color GhostShade(const Material& m) {
    auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
    bool lacquer = m.finish == Material::Finish::Enamel || m.metallic < 0.5f;
    float lift = lacquer ? 0.1f : 0.3f, gain = lacquer ? 0.85f : 0.8f;
    Color c{};
    c.r = std::min(1.0f, mix(m.color.r, 1.0f, lift) * gain + m.emissive.r);
    c.g = std::min(1.0f, mix(m.color.g, 1.0f, lift) * gain + m.emissive.g);
    c.b = std::min(1.0f, mix(m.color.b, 1.0f, lift) * gain + m.emissive.b);
    return c;
}

// A shader's source with one more definition after its version line: the renderer
// builds a program per finish and per sprite from one source.
std::string WithDefine(const char* source, const char* name, int value) {
    std::string_view src = source;
    const size_t line = src.find('\n') + 1;
    std::string out(src.substr(0, line));
    out.append("#define ").append(name).append(" ").append(std::to_string(value)).append("\n");
    out.append(src.substr(line));
    return out;
}

} // namespace

struct GlRenderer::Program {
    GLuint id = 0;
    std::map<std::string, GLint> uniforms;
    Program(const char* vs, const char* fs, const char* name) {
        GLuint v = Compile(GL_VERTEX_SHADER, vs, name), f = Compile(GL_FRAGMENT_SHADER, fs, name);
        id = glCreateProgram();
        glAttachShader(id, v);
        glAttachShader(id, f);
        glLinkProgram(id);
        glDeleteShader(v);
        glDeleteShader(f);
        GLint ok = 0;
        glGetProgramiv(id, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[2048];
            glGetProgramInfoLog(id, sizeof log, nullptr, log);
            throw std::runtime_error(std::string("program ") + name + " does not link: " + log);
        }
    }
    ~Program() { glDeleteProgram(id); }
    GLint U(const char* n) {
        auto it = uniforms.find(n);
        if (it != uniforms.end()) return it->second;
        return uniforms[n] = glGetUniformLocation(id, n);
    }
};

GlRenderer::Program& GlRenderer::MeshProgram(int finish) {
    auto& p = meshPrograms_[finish];
    if (!p) p = std::make_unique<Program>(shaders::kMeshVs, WithDefine(shaders::kMeshFs, "FINISH", finish).c_str(), "mesh");
    return *p;
}

GlRenderer::Program& GlRenderer::ParticleProgram(int sprite) {
    auto& p = particlePrograms_[sprite];
    if (!p)
        p = std::make_unique<Program>(shaders::kParticleVs, WithDefine(shaders::kParticleFs, "SPRITE", sprite).c_str(),
                                      "particles");
    return *p;
}

GlRenderer::Program& GlRenderer::CompositeProgram(bool glow) {
    auto& p = compositePrograms_[glow ? 1 : 0];
    if (!p)
        p = std::make_unique<Program>(shaders::kBackdropVs, WithDefine(shaders::kCompositeFs, "LAYER", glow ? 1 : 0).c_str(),
                                      "composite");
    return *p;
}

GlRenderer::Program& GlRenderer::OtherProgram(std::unique_ptr<Program>& slot, const char* vs, const char* fs, const char* name) {
    if (!slot) slot = std::make_unique<Program>(vs, fs, name);
    return *slot;
}

// Where a pass looks from, and what it draws into.
struct GlRenderer::View {
    Mat4 viewProj;
    Vec3 camPos;
    Quat camRot;
    Color skyTop, skyBottom;  // what the metal reflects
    // Into a picture's texture: meshes are opaque, additive light adds colour without
    // covering what lies below (premultiplied alpha), and the frame's draw counts stay
    // those of the frame.
    bool picture = false;
    // Into the particles' layer: premultiplied as into a picture, and counted in the frame.
    bool layer = false;
};

struct GlRenderer::Mesh {
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei count = 0;
    Vec3 lo, hi;  // the bounds of its vertices
    ~Mesh() {
        glDeleteBuffers(1, &vbo);
        glDeleteBuffers(1, &ibo);
        glDeleteVertexArrays(1, &vao);
    }
};

GlRenderer::GlRenderer() {
    // The programs are compiled when first used: a scene uses a few of them, and each
    // costs a millisecond or more at start-up on a software renderer.
    spin_ = std::make_unique<SpinTracker>();
    text_ = std::make_unique<TextRenderer>();

    glGenVertexArrays(1, &emptyVao_);

    // One quad, instanced per particle.
    const float corners[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
    glGenVertexArrays(1, &quadVao_);
    glBindVertexArray(quadVao_);
    glGenBuffers(1, &quadVbo_);
    glBindBuffer(GL_ARRAY_BUFFER, quadVbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glGenBuffers(1, &instanceVbo_);
    glBindBuffer(GL_ARRAY_BUFFER, instanceVbo_);
    const GLsizei stride = 9 * sizeof(float);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
    glVertexAttribDivisor(1, 1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(4 * sizeof(float)));
    glVertexAttribDivisor(2, 1);
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(8 * sizeof(float)));
    glVertexAttribDivisor(3, 1);

    // The unit square in XZ that a spinning body's trail is drawn on, facing up.
    const float square[] = {-1, 0, -1, -1, 0, 1, 1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0, -1};
    glGenVertexArrays(1, &smearVao_);
    glBindVertexArray(smearVao_);
    glGenBuffers(1, &smearVbo_);
    glBindBuffer(GL_ARRAY_BUFFER, smearVbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof square, square, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDisableVertexAttribArray(1);

    glGenVertexArrays(1, &uiVao_);
    glBindVertexArray(uiVao_);
    glGenBuffers(1, &uiVbo_);
    glBindBuffer(GL_ARRAY_BUFFER, uiVbo_);
    const GLsizei us = 14 * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, us, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, us, reinterpret_cast<void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, us, reinterpret_cast<void*>(4 * sizeof(float)));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, us, reinterpret_cast<void*>(8 * sizeof(float)));
    glEnableVertexAttribArray(4);
    glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, us, reinterpret_cast<void*>(12 * sizeof(float)));
    glBindVertexArray(0);
}

GlRenderer::~GlRenderer() {
    meshes_.clear();
    ClearPictures();
    glDeleteFramebuffers(1, &pictureFbo_);
    glDeleteRenderbuffers(1, &pictureColorRb_);
    glDeleteRenderbuffers(1, &pictureDepthRb_);
    glDeleteFramebuffers(1, &pictureResolveFbo_);
    glDeleteFramebuffers(1, &fbo_);
    glDeleteRenderbuffers(1, &colorRb_);
    glDeleteRenderbuffers(1, &depthRb_);
    glDeleteFramebuffers(1, &resolveFbo_);
    glDeleteTextures(1, &resolveTex_);
    glDeleteRenderbuffers(1, &resolveDepthRb_);
    glDeleteFramebuffers(1, &backdropFbo_);
    glDeleteTextures(1, &backdropTex_);
    glDeleteFramebuffers(1, &layerFbo_);
    glDeleteTextures(1, &layerTex_);
    glDeleteRenderbuffers(1, &layerDepthRb_);
    glDeleteBuffers(1, &quadVbo_);
    glDeleteBuffers(1, &instanceVbo_);
    glDeleteBuffers(1, &uiVbo_);
    glDeleteVertexArrays(1, &quadVao_);
    glDeleteVertexArrays(1, &uiVao_);
    glDeleteBuffers(1, &smearVbo_);
    glDeleteVertexArrays(1, &smearVao_);
    glDeleteVertexArrays(1, &emptyVao_);
}

std::string GlRenderer::ContextInfo() {
    auto s = [](GLenum e) {
        const GLubyte* v = glGetString(e);
        return v ? std::string(reinterpret_cast<const char*>(v)) : std::string("?");
    };
    return s(GL_VERSION) + " / " + s(GL_RENDERER) + " / GLSL " + s(GL_SHADING_LANGUAGE_VERSION);
}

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
    // A single-sampled target: a texture, and a depth buffer when it has one.
    auto target = [](unsigned fbo, unsigned texture, unsigned depth, int tw, int th, GLint filter, const char* what) {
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
    };
    // A multisampled buffer resolves only into one of the same format, so the samples go
    // to this texture, which the frame's composite pass reads into the window.
    target(resolveFbo_, resolveTex_, resolveDepthRb_, w, h, GL_NEAREST, "resolve target");
    target(backdropFbo_, backdropTex_, 0, w, h, GL_NEAREST, "backdrop target");
    backdropAge_ = -1;
    layerW_ = std::max(1, (w + 1) / 2);
    layerH_ = std::max(1, (h + 1) / 2);
    target(layerFbo_, layerTex_, layerDepthRb_, layerW_, layerH_, GL_LINEAR, "particle layer");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fboW_ = w;
    fboH_ = h;
}

const GlRenderer::Mesh& GlRenderer::MeshFor(const MeshRenderer& m) {
    MeshShapeKey key = m.MeshKey();
    auto it = meshes_.find(key);
    if (it != meshes_.end()) return *it->second;
    MeshData data = BuildMesh(m);
    auto mesh = std::make_unique<Mesh>();
    glGenVertexArrays(1, &mesh->vao);
    glBindVertexArray(mesh->vao);
    glGenBuffers(1, &mesh->vbo);
    glBindBuffer(GL_ARRAY_BUFFER, mesh->vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.vertices.size() * sizeof(MeshVertex)), data.vertices.data(),
                 GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                          reinterpret_cast<void*>(offsetof(MeshVertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex), reinterpret_cast<void*>(offsetof(MeshVertex, normal)));
    glGenBuffers(1, &mesh->ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh->ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.indices.size() * sizeof(std::uint32_t)),
                 data.indices.data(), GL_STATIC_DRAW);
    mesh->count = static_cast<GLsizei>(data.indices.size());
    if (!data.vertices.empty()) {
        mesh->lo = mesh->hi = data.vertices.front().position;
        for (const MeshVertex& v : data.vertices) {
            mesh->lo = {std::min(mesh->lo.x, v.position.x), std::min(mesh->lo.y, v.position.y), std::min(mesh->lo.z, v.position.z)};
            mesh->hi = {std::max(mesh->hi.x, v.position.x), std::max(mesh->hi.y, v.position.y), std::max(mesh->hi.z, v.position.z)};
        }
    }
    glBindVertexArray(0);
    return *(meshes_[key] = std::move(mesh));
}

void GlRenderer::TrackMotion(Runtime& rt) {
    const std::int64_t frame = rt.time().frameCount;
    if (trackedWorld_ == &rt && trackedFrame_ == frame) return;
    TrackMotion(rt, CollectDrawables(rt.world()).meshes);
}

void GlRenderer::TrackMotion(Runtime& rt, const std::vector<MeshRenderer*>& meshes) {
    trackedWorld_ = &rt;
    trackedFrame_ = rt.time().frameCount;
    spin_->Track(meshes, rt.time().deltaTime);
}

Vec3 GlRenderer::AngularVelocity(const MeshRenderer& mesh) const { return spin_->AngularVelocity(mesh); }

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
    // The meshes cover only part of the window: their samples are cleared, drawn and
    // resolved there alone, and the rest of the resolved scene is cleared to nothing. Their
    // depth is needed only when particles show, to go behind the spinner.
    bool glow = false;
    if (cam)
        for (ParticleSystem* ps : what.particleSystems) glow = glow || ps->particleCount() > 0;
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
        DrawMeshes(what.meshes, view);
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo_);
        const int x1 = cover.x + cover.w, y1 = cover.y + cover.h;
        glBlitFramebuffer(cover.x, cover.y, x1, y1, cover.x, cover.y, x1, y1, resolved, GL_NEAREST);
    }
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

GlRenderer::PixelRect GlRenderer::CoverOf(const std::vector<MeshRenderer*>& meshes, const View& view, int width, int height) {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (MeshRenderer* m : meshes) {
        const Mesh& mesh = MeshFor(*m);
        if (mesh.count == 0) continue;
        // A spinning body's trail sweeps the circle its arms reach, over its top face.
        const Vec3 lo = mesh.lo, hi = mesh.hi;
        const float reach = std::sqrt(std::max(lo.x * lo.x, hi.x * hi.x) + std::max(lo.z * lo.z, hi.z * hi.z));
        const float top = std::max(hi.y, std::max(0.01f, m->thickness) * 0.5f);
        const Mat4 model = m->transform().localToWorld();
        for (int corner = 0; corner < 8; ++corner) {
            const Vec3 local{corner & 1 ? reach : -reach, corner & 2 ? top : lo.y, corner & 4 ? reach : -reach};
            const Vec3 w = model.TransformPoint(local);
            const auto& p = view.viewProj.m;
            const float cx = p[0][0] * w.x + p[1][0] * w.y + p[2][0] * w.z + p[3][0];
            const float cy = p[0][1] * w.x + p[1][1] * w.y + p[2][1] * w.z + p[3][1];
            const float cw = p[0][3] * w.x + p[1][3] * w.y + p[2][3] * w.z + p[3][3];
            if (!(cw > 1e-4f)) return {0, 0, width, height};  // reaches behind the camera
            x0 = std::min(x0, cx / cw);
            x1 = std::max(x1, cx / cw);
            y0 = std::min(y0, cy / cw);
            y1 = std::max(y1, cy / cw);
        }
    }
    if (x0 > x1) return {};
    // To pixels, with a margin for the edges' samples.
    auto px = [](float ndc, int size, float pad) {
        const float v = std::floor((ndc * 0.5f + 0.5f) * static_cast<float>(size) + pad);
        return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(size)));
    };
    PixelRect r;
    r.x = px(x0, width, -2);
    r.y = px(y0, height, -2);
    r.w = px(x1, width, 3) - r.x;
    r.h = px(y1, height, 3) - r.y;
    return r;
}

void GlRenderer::DrawParticleLayer(const std::vector<ParticleSystem*>& systems, const View& view, int width, int height) {
    // The meshes' depth, scaled down, so that the particles still go behind the spinner.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, layerFbo_);
    glBlitFramebuffer(0, 0, width, height, 0, 0, layerW_, layerH_, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, layerFbo_);
    glViewport(0, 0, layerW_, layerH_);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    View into = view;
    into.layer = true;
    DrawParticles(systems, into);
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

void GlRenderer::DrawWorld(const Drawables& what, const View& view) {
    DrawMeshes(what.meshes, view);
    DrawParticles(what.particleSystems, view);
}

void GlRenderer::DrawMeshes(const std::vector<MeshRenderer*>& meshes, const View& view) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    // Meshes wind so that their faces look clockwise from outside in this left-handed world.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    glDisable(GL_BLEND);
    // Each finish's program takes the view when this pass first uses it.
    bool viewSet[4] = {};
    Program* current = nullptr;
    auto draw = [&](const MeshRenderer& m, const Mat4& model) {
        const Mesh& mesh = MeshFor(m);
        Mat3 nm = NormalMatrix(model);
        const Material& mat = m.material;
        const int finish = static_cast<int>(mat.finish);
        Program& program = MeshProgram(finish);
        if (&program != current) glUseProgram((current = &program)->id);
        if (!viewSet[finish]) {
            viewSet[finish] = true;
            glUniformMatrix4fv(program.U("uViewProj"), 1, GL_FALSE, &view.viewProj.m[0][0]);
            glUniform3f(program.U("uCamPos"), view.camPos.x, view.camPos.y, view.camPos.z);
            glUniform3f(program.U("uSkyTop"), view.skyTop.r, view.skyTop.g, view.skyTop.b);
            glUniform3f(program.U("uSkyBottom"), view.skyBottom.r, view.skyBottom.g, view.skyBottom.b);
        }
        glUniformMatrix4fv(program.U("uModel"), 1, GL_FALSE, &model.m[0][0]);
        glUniformMatrix3fv(program.U("uNormalMat"), 1, GL_FALSE, nm.m);
        // Meshes are drawn opaque; in a picture their alpha is the coverage that the texture keeps.
        glUniform4f(program.U("uColor"), mat.color.r, mat.color.g, mat.color.b, view.picture ? 1.0f : mat.color.a);
        glUniform1f(program.U("uMetallic"), mat.metallic);
        glUniform1f(program.U("uRoughness"), mat.roughness);
        glUniform3f(program.U("uEmissive"), mat.emissive.r, mat.emissive.g, mat.emissive.b);
        // The brushed grooves run around the mesh's own Y axis, through its origin.
        Vec3 centre = model.Translation(), axis = Normalize(model.TransformVector({0, 1, 0}));
        glUniform3f(program.U("uCenter"), centre.x, centre.y, centre.z);
        glUniform3f(program.U("uAxis"), axis.x, axis.y, axis.z);
        glBindVertexArray(mesh.vao);
        glDrawElements(GL_TRIANGLES, mesh.count, GL_UNSIGNED_INT, nullptr);
    };
    // Every mesh opaque at its pose; then the ghosts of those smeared by their spin.
    struct Smeared {
        const MeshRenderer* mesh;
        Mat4 model;
        SpinBlur blur;
        Vec3 axis;
    };
    std::vector<Smeared> smeared;
    for (MeshRenderer* m : meshes) {
        Mat4 model = m->transform().localToWorld();
        if (!view.picture) {
            ++stats_.meshDraws;
        }
        if (!view.picture && spinBlur_) {
            Vec3 w = CanSmear(*m) ? spin_->AngularVelocity(*m) : Vec3{};
            float speed = Length(w);
            SpinBlur blur = SpinBlurFor(speed, SymmetryDegrees(*m));
            if (blur.blurred()) smeared.push_back({m, model, blur, w * (1.0f / speed)});
        }
        draw(*m, model);
    }
    if (!smeared.empty()) {
        // The trails lie in the bodies' top faces, pushed a little back: they show only
        // where the body is not, and write no depth, blending over what is behind.
        Program& smear = OtherProgram(smearProgram_, shaders::kMeshVs, shaders::kMeshSmearFs, "mesh smear");
        glUseProgram(smear.id);
        glUniformMatrix4fv(smear.U("uViewProj"), 1, GL_FALSE, &view.viewProj.m[0][0]);
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_FALSE);
        glDisable(GL_CULL_FACE);
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 4.0f);
        glBindVertexArray(smearVao_);
        glVertexAttrib3f(1, 0, 1, 0);  // the square's normal: it has no normal array
        for (const Smeared& s : smeared) {
            const MeshRenderer& m = *s.mesh;
            SmearProfile profile = SmearProfileOf(m);
            const float top = std::max(0.01f, m.thickness) * 0.5f;
            Mat4 model = s.model * Mat4::TRS({0, top, 0}, {}, {profile.outer, 1, profile.outer});
            Mat3 nm = NormalMatrix(model);
            Vec3 x = Normalize(s.model.TransformVector({1, 0, 0}));
            // The trail runs against the spin: the side of the first arm that it has just left.
            Vec3 z = Normalize(Cross(s.axis, x)) * -1.0f;
            Vec3 c = s.model.Translation();
            Color shade = GhostShade(m.material);
            glUniformMatrix4fv(smear.U("uModel"), 1, GL_FALSE, &model.m[0][0]);
            glUniformMatrix3fv(smear.U("uNormalMat"), 1, GL_FALSE, nm.m);
            glUniform4f(smear.U("uColor"), shade.r, shade.g, shade.b, spinblur::kSmearCover);
            glUniform3f(smear.U("uCenter"), c.x, c.y, c.z);
            glUniform3f(smear.U("uX"), x.x, x.y, x.z);
            glUniform3f(smear.U("uZ"), z.x, z.y, z.z);
            glUniform1f(smear.U("uSector"), SymmetryDegrees(m) * kDegToRad);
            glUniform1f(smear.U("uArc"), s.blur.arcDegrees * kDegToRad);
            glUniform1f(smear.U("uFade"), spinblur::kTrailFade);
            glUniform2f(smear.U("uRange"), profile.inner, profile.outer);
            glUniform1fv(smear.U("uWidth"), spinblur::kProfileSamples, profile.halfWidth);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            ++stats_.smearDraws;
        }
        glDisable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0.0f, 0.0f);
        glEnable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LEQUAL);
    }
    glBindVertexArray(0);
}

void GlRenderer::DrawParticles(const std::vector<ParticleSystem*>& systems, const View& view) {
    // One instanced draw per system, depth-tested but not depth-writing.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    bool viewSet[12] = {};  // each sprite's program takes the view when this pass first uses it
    Vec3 right = view.camRot * Vec3{1, 0, 0}, up = view.camRot * Vec3{0, 1, 0};
    glBindVertexArray(quadVao_);
    // Each instance: position and size, colour, rotation, variant.
    constexpr int kFloats = 10;
    glBindBuffer(GL_ARRAY_BUFFER, instanceVbo_);
    const GLsizei stride = kFloats * sizeof(float);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(4 * sizeof(float)));
    glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(8 * sizeof(float)));
    glEnableVertexAttribArray(4);
    glVertexAttribPointer(4, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(9 * sizeof(float)));
    glVertexAttribDivisor(4, 1);
    std::vector<float> inst;
    for (ParticleSystem* ps : systems) {
        const auto& parts = ps->particles();
        if (parts.empty()) continue;
        Mat4 world = ps->transform().localToWorld();
        float scale = Length(world.TransformVector({1, 0, 0}));
        Vec3 sr = right, su = up;
        if (ps->flat) {
            sr = Normalize(world.TransformVector({1, 0, 0}));
            su = Normalize(world.TransformVector({0, 0, 1}));
        }
        inst.clear();
        inst.reserve(parts.size() * kFloats);
        for (const Particle& p : parts) {
            Vec3 pos = ps->worldSpace ? p.position : world.TransformPoint(p.position);
            float size = ps->worldSpace ? p.size : p.size * scale;
            float rot = p.rotation * kDegToRad;
            if (ps->alignToVelocity) {
                // The sprite's long axis (its y) along the motion as the sprite's plane sees it.
                Vec3 vel = ps->worldSpace ? p.velocity : world.TransformVector(p.velocity);
                float dx = Dot(vel, sr), dy = Dot(vel, su);
                if (dx * dx + dy * dy > 1e-12f) rot += std::atan2(-dx, dy);
            }
            float v[kFloats] = {pos.x, pos.y, pos.z, size, p.color.r, p.color.g, p.color.b, p.color.a, rot, p.variant};
            inst.insert(inst.end(), v, v + kFloats);
        }
        const int sprite = static_cast<int>(ps->sprite);
        Program& program = ParticleProgram(sprite);
        glUseProgram(program.id);
        if (!viewSet[sprite]) {
            viewSet[sprite] = true;
            glUniformMatrix4fv(program.U("uViewProj"), 1, GL_FALSE, &view.viewProj.m[0][0]);
        }
        glUniform3f(program.U("uRight"), sr.x, sr.y, sr.z);
        glUniform3f(program.U("uUp"), su.x, su.y, su.z);
        if (ps->additive && (view.picture || view.layer))
            glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);  // light: adds colour, covers nothing
        else
            glBlendFunc(GL_ONE, ps->additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(inst.size() * sizeof(float)), inst.data(), GL_STREAM_DRAW);
        glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(parts.size()));
        if (!view.picture) {
            ++stats_.particleDraws;
            stats_.particles += static_cast<int>(parts.size());
        }
    }
    glDepthMask(GL_TRUE);
    glBindVertexArray(0);
}

void GlRenderer::EnsurePictureTarget(int w, int h) {
    if (pictureFbo_ && w == pictureW_ && h == pictureH_) return;
    if (!pictureFbo_) {
        glGenFramebuffers(1, &pictureFbo_);
        glGenRenderbuffers(1, &pictureColorRb_);
        glGenRenderbuffers(1, &pictureDepthRb_);
        glGenFramebuffers(1, &pictureResolveFbo_);
    }
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    const int samples = std::min(4, static_cast<int>(maxSamples));
    glBindRenderbuffer(GL_RENDERBUFFER, pictureColorRb_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, pictureDepthRb_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, pictureFbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, pictureColorRb_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, pictureDepthRb_);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) throw std::runtime_error("the multisampled picture target is incomplete");
    pictureW_ = w;
    pictureH_ = h;
}

unsigned GlRenderer::RenderPicture(const PictureStage& stage) {
    const PictureDefinition& def = stage.definition();
    const int w = def.width, h = def.height;
    EnsurePictureTarget(w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, pictureFbo_);
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);      // the backdrop leaves depth writes off, and a clear obeys the mask
    glClearColor(0, 0, 0, 0);  // transparent: the card below shows through
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    View view;
    view.picture = true;
    view.camPos = def.camera.position;
    view.camRot = def.camera.rotation;
    view.viewProj = Perspective(def.camera.fieldOfView, float(w) / float(h), def.camera.nearClip, def.camera.farClip) *
                    ViewMatrix(view.camPos, view.camRot);
    view.skyTop = def.camera.skyTop;
    view.skyBottom = def.camera.skyBottom;
    DrawWorld(stage.drawables(), view);
    if (def.fade > 0) {
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ZERO, GL_SRC_ALPHA);  // colour and coverage alike: premultiplied stays premultiplied
        Program& fade = OtherProgram(fadeProgram_, shaders::kBackdropVs, shaders::kFadeFs, "picture fade");
        glUseProgram(fade.id);
        glUniform1f(fade.U("uFade"), def.fade);
        glBindVertexArray(emptyVao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
    }

    // The samples are averaged into the texture's first level, and the smaller levels
    // made from it, so that a picture shown small stays smooth.
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    int levels = 1;
    while ((std::max(w, h) >> levels) > 0) ++levels;
    glTexStorage2D(GL_TEXTURE_2D, levels, GL_RGBA8, w, h);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, pictureResolveFbo_);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, pictureFbo_);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, pictureResolveFbo_);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++stats_.picturesRendered;
    return tex;
}

unsigned GlRenderer::FilePictureTexture(Runtime& rt, const std::string& name) {
    const std::string path = name.substr(std::strlen(kFileSpritePrefix));
    // The version of the file on disk now; a file that is not there is a version too.
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    std::int64_t time = 0;
    if (ec) {
        size = static_cast<std::uintmax_t>(-1);
    } else {
        auto t = std::filesystem::last_write_time(path, ec);
        time = ec ? 0 : static_cast<std::int64_t>(t.time_since_epoch().count());
    }
    auto it = pictures_.find(name);
    if (it != pictures_.end() && it->second.fileSize == size && it->second.fileTime == time) return it->second.texture;
    Picture& picture = pictures_[name];
    if (picture.texture) glDeleteTextures(1, &picture.texture);
    picture = Picture{};
    picture.file = true;
    picture.fileSize = size;
    picture.fileTime = time;
    try {
        if (size == static_cast<std::uintmax_t>(-1)) throw std::runtime_error("there is no such file");
        DecodedPng png = DecodePngFile(path, kMaxFilePictureSide);
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        int levels = 1;
        while ((std::max(png.width, png.height) >> levels) > 0) ++levels;
        glTexStorage2D(GL_TEXTURE_2D, levels, GL_RGBA8, png.width, png.height);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, png.width, png.height, GL_RGBA, GL_UNSIGNED_BYTE, png.rgba.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenerateMipmap(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
        picture.texture = tex;
    } catch (const std::exception& e) {
        std::string shown = name.size() > 160 ? name.substr(0, 160) + "..." : name;
        rt.LogError("the sprite '" + shown + "' cannot be drawn: " + e.what());
    }
    return picture.texture;
}

unsigned GlRenderer::PictureTexture(Runtime& rt, const std::string& name) {
    if (name.rfind(kFileSpritePrefix, 0) == 0) return FilePictureTexture(rt, name);
    if (auto it = pictures_.find(name); it != pictures_.end()) return it->second.texture;
    // A sprite that cannot be built is remembered as such: one error line, then its
    // image is drawn as a plain panel every frame.
    Picture& picture = pictures_[name];
    try {
        PictureStage stage(rt, rt.content(), LoadPictureDefinition(rt.content(), name));
        picture.texture = RenderPicture(stage);
    } catch (const std::exception& e) {
        std::string shown = name.size() > 120 ? name.substr(0, 120) + "..." : name;
        rt.LogError("the sprite '" + shown + "' cannot be drawn: " + e.what());
    }
    return picture.texture;
}

void GlRenderer::ClearPictures() {
    for (auto& [name, picture] : pictures_)
        if (picture.texture) glDeleteTextures(1, &picture.texture);
    pictures_.clear();
}

int GlRenderer::PrewarmPictures(Runtime& rt, int budget) {
    if (!prewarmListed_) {
        prewarmListed_ = true;
        prewarm_ = rt.content().SpriteNames();
        std::reverse(prewarm_.begin(), prewarm_.end());
    }
    int rendered = 0;
    while (rendered < budget && !prewarm_.empty()) {
        std::string name = std::move(prewarm_.back());
        prewarm_.pop_back();
        if (pictures_.count(name)) continue;
        PictureTexture(rt, name);
        ++rendered;
    }
    return rendered;
}

void GlRenderer::PreparePictures(Runtime& rt, const UiOrder& order) {
    for (auto& [obj, clip] : order) {
        if (!obj->activeInHierarchy()) continue;
        auto* img = obj->GetComponent<Image>();
        if (!img || !img->enabled() || img->sprite.empty()) continue;
        // A file picture is checked every frame it is on screen: the file may have been
        // written again since (a stat; decoded only when it changed).
        const bool file = img->sprite.rfind(kFileSpritePrefix, 0) == 0;
        if (!file && pictures_.count(img->sprite)) continue;
        Rect r = obj->GetComponent<RectTransform>()->rect();
        if (clip.w > 0 && (r.x > clip.x + clip.w || r.x + r.w < clip.x || r.y > clip.y + clip.h || r.y + r.h < clip.y))
            continue;  // not on screen yet: rendered when it is first scrolled into view
        PictureTexture(rt, img->sprite);
    }
}

void GlRenderer::DrawUi(Runtime& rt, const UiOrder& order, int width, int height) {
    const float s = rt.ui().scale();
    std::vector<float> verts;
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    Program& ui = OtherProgram(uiProgram_, shaders::kUiVs, shaders::kUiFs, "ui");
    glUseProgram(ui.id);
    glUniform2f(ui.U("uScreen"), float(width), float(height));
    glUniform1i(ui.U("uAtlas"), 0);
    glUniform1i(ui.U("uPicture"), 1);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(uiVao_);
    glBindBuffer(GL_ARRAY_BUFFER, uiVbo_);

    Rect currentClip{};
    int currentPage = 0;
    unsigned currentPicture = 0;
    auto flush = [&] {
        if (verts.empty()) return;
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, currentPicture);
        glActiveTexture(GL_TEXTURE0);
        text_->BindPage(currentPage);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(verts.size() * sizeof(float)), verts.data(), GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(verts.size() / 14));
        ++stats_.uiBatches;
        verts.clear();
    };
    auto setClip = [&](const Rect& clip) {
        if (clip == currentClip) return;
        flush();
        currentClip = clip;
        if (clip.w > 0) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(int(std::floor(clip.x * s)), int(std::floor(height - (clip.y + clip.h) * s)),
                      int(std::ceil(clip.w * s)), int(std::ceil(clip.h * s)));
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
    };
    // Modes: 0 a panel, 1 a glyph, 2 a picture (a panel whose colour comes from the
    // picture's texture at uv). uv is the picture's texture coordinate at each corner.
    struct Uv {
        float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    };
    auto quad = [&](float x0, float y0, float x1, float y1, float l0x, float l0y, float l1x, float l1y, Color top,
                    Color bottom, float hw, float hh, float radius, float mode, Uv uv = {}) {
        auto v = [&](float x, float y, float lx, float ly, Color c, float tu, float tv) {
            float d[14] = {x, y, lx, ly, c.r, c.g, c.b, c.a, hw, hh, radius, mode, tu, tv};
            verts.insert(verts.end(), d, d + 14);
        };
        v(x0, y0, l0x, l0y, top, uv.u0, uv.v0);
        v(x1, y0, l1x, l0y, top, uv.u1, uv.v0);
        v(x1, y1, l1x, l1y, bottom, uv.u1, uv.v1);
        v(x0, y0, l0x, l0y, top, uv.u0, uv.v0);
        v(x1, y1, l1x, l1y, bottom, uv.u1, uv.v1);
        v(x0, y1, l0x, l1y, bottom, uv.u0, uv.v1);
        ++stats_.uiQuads;
    };
    auto panel = [&](Rect r, Color top, Color bottom, float radius, unsigned picture) {
        // One pixel of margin so the signed-distance edge is anti-aliased.
        float x0 = r.x * s - 1, y0 = r.y * s - 1, x1 = (r.x + r.w) * s + 1, y1 = (r.y + r.h) * s + 1;
        float hw = r.w * s * 0.5f, hh = r.h * s * 0.5f;
        if (!picture) {
            quad(x0, y0, x1, y1, -hw - 1, -hh - 1, hw + 1, hh + 1, top, bottom, hw, hh, radius * s, 0);
            return;
        }
        if (picture != currentPicture) {
            flush();
            currentPicture = picture;
        }
        // The picture fills the rectangle; its texture's rows start at the bottom. The
        // margin's pixel lies just outside and samples the clamped (transparent) edge.
        float mu = 1.0f / std::max(1.0f, 2 * hw), mv = 1.0f / std::max(1.0f, 2 * hh);
        quad(x0, y0, x1, y1, -hw - 1, -hh - 1, hw + 1, hh + 1, top, bottom, hw, hh, radius * s, 2,
             {-mu, 1 + mv, 1 + mu, -mv});
    };

    for (auto& [obj, clip] : order) {
        if (!obj->activeInHierarchy()) continue;
        auto* rtf = obj->GetComponent<RectTransform>();
        Rect r = rtf->rect();
        // Rows scrolled out of a list cost nothing: only what meets the clip is drawn.
        if (clip.w > 0 && (r.x > clip.x + clip.w || r.x + r.w < clip.x || r.y > clip.y + clip.h || r.y + r.h < clip.y))
            continue;
        setClip(clip);
        if (auto* img = obj->GetComponent<Image>(); img && img->enabled()) {
            Color tint{1, 1, 1, 1};
            if (auto* b = obj->GetComponent<Button>()) {
                switch (b->look()) {
                case Button::Look::Normal: tint = b->normalColor; break;
                case Button::Look::Hover: tint = b->hoverColor; break;
                case Button::Look::Pressed: tint = b->pressedColor; break;
                case Button::Look::Disabled: tint = b->disabledColor; break;
                }
            }
            Color top = Multiply(img->color, tint);
            Color bottom = img->gradientTo.a > 0 ? Multiply(img->gradientTo, tint) : top;
            // A sprite that cannot be drawn leaves the plain panel (its error was logged once).
            unsigned picture = 0;
            if (!img->sprite.empty())
                if (auto it = pictures_.find(img->sprite); it != pictures_.end()) picture = it->second.texture;
            panel(r, top, bottom, img->cornerRadius, picture);
        }
        if (auto* t = obj->GetComponent<Text>(); t && t->enabled() && !t->text.empty()) {
            Rect px{r.x * s, r.y * s, r.w * s, r.h * s};
            for (const GlyphQuad& g : text_->Layout(*t, px, s)) {
                if (g.page != currentPage) {
                    flush();
                    currentPage = g.page;
                }
                quad(g.x0, g.y0, g.x1, g.y1, g.u0, g.v0, g.u1, g.v1, t->color, t->color, 0, 0, 0, 1);
            }
        }
        if (auto* f = obj->GetComponent<InputField>(); f && f->focused() && f->textComponent) {
            // A blinking caret after the text.
            if (std::fmod(rt.time().time, 1.0) < 0.6) {
                auto* trt = f->textComponent->gameObject().GetComponent<RectTransform>();
                Rect tr = trt ? trt->rect() : r;
                Rect px{tr.x * s, tr.y * s, tr.w * s, tr.h * s};
                float end = text_->CaretX(*f->textComponent, px, s, f->caret());
                float h = f->textComponent->fontSize * s * 1.1f;
                float cy = px.y + px.h * 0.5f;
                quad(end, cy - h / 2, end + std::max(2.0f, 3 * s), cy + h / 2, 0, 0, 0, 0, f->textComponent->color,
                     f->textComponent->color, 1e6f, 1e6f, 0, 0);
            }
        }
    }
    flush();
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
}

RgbImage GlRenderer::ReadBack(int width, int height) const {
    RgbImage img;
    img.width = width;
    img.height = height;
    const std::size_t w = static_cast<std::size_t>(std::max(0, width)), h = static_cast<std::size_t>(std::max(0, height));
    readBackRgba_.resize(w * h * 4);  // kept between captures: a 1080 x 2400 frame is 10 MB
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, readBackRgba_.data());
    img.pixels.resize(w * h * 3);
    if (w == 0 || h == 0) return img;
    // GL rows start at the bottom; the picture starts at the top. Bands of rows on the
    // encoder's pool; each pixel is copied as a word whose fourth byte the next overwrites.
    WorkerPool& pool = WorkerPool::Shared();
    const std::size_t bands = std::min<std::size_t>(h, static_cast<std::size_t>(pool.workers()) + 1);
    pool.Run(bands, pool.workers(), [&](std::size_t band) {
        for (std::size_t y = h * band / bands; y < h * (band + 1) / bands; ++y) {
            const std::uint8_t* src = &readBackRgba_[(h - 1 - y) * w * 4];
            std::uint8_t* dst = &img.pixels[y * w * 3];
            for (std::size_t x = 0; x + 1 < w; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 4);
            std::memcpy(dst + 3 * (w - 1), src + 4 * (w - 1), 3);
        }
    });
    return img;
}

} // namespace tw
