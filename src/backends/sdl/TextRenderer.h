#pragma once
// Text for the renderer: lays out UI texts with the glyph atlas and keeps the
// atlas pages uploaded as GL textures.
#include <memory>
#include <vector>

#include "backends/sdl/text/FontAtlas.h"
#include "backends/sdl/text/TextLayout.h"
#include "platform/UI.h"

namespace tw {

struct GlyphQuad {
    float x0, y0, x1, y1;  // pixels
    float u0, v0, u1, v1;
    int page;
};

class TextRenderer {
public:
    TextRenderer();  // throws text::FontNotFoundError when no font is installed
    ~TextRenderer();

    // The glyph quads of a Text laid out in `px` (pixels), at `scale` pixels per reference unit.
    const std::vector<GlyphQuad>& Layout(const Text& t, const Rect& px, float scale);
    // Where a caret before byte `caret` of the text sits, in pixels.
    float CaretX(const Text& t, const Rect& px, float scale, int caret);
    // Uploads what changed and binds the page's texture to the active unit.
    void BindPage(int page);

private:
    text::FontAtlas atlas_;
    text::TextLayout layout_;
    text::LaidOutText laid_;
    std::vector<GlyphQuad> quads_;
    std::vector<unsigned> textures_;
};

}  // namespace tw
