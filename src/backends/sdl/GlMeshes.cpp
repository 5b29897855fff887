// The meshes: their buffers, the window pixels they can cover, and their pass, with the
// trails drawn behind spinning bodies.
#include "backends/sdl/GlRenderer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "backends/sdl/GlRendererParts.h"
#include "backends/sdl/GlShaders.h"
#include "engine/render/MeshBuild.h"
#include "platform/Render.h"

namespace tw {

namespace {

struct Mat3 {
    float m[9];
};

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

}  // namespace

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
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.vertices.size() * sizeof(MeshVertex)),
                 data.vertices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                          reinterpret_cast<void*>(offsetof(MeshVertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                          reinterpret_cast<void*>(offsetof(MeshVertex, normal)));
    glGenBuffers(1, &mesh->ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh->ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.indices.size() * sizeof(std::uint32_t)),
                 data.indices.data(), GL_STATIC_DRAW);
    mesh->count = static_cast<GLsizei>(data.indices.size());
    if (!data.vertices.empty()) {
        mesh->lo = mesh->hi = data.vertices.front().position;
        for (const MeshVertex& v : data.vertices) {
            mesh->lo = {std::min(mesh->lo.x, v.position.x), std::min(mesh->lo.y, v.position.y),
                        std::min(mesh->lo.z, v.position.z)};
            mesh->hi = {std::max(mesh->hi.x, v.position.x), std::max(mesh->hi.y, v.position.y),
                        std::max(mesh->hi.z, v.position.z)};
        }
    }
    glBindVertexArray(0);
    return *(meshes_[key] = std::move(mesh));
}

GlRenderer::PixelRect GlRenderer::CoverOf(const std::vector<MeshRenderer*>& meshes, const View& view, int width,
                                          int height) {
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

// One pass of meshes: each finish's program takes the view when the pass first uses it.
struct GlRenderer::MeshPass {
    const View& view;
    bool viewSet[4] = {};
    Program* current = nullptr;
};

// A body smeared by its spin: its trail is drawn after every mesh.
struct GlRenderer::Smeared {
    const MeshRenderer* mesh;
    Mat4 model;
    SpinBlur blur;
    Vec3 axis;
};

void GlRenderer::DrawMeshes(const std::vector<MeshRenderer*>& meshes, const View& view) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    // Meshes wind so that their faces look clockwise from outside in this left-handed world.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    glDisable(GL_BLEND);
    MeshPass pass{view};
    // Every mesh opaque at its pose; then the ghosts of those smeared by their spin.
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
        DrawMesh(pass, *m, model);
    }
    if (!smeared.empty()) DrawSmears(smeared, view);
    glBindVertexArray(0);
}

void GlRenderer::DrawMesh(MeshPass& pass, const MeshRenderer& m, const Mat4& model) {
    const View& view = pass.view;
    const Mesh& mesh = MeshFor(m);
    Mat3 nm = NormalMatrix(model);
    const Material& mat = m.material;
    const int finish = static_cast<int>(mat.finish);
    Program& program = MeshProgram(finish);
    if (&program != pass.current) glUseProgram((pass.current = &program)->id);
    if (!pass.viewSet[finish]) {
        pass.viewSet[finish] = true;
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
}

void GlRenderer::DrawSmears(const std::vector<Smeared>& smeared, const View& view) {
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
    for (const Smeared& s : smeared) DrawSmear(smear, s);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(0.0f, 0.0f);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
}

void GlRenderer::DrawSmear(Program& smear, const Smeared& s) {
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

}  // namespace tw
