#pragma once
// What the renderer's files share (GlRenderer.cpp and the Gl*.cpp beside it): its GL
// programs, where a pass looks from, a mesh's buffers, and the camera matrices. Only the
// renderer's own files include it.
#include <epoxy/gl.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "backends/sdl/GlRenderer.h"

namespace tw {

inline Mat4 Perspective(float fovDeg, float aspect, float n, float f) {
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

inline Mat4 ViewMatrix(Vec3 pos, Quat rot) {
    // The inverse of the camera's placement (rotation and translation only).
    Quat inv = rot.Conjugate();
    Mat4 r = Mat4::TRS({}, inv, {1, 1, 1});
    Vec3 t = inv * (-pos);
    r.m[3][0] = t.x;
    r.m[3][1] = t.y;
    r.m[3][2] = t.z;
    return r;
}

struct GlRenderer::Program {
    GLuint id = 0;
    std::map<std::string, GLint> uniforms;
    Program(const char* vs, const char* fs, const char* name);  // throws when it does not compile or link
    ~Program() { glDeleteProgram(id); }
    GLint U(const char* n) {
        auto it = uniforms.find(n);
        if (it != uniforms.end()) return it->second;
        return uniforms[n] = glGetUniformLocation(id, n);
    }
};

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

}  // namespace tw
