// The UI on top of the frame: panels, pictures, texts and the caret, batched by clip,
// glyph page and picture.
#include "backends/sdl/GlRenderer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "backends/sdl/GlRendererParts.h"
#include "backends/sdl/GlShaders.h"
#include "backends/sdl/TextRenderer.h"
#include "engine/core/Runtime.h"

namespace tw {

namespace {

Color Multiply(Color a, Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// The colour a button's look tints its image with (white for an image that is no button).
Color TintOf(const GameObject& obj) {
    Color tint{1, 1, 1, 1};
    if (auto* b = obj.GetComponent<Button>()) {
        switch (b->look()) {
        case Button::Look::Normal: tint = b->normalColor; break;
        case Button::Look::Hover: tint = b->hoverColor; break;
        case Button::Look::Pressed: tint = b->pressedColor; break;
        case Button::Look::Disabled: tint = b->disabledColor; break;
        }
    }
    return tint;
}

// A picture's texture coordinates at the corners of its quad.
struct Uv {
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

// The UI's quads, gathered into one draw until the clip, the glyph page or the picture
// changes. Rects are in reference units, `scale` pixels each; the window is `height` pixels.
class UiBatch {
public:
    UiBatch(TextRenderer& text, RendererStats& stats, float scale, int height)
        : text_(text), stats_(stats), s_(scale), height_(height) {}

    // Draws what is gathered.
    void Flush() {
        if (verts_.empty()) return;
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, picture_);
        glActiveTexture(GL_TEXTURE0);
        text_.BindPage(page_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(verts_.size() * sizeof(float)), verts_.data(),
                     GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(verts_.size() / 14));
        ++stats_.uiBatches;
        verts_.clear();
    }

    void SetClip(const Rect& clip) {
        if (clip == clip_) return;
        Flush();
        clip_ = clip;
        if (clip.w > 0) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(int(std::floor(clip.x * s_)), int(std::floor(height_ - (clip.y + clip.h) * s_)),
                      int(std::ceil(clip.w * s_)), int(std::ceil(clip.h * s_)));
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
    }

    // An image's panel, in its colours tinted by its button's look, showing `picture` if it
    // has one (a sprite that cannot be drawn leaves the plain panel: its error was logged once).
    void AddImage(const GameObject& obj, const Image& img, Rect r, unsigned picture) {
        const Color tint = TintOf(obj);
        Color top = Multiply(img.color, tint);
        Color bottom = img.gradientTo.a > 0 ? Multiply(img.gradientTo, tint) : top;
        AddPanel(r, top, bottom, img.cornerRadius, picture);
    }

    void AddText(const Text& t, Rect r) {
        Rect px{r.x * s_, r.y * s_, r.w * s_, r.h * s_};
        for (const GlyphQuad& g : text_.Layout(t, px, s_)) {
            if (g.page != page_) {
                Flush();
                page_ = g.page;
            }
            AddQuad(g.x0, g.y0, g.x1, g.y1, g.u0, g.v0, g.u1, g.v1, t.color, t.color, 0, 0, 0, 1);
        }
    }

    // The caret of a focused field after its text; `r` is the field's rect.
    void AddCaret(const InputField& f, Rect r) {
        auto* trt = f.textComponent->gameObject().GetComponent<RectTransform>();
        Rect tr = trt ? trt->rect() : r;
        Rect px{tr.x * s_, tr.y * s_, tr.w * s_, tr.h * s_};
        float end = text_.CaretX(*f.textComponent, px, s_, f.caret());
        float h = f.textComponent->fontSize * s_ * 1.1f;
        float cy = px.y + px.h * 0.5f;
        AddQuad(end, cy - h / 2, end + std::max(2.0f, 3 * s_), cy + h / 2, 0, 0, 0, 0, f.textComponent->color,
                f.textComponent->color, 1e6f, 1e6f, 0, 0);
    }

private:
    // Modes: 0 a panel, 1 a glyph, 2 a picture (a panel whose colour comes from the
    // picture's texture at uv). uv is the picture's texture coordinate at each corner.
    void AddQuad(float x0, float y0, float x1, float y1, float l0x, float l0y, float l1x, float l1y, Color top,
                 Color bottom, float hw, float hh, float radius, float mode, Uv uv = {}) {
        auto v = [&](float x, float y, float lx, float ly, Color c, float tu, float tv) {
            float d[14] = {x, y, lx, ly, c.r, c.g, c.b, c.a, hw, hh, radius, mode, tu, tv};
            verts_.insert(verts_.end(), d, d + 14);
        };
        v(x0, y0, l0x, l0y, top, uv.u0, uv.v0);
        v(x1, y0, l1x, l0y, top, uv.u1, uv.v0);
        v(x1, y1, l1x, l1y, bottom, uv.u1, uv.v1);
        v(x0, y0, l0x, l0y, top, uv.u0, uv.v0);
        v(x1, y1, l1x, l1y, bottom, uv.u1, uv.v1);
        v(x0, y1, l0x, l1y, bottom, uv.u0, uv.v1);
        ++stats_.uiQuads;
    }

    void AddPanel(Rect r, Color top, Color bottom, float radius, unsigned picture) {
        // One pixel of margin so the signed-distance edge is anti-aliased.
        float x0 = r.x * s_ - 1, y0 = r.y * s_ - 1, x1 = (r.x + r.w) * s_ + 1, y1 = (r.y + r.h) * s_ + 1;
        float hw = r.w * s_ * 0.5f, hh = r.h * s_ * 0.5f;
        if (!picture) {
            AddQuad(x0, y0, x1, y1, -hw - 1, -hh - 1, hw + 1, hh + 1, top, bottom, hw, hh, radius * s_, 0);
            return;
        }
        if (picture != picture_) {
            Flush();
            picture_ = picture;
        }
        // The picture fills the rectangle; its texture's rows start at the bottom. The
        // margin's pixel lies just outside and samples the clamped (transparent) edge.
        float mu = 1.0f / std::max(1.0f, 2 * hw), mv = 1.0f / std::max(1.0f, 2 * hh);
        AddQuad(x0, y0, x1, y1, -hw - 1, -hh - 1, hw + 1, hh + 1, top, bottom, hw, hh, radius * s_, 2,
                {-mu, 1 + mv, 1 + mu, -mv});
    }

    TextRenderer& text_;
    RendererStats& stats_;
    const float s_;
    const int height_;
    std::vector<float> verts_;
    Rect clip_{};
    int page_ = 0;
    unsigned picture_ = 0;
};

}  // namespace

void GlRenderer::DrawUi(Runtime& rt, const UiOrder& order, int width, int height) {
    const float s = rt.ui().scale();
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

    UiBatch batch(*text_, stats_, s, height);
    for (auto& [obj, clip] : order) {
        if (!obj->activeInHierarchy()) continue;
        auto* rtf = obj->GetComponent<RectTransform>();
        Rect r = rtf->rect();
        // Rows scrolled out of a list cost nothing: only what meets the clip is drawn.
        if (clip.w > 0 && (r.x > clip.x + clip.w || r.x + r.w < clip.x || r.y > clip.y + clip.h || r.y + r.h < clip.y))
            continue;
        batch.SetClip(clip);
        if (auto* img = obj->GetComponent<Image>(); img && img->enabled()) {
            unsigned picture = 0;
            if (!img->sprite.empty())
                if (auto it = pictures_.find(img->sprite); it != pictures_.end()) picture = it->second.texture;
            batch.AddImage(*obj, *img, r, picture);
        }
        if (auto* t = obj->GetComponent<Text>(); t && t->enabled() && !t->text.empty()) batch.AddText(*t, r);
        if (auto* f = obj->GetComponent<InputField>(); f && f->focused() && f->textComponent) {
            // A blinking caret after the text.
            if (std::fmod(rt.time().time, 1.0) < 0.6) batch.AddCaret(*f, r);
        }
    }
    batch.Flush();
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
}

}  // namespace tw
