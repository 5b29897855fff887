// The pictures that images show: sprites rendered once into textures by the mesh and
// particle passes, and PNG files (the shared screenshot) decoded into textures.
#include "backends/sdl/GlRenderer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "backends/sdl/GlRendererParts.h"
#include "backends/sdl/GlShaders.h"
#include "backends/sdl/PngFile.h"
#include "engine/core/Runtime.h"
#include "engine/render/Pictures.h"
#include "platform/Render.h"

namespace tw {

namespace {

// A new texture with the samples of `from` averaged into its first level (through
// `resolveFbo`), and the smaller levels made from it, so that a picture shown small stays smooth.
GLuint ResolveIntoTexture(GLuint from, GLuint resolveFbo, int w, int h) {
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
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

// A file's size and modification time, which tell its versions apart; a file that is not
// there has the size of all ones.
std::pair<std::uintmax_t, std::int64_t> FileVersionOf(const std::string& path) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    std::int64_t time = 0;
    if (ec) {
        size = static_cast<std::uintmax_t>(-1);
    } else {
        auto t = std::filesystem::last_write_time(path, ec);
        time = ec ? 0 : static_cast<std::int64_t>(t.time_since_epoch().count());
    }
    return {size, time};
}

// A new texture of a decoded file, with its smaller levels.
GLuint UploadPicture(const DecodedPng& png) {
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
    return tex;
}

}  // namespace

void GlRenderer::DrawWorld(const Drawables& what, const View& view) {
    DrawMeshes(what.meshes, view);
    DrawParticles(what.particleSystems, view);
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
    const GLuint tex = ResolveIntoTexture(pictureFbo_, pictureResolveFbo_, w, h);
    ++stats_.picturesRendered;
    return tex;
}

unsigned GlRenderer::FilePictureTexture(Runtime& rt, const std::string& name) {
    const std::string path = name.substr(std::strlen(kFileSpritePrefix));
    // The version of the file on disk now; a file that is not there is a version too.
    const auto [size, time] = FileVersionOf(path);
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
        picture.texture = UploadPicture(png);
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

}  // namespace tw
