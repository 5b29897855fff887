#include "backends/sdl/text/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::text {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::size_t kKeepScratch = 1 << 16;  // items kept between calls; huge texts give theirs back

bool BreaksLine(char32_t cp) { return cp == U'\n' || cp == U'\r' || cp == 0x2028 || cp == 0x2029; }

// Where a line may wrap. No-break spaces (U+00A0, U+2007, U+202F) are not among them.
bool BreakOpportunity(char32_t cp) {
    return cp == U' ' || cp == U'\t' || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200B && cp != 0x2007) ||
           cp == 0x205F || cp == 0x3000;
}

float Finite(float v, float otherwise) { return std::isfinite(v) ? v : otherwise; }

} // namespace

std::vector<char32_t> DecodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(DecodeUtf8At(s, i));
    return out;
}

void TextLayout::Decode(std::string_view text, FontStyle style) {
    items_.clear();
    missing_ = 0;
    textSize_ = text.size();
    CharInfo prev;
    bool hasPrev = false;
    for (std::size_t i = 0; i < text.size();) {
        Item item;
        item.byte = static_cast<std::uint32_t>(i);
        char32_t cp = DecodeUtf8At(text, i);
        if (BreaksLine(cp)) {
            if (cp == U'\r' && i < text.size() && text[i] == '\n') ++i;  // "\r\n" is one break
            item.kind = Kind::Break;
            hasPrev = false;
        } else {
            item.kind = BreakOpportunity(cp) ? Kind::Space : Kind::Normal;
            item.ch = atlas_.Char(style, cp);
            if (item.ch.missing) ++missing_;
            if (hasPrev) item.kern = atlas_.Kerning(prev, item.ch);
            prev = item.ch;
            hasPrev = true;
        }
        items_.push_back(item);
    }
}

float TextLayout::Break(float maxWidth, bool countTrailingSpaces) {
    lines_.clear();
    const auto n = static_cast<std::uint32_t>(items_.size());
    if (n == 0) return 0;
    const float limit = maxWidth * (1 + 1e-5f) + 1e-6f;

    std::uint32_t begin = 0, contentEnd = 0;  // the line so far, and where its last word ends
    float pen = 0, contentWidth = 0, widest = 0;
    auto advance = [&](std::uint32_t k) { return (k > begin ? items_[k].kern : 0.0f) + items_[k].ch.advance; };
    // `spanEnd` is where the line's characters end in the text: past the spaces
    // before a hard break or the end, but not the spaces swallowed by a wrap.
    auto finish = [&](std::uint32_t next, std::uint32_t spanEnd) {
        float width = countTrailingSpaces && spanEnd > contentEnd ? pen : contentWidth;
        lines_.push_back({begin, contentEnd, spanEnd, width});
        widest = std::max(widest, width);
        begin = contentEnd = next;
        pen = contentWidth = 0;
    };

    for (std::uint32_t i = 0; i < n;) {
        if (items_[i].kind == Kind::Break) {
            finish(i + 1, i);
            ++i;
            continue;
        }
        if (items_[i].kind == Kind::Space) {
            pen += advance(i);
            ++i;
            continue;
        }
        std::uint32_t j = i;
        float word = 0;
        for (; j < n && items_[j].kind == Kind::Normal; ++j) word += advance(j);
        if (pen + word <= limit) {
            pen += word;
            contentEnd = j;
            contentWidth = pen;
            i = j;
        } else if (contentEnd > begin) {
            finish(i, contentEnd);  // the word starts the next line; the spaces before it go
        } else {
            // The word alone is wider than the line: as much as fits, at least one character.
            std::uint32_t k = i;
            for (; k < j; ++k) {
                float a = advance(k);
                if (k > i && pen + a > limit) break;
                pen += a;
            }
            contentEnd = k;
            contentWidth = pen;
            if (k < j) finish(k, k);
            i = k;
        }
    }
    finish(n, n);
    return widest;
}

float TextLayout::BlockHeight(FontStyle style, std::size_t lines, float lineSpacing) const {
    if (lines == 0) return 0;
    const LineMetrics& em = atlas_.LinesEm(style);
    return em.ascender + em.descender + static_cast<float>(lines - 1) * em.lineHeight * lineSpacing;
}

