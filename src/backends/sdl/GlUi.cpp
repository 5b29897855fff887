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

} // namespace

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

} // namespace tw
