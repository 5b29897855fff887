// The particles: one instanced draw per system, into the half-size layer of the frame or
// into a picture.
#include "backends/sdl/GlRenderer.h"

#include <cmath>
#include <vector>

#include "backends/sdl/GlRendererParts.h"
#include "platform/Render.h"

namespace tw {

namespace {

// Each instance: position and size, colour, rotation, variant.
constexpr int kFloats = 10;

// Points the quad's instance attributes into the bound instance buffer, kFloats a particle.
void PointInstances() {
    const GLsizei stride = kFloats * sizeof(float);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(4 * sizeof(float)));
    glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(8 * sizeof(float)));
    glEnableVertexAttribArray(4);
    glVertexAttribPointer(4, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(9 * sizeof(float)));
    glVertexAttribDivisor(4, 1);
}

// The instances of one system's particles, whose sprites face along `sr` and `su`.
void FillInstances(const ParticleSystem& ps, const Mat4& world, float scale, Vec3 sr, Vec3 su, std::vector<float>& inst) {
    const auto& parts = ps.particles();
    inst.clear();
    inst.reserve(parts.size() * kFloats);
    for (const Particle& p : parts) {
        Vec3 pos = ps.worldSpace ? p.position : world.TransformPoint(p.position);
        float size = ps.worldSpace ? p.size : p.size * scale;
        float rot = p.rotation * kDegToRad;
        if (ps.alignToVelocity) {
            // The sprite's long axis (its y) along the motion as the sprite's plane sees it.
            Vec3 vel = ps.worldSpace ? p.velocity : world.TransformVector(p.velocity);
            float dx = Dot(vel, sr), dy = Dot(vel, su);
            if (dx * dx + dy * dy > 1e-12f) rot += std::atan2(-dx, dy);
        }
        float v[kFloats] = {pos.x, pos.y, pos.z, size, p.color.r, p.color.g, p.color.b, p.color.a, rot, p.variant};
        inst.insert(inst.end(), v, v + kFloats);
    }
}

}  // namespace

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
    glBindBuffer(GL_ARRAY_BUFFER, instanceVbo_);
    PointInstances();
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
        FillInstances(*ps, world, scale, sr, su, inst);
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
        else glBlendFunc(GL_ONE, ps->additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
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

}  // namespace tw
