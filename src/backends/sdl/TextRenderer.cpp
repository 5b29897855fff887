/*
 * Turns UI texts into glyph quads and caret positions in pixels, and copies the atlas's pages into
 * GL textures. Layout and CaretX both write the shared laid_, and the quads Layout returns are
 * overwritten by its next call. BindPage sends the atlas's changes before it binds a page, so call
 * it after the layouts whose quads are to be drawn. It needs a current GL context, as does the
 * destructor once textures exist.
 */
#include "backends/sdl/TextRenderer.h"

#include <epoxy/gl.h>

#include <algorithm>

namespace tw {

namespace {
// The minimum size is scaled like the font size: 10 units at scale 2 become 20 pixels.
text::TextOptions OptionsFor(const Text& t, float scale) {
    text::TextOptions o;
    o.bestFit = t.bestFit;
    o.minSize = t.minSize * scale;
    return o;
}
}  // namespace

TextRenderer::TextRenderer() : layout_(atlas_) {}

TextRenderer::~TextRenderer() {
    if (!textures_.empty()) glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
}

const std::vector<GlyphQuad>& TextRenderer::Layout(const Text& t, const Rect& px, float scale) {
    text::FontStyle style = text::MakeFontStyle(t.font, t.bold);
    layout_.Layout(t.text, style, t.fontSize * scale, px, t.align, OptionsFor(t, scale), laid_);
    quads_.clear();
    for (const auto& q : laid_.quads)
        quads_.push_back(
            {q.rect.x, q.rect.y, q.rect.x + q.rect.w, q.rect.y + q.rect.h, q.uv.u0, q.uv.v0, q.uv.u1, q.uv.v1, q.page});
    return quads_;
}

float TextRenderer::CaretX(const Text& t, const Rect& px, float scale, int caret) {
    text::FontStyle style = text::MakeFontStyle(t.font, t.bold);
    layout_.Layout(t.text, style, t.fontSize * scale, px, t.align, OptionsFor(t, scale), laid_);
    if (laid_.lines.empty()) {
        // An empty field: the caret stands where the first character would.
        switch (t.align) {
        case TextAlign::Top:
        case TextAlign::Center:
        case TextAlign::Bottom: return px.x + px.w / 2;
        case TextAlign::TopRight:
        case TextAlign::Right:
        case TextAlign::BottomRight: return px.x + px.w;
        default: return px.x;
        }
    }
    const text::TextLine* line = &laid_.lines.back();
    // The first line that reaches the caret wins, so a caret exactly at a line's end stays on that
    // line. One past every end falls to the last line.
    for (const auto& l : laid_.lines)
        if (static_cast<std::uint32_t>(caret) <= l.endByte) {
            line = &l;
            break;
        }
    // The pen's own position in the laid-out line, so a kerned pair ("Wa") puts the
    // caret where the next glyph starts.
    const auto index = static_cast<std::size_t>(line - laid_.lines.data());
    return line->x + layout_.PenOffset(index, static_cast<std::uint32_t>(std::max(caret, 0)));
}

void TextRenderer::BindPage(int page) {
    // A texture's index is its page number. After the atlas is cleared there may be more textures
    // than pages; a page added later then reuses the old texture through the dirty loop below.
    while (static_cast<int>(textures_.size()) < atlas_.pageCount()) {
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        const auto& p = atlas_.page(static_cast<int>(textures_.size()));
        // Rows are tightly packed bytes, while GL's default alignment of 4 expects padded ones.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, p.width, p.height, 0, GL_RED, GL_UNSIGNED_BYTE, p.pixels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        atlas_.MarkUploaded(static_cast<int>(textures_.size()));
        textures_.push_back(tex);
    }
    for (int i = 0; i < atlas_.pageCount(); ++i) {
        const auto& p = atlas_.page(i);
        if (!p.dirty()) continue;
        glBindTexture(GL_TEXTURE_2D, textures_[static_cast<size_t>(i)]);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Lets GL pick the dirty rectangle straight out of the full page, without a copy.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, p.width);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, p.dirtyY0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, p.dirtyX0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, p.dirtyX0, p.dirtyY0, p.dirtyX1 - p.dirtyX0, p.dirtyY1 - p.dirtyY0, GL_RED,
                        GL_UNSIGNED_BYTE, p.pixels.data());
        // This state belongs to the context: left set, it would skew later uploads.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        atlas_.MarkUploaded(i);
    }
    if (page >= 0 && page < static_cast<int>(textures_.size()))
        glBindTexture(GL_TEXTURE_2D, textures_[static_cast<size_t>(page)]);
}

}  // namespace tw
