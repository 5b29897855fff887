// The renderer's making and unmaking: its buffers, its programs (each compiled when first
// used), and the speed tracking of spinning meshes. The passes live in the Gl*.cpp beside it.
#include "backends/sdl/GlRenderer.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "backends/sdl/GlRendererParts.h"
#include "backends/sdl/GlShaders.h"
#include "backends/sdl/TextRenderer.h"
#include "engine/core/Runtime.h"
#include "engine/render/MeshBuild.h"
#include "engine/render/Pictures.h"
#include "platform/Render.h"

namespace tw {

namespace {

// Hands back a shader object that the caller must delete; the Program constructor does so once it
// has linked. A failed compile turns into a std::runtime_error carrying `name` and the driver's
// log. Since programs are built on first use, a broken source surfaces at the first draw that
// needs it, not when the renderer is made.
GLuint Compile(GLenum type, const char* src, const char* name) {
    GLuint s = glCreateShader(type);
    // With no length array GL reads up to the terminating zero, so src has to be null-terminated.
    // GL copies the text here, so src need not outlive the call.
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // GL writes at most sizeof log bytes including the terminating zero, so a longer log is
        // cut short and the string stays printable.
        char log[2048];
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        throw std::runtime_error(std::string("shader ") + name + " does not compile: " + log);
    }
    return s;
}

// A shader's source with one more definition after its version line: the renderer
// builds a program per finish and per sprite from one source.
std::string WithDefine(const char* source, const char* name, int value) {
    std::string_view src = source;
    // GLSL demands #version ahead of any other directive, so the definition goes in as the second
    // line. For "#version 300 es" the newline is at index 15, so line is 16, the first 16
    // characters are copied, then for instance "#define FINISH 2", then the rest. Without a
    // newline, npos + 1 wraps to 0 and the definition would land in front.
    const size_t line = src.find('\n') + 1;
    std::string out(src.substr(0, line));
    out.append("#define ").append(name).append(" ").append(std::to_string(value)).append("\n");
    out.append(src.substr(line));
    return out;
}

// One quad, instanced per particle.
void MakeParticleQuad(GLuint& vao, GLuint& vbo, GLuint& instances) {
    // Two triangles sharing the diagonal from (-1, -1) to (1, 1). The corners lie at 1 from the
    // centre, and kParticleVs multiplies them by the particle's size, so that size is half an
    // edge: size 0.5 gives a quad 1 unit wide. The same corners serve as vUv, which puts the
    // sprite's centre at 0.
    const float corners[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // The pointer call stores whichever buffer is bound to GL_ARRAY_BUFFER at that moment, so
    // attribute 0 stays tied to the corners after the instance buffer is bound below. Binding the
    // instances before this line would make the corners read from them.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glGenBuffers(1, &instances);
    glBindBuffer(GL_ARRAY_BUFFER, instances);
    const GLsizei stride = 9 * sizeof(float);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
    // A divisor of 1 moves the attribute on once per instance rather than once per vertex, so all
    // six corners of a quad share one position and size. Attribute 0 keeps divisor 0 and walks the
    // corners.
    glVertexAttribDivisor(1, 1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(4 * sizeof(float)));
    glVertexAttribDivisor(2, 1);
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(8 * sizeof(float)));
    glVertexAttribDivisor(3, 1);
}

// The unit square in XZ that a spinning body's trail is drawn on, facing up.
void MakeSmearSquare(GLuint& vao, GLuint& vbo) {
    // Six vertices at y = 0 with x and z at -1 or 1, so a scale in the model matrix is half the
    // square's side.
    const float square[] = {-1, 0, -1, -1, 0, 1, 1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0, -1};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof square, square, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    // With its array off, attribute 1 takes the context's current value for every vertex. That
    // value belongs to the context and not to this vertex array, so the draw has to set the normal
    // itself; GL's initial value is a zero vector, which cannot be normalised.
    glDisableVertexAttribArray(1);
}

// The UI's vertices: position, where it lies in its panel, colour, the panel's half size,
// corner radius and mode, and texture coordinate.
void MakeUiBuffers(GLuint& vao, GLuint& vbo) {
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    // 2 + 2 + 4 + 4 + 2 floats make 14, or 56 bytes a vertex, with the attributes starting at
    // floats 0, 2, 4, 8 and 12. The order and the locations match kUiVs, so a field added to one
    // must be added to the other and to whatever fills the buffer.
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
}

}  // namespace