void TextLayout::Layout(std::string_view text, FontStyle style, float size, const Rect& rectIn, TextAlign align,
                        const TextOptions& options, LaidOutText& out) {
    out.quads.clear();
    out.lines.clear();
    const Rect rect{Finite(rectIn.x, 0), Finite(rectIn.y, 0), std::isnan(rectIn.w) ? 0 : rectIn.w,
                    std::isnan(rectIn.h) ? 0 : rectIn.h};
    const float spacing = std::clamp(Finite(options.lineSpacing, 1), 0.0f, 100.0f);
    const bool wrap = options.wrap && rect.w > 0 && std::isfinite(rect.w);

    Decode(text, style);

    float widest = 0;
    auto fits = [&](int px) {
        float s = static_cast<float>(px);
        widest = Break(wrap ? rect.w / s : kInfinity, false);
        return widest * s <= rect.w + 0.01f && BlockHeight(style, lines_.size(), spacing) * s <= rect.h + 0.01f;
    };
    const int requested = FontAtlas::PixelSize(size);
    const int smallest = std::min(requested, FontAtlas::PixelSize(Finite(options.minSize, 1)));
    int px = requested;
    bool fit = fits(px);
    if (options.bestFit && !fit && smallest < requested) {
        if (!fits(smallest)) {
            px = smallest;
        } else {
            int good = smallest, bad = requested;
            while (bad - good > 1) {
                int mid = good + (bad - good) / 2;
                (fits(mid) ? good : bad) = mid;
            }
            px = good;
            fit = fits(px);
        }
    }

    const float s = static_cast<float>(px);
    const float height = BlockHeight(style, lines_.size(), spacing) * s;
    const int index = static_cast<int>(align);
    const float col = static_cast<float>(index % 3) * 0.5f;  // 0 left, 0.5 centre, 1 right
    const float row = static_cast<float>(index / 3) * 0.5f;  // 0 top, 0.5 middle, 1 bottom
    // An unbounded side places the text from the rectangle's corner.
    const Rect place{rect.x, rect.y, std::isfinite(rect.w) ? rect.w : 0, std::isfinite(rect.h) ? rect.h : 0};
    const float top = place.y + (place.h - height) * row;
    out.size = s;
    out.fits = fit;
    out.missing = missing_;
    out.bounds = {place.x + (place.w - widest * s) * col, top, widest * s, height};

    // A reset halfway through would leave the first glyphs pointing at a cleared
    // atlas: lay out again into the fresh one, this time without clearing it.
    const std::uint64_t resets = atlas_.resets();
    Emit(style, px, top, place, align, spacing, true, out);
    if (atlas_.resets() != resets) {
        out.quads.clear();
        out.lines.clear();
        Emit(style, px, top, place, align, spacing, false, out);
    }
    out.atlasResets = atlas_.resets();
    if (items_.capacity() > kKeepScratch) std::vector<Item>().swap(items_);
    if (lines_.capacity() > kKeepScratch) std::vector<Line>().swap(lines_);
}

void TextLayout::Emit(FontStyle style, int px, float top, const Rect& rect, TextAlign align, float lineSpacing,
                      bool mayReset, LaidOutText& out) {
    const float s = static_cast<float>(px);
    const LineMetrics& em = atlas_.LinesEm(style);
    const float scale = s / static_cast<float>(FontAtlas::RasterSize(px, atlas_.options()));
    const float col = static_cast<float>(static_cast<int>(align) % 3) * 0.5f;
    const auto byteAt = [&](std::uint32_t k) {
        return k < items_.size() ? items_[k].byte : static_cast<std::uint32_t>(textSize_);
    };

    out.lines.reserve(lines_.size());
    for (std::size_t li = 0; li < lines_.size(); ++li) {
        const Line& line = lines_[li];
        TextLine tl;
        tl.width = line.width * s;
        tl.x = std::round(rect.x + (rect.w - tl.width) * col);
        tl.baseline = std::round(top + (em.ascender + static_cast<float>(li) * em.lineHeight * lineSpacing) * s);
        tl.firstQuad = static_cast<int>(out.quads.size());
        tl.firstByte = byteAt(line.begin);
        tl.endByte = byteAt(line.spanEnd);
        float pen = 0;
        for (std::uint32_t k = line.begin; k < line.end; ++k) {
            const Item& item = items_[k];
            if (k > line.begin) pen += item.kern * s;
            if (item.ch.ink) {
                const GlyphImage* img = atlas_.Image(item.ch, px, mayReset);
                if (img->page >= 0) {
                    out.quads.push_back({{tl.x + std::round(pen) + img->left * scale, tl.baseline - img->top * scale,
                                          img->width * scale, img->height * scale},
                                         img->uv, img->page});
                }
            }
            pen += item.ch.advance * s;
        }
        tl.quadCount = static_cast<int>(out.quads.size()) - tl.firstQuad;
        out.lines.push_back(tl);
    }
}

Vec2 TextLayout::Measure(std::string_view text, FontStyle style, float size, float maxWidth) {
    const float s = static_cast<float>(FontAtlas::PixelSize(size));
    Decode(text, style);
    float widest = Break(maxWidth > 0 && std::isfinite(maxWidth) ? maxWidth / s : kInfinity, true);
    Vec2 result{widest * s, BlockHeight(style, lines_.size(), 1) * s};
    if (items_.capacity() > kKeepScratch) std::vector<Item>().swap(items_);
    if (lines_.capacity() > kKeepScratch) std::vector<Line>().swap(lines_);
    return result;
}

} // namespace tw::text