// Builds and links both stages, leaving `id` owned by this object, whose destructor deletes it.
// `name` serves only the error messages.
GlRenderer::Program::Program(const char* vs, const char* fs, const char* name) {
    GLuint v = Compile(GL_VERTEX_SHADER, vs, name), f = Compile(GL_FRAGMENT_SHADER, fs, name);
    id = glCreateProgram();
    glAttachShader(id, v);
    glAttachShader(id, f);
    glLinkProgram(id);
    // An attached shader is merely marked for deletion and lives on until the program lets it go,
    // so these calls leave the program intact and nothing else has to remember the two shader
    // names.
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

// `finish` indexes the array unchecked and must be 0 to 3, the values that kMeshFs tells apart.
// The returned reference stays good as long as the slot is not reset.
GlRenderer::Program& GlRenderer::MeshProgram(int finish) {
    auto& p = meshPrograms_[finish];
    // The string WithDefine returns lives until the end of this statement, which covers the
    // compile inside the constructor. If that throws, the slot stays empty and the next call tries
    // again.
    if (!p)
        p = std::make_unique<Program>(shaders::kMeshVs, WithDefine(shaders::kMeshFs, "FINISH", finish).c_str(), "mesh");
    return *p;
}

// Works as MeshProgram does, with `sprite` from 0 to 11. kParticleFs names 0 to 10 and draws its
// triangle for what remains, so 11 is the triangle, and a new sprite needs both a branch there and
// a larger array.
GlRenderer::Program& GlRenderer::ParticleProgram(int sprite) {
    auto& p = particlePrograms_[sprite];
    if (!p)
        p = std::make_unique<Program>(shaders::kParticleVs, WithDefine(shaders::kParticleFs, "SPRITE", sprite).c_str(),
                                      "particles");
    return *p;
}

// Slot 1 is built with LAYER 1 and samples the particle layer; slot 0 is built with LAYER 0 and
// has no uLayer uniform at all.
GlRenderer::Program& GlRenderer::CompositeProgram(bool glow) {
    auto& p = compositePrograms_[glow ? 1 : 0];
    if (!p)
        p = std::make_unique<Program>(shaders::kBackdropVs,
                                      WithDefine(shaders::kCompositeFs, "LAYER", glow ? 1 : 0).c_str(), "composite");
    return *p;
}

// Only the slot decides whether to build: once it is filled, vs, fs and name are ignored. Each
// slot must therefore be passed the same sources at every call.
GlRenderer::Program& GlRenderer::OtherProgram(std::unique_ptr<Program>& slot, const char* vs, const char* fs,
                                              const char* name) {
    if (!slot) slot = std::make_unique<Program>(vs, fs, name);
    return *slot;
}

GlRenderer::GlRenderer() {
    // The programs are compiled when first used: a scene uses a few of them, and each
    // costs a millisecond or more at start-up on a software renderer.
    spin_ = std::make_unique<SpinTracker>();
    text_ = std::make_unique<TextRenderer>();

    // No attribute is ever set on this one here. It suits shaders that work out their vertices
    // from gl_VertexID, as kBackdropVs does.
    glGenVertexArrays(1, &emptyVao_);
    MakeParticleQuad(quadVao_, quadVbo_, instanceVbo_);
    MakeSmearSquare(smearVao_, smearVbo_);
    MakeUiBuffers(uiVao_, uiVbo_);
    // Attribute calls change the vertex array that is bound, so leaving uiVao_ bound would let
    // later set-up code alter the UI's layout.
    glBindVertexArray(0);
}

// The context must still be current here, and until the members are gone too: the programs delete
// their GL objects in their own destructors, after this body. GL ignores the name 0, so targets
// that were never made need no test.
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
    // glGetString returns null when it fails, and a std::string must not be built from null, so a
    // question mark takes its place.
    auto s = [](GLenum e) {
        const GLubyte* v = glGetString(e);
        return v ? std::string(reinterpret_cast<const char*>(v)) : std::string("?");
    };
    return s(GL_VERSION) + " / " + s(GL_RENDERER) + " / GLSL " + s(GL_SHADING_LANGUAGE_VERSION);
}

void GlRenderer::TrackMotion(Runtime& rt) {
    const std::int64_t frame = rt.time().frameCount;
    // The runtime's address is compared as well as the frame, because two runtimes can stand at
    // the same count: after tracking one at frame 10, another at frame 10 is still followed.
    if (trackedWorld_ == &rt && trackedFrame_ == frame) return;
    TrackMotion(rt, CollectDrawables(rt.world()).meshes);
}

// Has no guard of its own: it stamps the runtime and frame first, so that the public overload
// returns early for the rest of the frame. Calling this one twice in a frame would feed the same
// deltaTime to the tracker twice.
void GlRenderer::TrackMotion(Runtime& rt, const std::vector<MeshRenderer*>& meshes) {
    trackedWorld_ = &rt;
    trackedFrame_ = rt.time().frameCount;
    spin_->Track(meshes, rt.time().deltaTime);
}

Vec3 GlRenderer::AngularVelocity(const MeshRenderer& mesh) const { return spin_->AngularVelocity(mesh); }

}  // namespace tw
