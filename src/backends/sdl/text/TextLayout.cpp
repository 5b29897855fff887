#include "backends/sdl/text/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::text {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::size_t kKeepScratch = 1 << 16;  // items kept between calls; huge texts give theirs back
// The shaping kept: texts up to kMaxCachedBytes long, all dropped at once when there
// are more than kMaxCachedTexts of them or kMaxCachedItems characters in all. A board
// of 500 rows shows 1,500 texts, so every frame of it finds its texts kept.
constexpr std::size_t kMaxCachedBytes = 4096;
constexpr std::size_t kMaxCachedTexts = 8192;
constexpr std::size_t kMaxCachedItems = 1 << 18;
// A longer text is kept on its own until another long one comes, when it is no longer
// than kKeepLongText bytes; beyond that it is shaped for every call.
constexpr std::size_t kKeepLongText = 1 << 17;

bool BreaksLine(char32_t cp) { return cp == U'\n' || cp == U'\r' || cp == 0x2028 || cp == 0x2029; }

// Where a line may wrap. No-break spaces (U+00A0, U+2007, U+202F) are not among them.
bool BreakOpportunity(char32_t cp) {
    return cp == U' ' || cp == U'\t' || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200B && cp != 0x2007) ||
           cp == 0x205F || cp == 0x3000;
}

float Finite(float v, float otherwise) { return std::isfinite(v) ? v : otherwise; }

}  // namespace

std::vector<char32_t> DecodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(DecodeUtf8At(s, i));
    return out;
}

const TextLayout::Shaped& TextLayout::Shape(std::string_view text, FontStyle style) {
    ShapeCache& cache = cache_[static_cast<std::size_t>(StyleIndex(style))];
    if (auto it = cache.find(text); it != cache.end()) return it->second;
    if (text.size() > kMaxCachedBytes) {
        if (longStyle_ == StyleIndex(style) && longText_ == text) return scratch_;
        longStyle_ = -1;
        ShapeInto(text, style, scratch_);
        longStyle_ = text.size() <= kKeepLongText ? StyleIndex(style) : -1;
        if (longStyle_ >= 0) longText_.assign(text);
        else std::string().swap(longText_);
        return scratch_;
    }
    Shaped fresh;
    ShapeInto(text, style, fresh);
    if (cachedTexts_ >= kMaxCachedTexts || cachedItems_ + fresh.items.size() > kMaxCachedItems) {
        for (ShapeCache& c : cache_) c.clear();
        cachedTexts_ = cachedItems_ = 0;
    }
    ++cachedTexts_;
    cachedItems_ += fresh.items.size();
    return cache.emplace(std::string(text), std::move(fresh)).first->second;
}

void TextLayout::ShapeInto(std::string_view text, FontStyle style, Shaped& out) {
    out.items.clear();
    out.glyphs.clear();
    out.missing = 0;
    out.textSize = static_cast<std::uint32_t>(text.size());
    codePoints_.clear();
    for (std::size_t i = 0; i < text.size();) {
        Item item;
        item.byte = static_cast<std::uint32_t>(i);
        char32_t cp = DecodeUtf8At(text, i);
        if (BreaksLine(cp)) {
            if (cp == U'\r' && i < text.size() && text[i] == '\n') ++i;  // "\r\n" is one break
            item.kind = Kind::Break;
        } else {
            item.kind = BreakOpportunity(cp) ? Kind::Space : Kind::Normal;
            CharInfo ch = atlas_.Char(style, cp);
            item.advance = ch.advance;
            item.face = ch.face;
            item.ink = ch.ink;
            if (ch.missing) ++out.missing;
            if (ch.face == kBoxFace) {
                item.firstGlyph = static_cast<std::uint32_t>(out.glyphs.size());
                item.glyphCount = 1;
                out.glyphs.push_back({ch.glyph, 0, ch.advance, 0, 0});
            }
        }
        out.items.push_back(item);
        codePoints_.push_back(cp);
    }

    // Each run of characters of one face between hard breaks goes through the shaper
    // together, spaces included, so a pair kerns whatever line it ends up on.
    const std::size_t n = out.items.size();
    for (std::size_t i = 0; i < n;) {
        const Item& first = out.items[i];
        if (first.kind == Kind::Break || first.face >= kBoxFace) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool letters = first.kind == Kind::Normal;
        for (; j < n && out.items[j].kind != Kind::Break && out.items[j].face == first.face; ++j)
            letters |= out.items[j].kind == Kind::Normal;
        if (!letters) {
            i = j;  // only spaces: nothing to shape, each keeps its own advance
            continue;
        }
        const std::size_t from = out.glyphs.size();
        atlas_.Shape(first.face, codePoints_.data() + i, j - i, out.glyphs);
        if (out.glyphs.size() > from) {
            for (std::size_t k = i; k < j; ++k) {
                Item& item = out.items[k];
                item.advance = 0;
                item.joined = k > i;
            }
            for (std::size_t g = from; g < out.glyphs.size(); ++g) {
                Item& item = out.items[i + out.glyphs[g].cluster];
                if (item.glyphCount == 0) item.firstGlyph = static_cast<std::uint32_t>(g);
                ++item.glyphCount;
                item.joined = false;
                item.advance += out.glyphs[g].advance;
            }
            // A character merged into the one before it is drawn by that one's glyphs
            // and takes no room of its own.
            for (std::size_t k = i + 1, head = i; k < j; ++k) {
                Item& item = out.items[k];
                if (!item.joined) {
                    head = k;
                    continue;
                }
                out.items[head].ink |= item.ink;
                item.ink = false;
            }
        } else {
            // The shaper gave nothing (out of memory): the characters as they are, unkerned.
            for (std::size_t k = i; k < j; ++k) {
                Item& item = out.items[k];
                item.firstGlyph = static_cast<std::uint32_t>(out.glyphs.size());
                item.glyphCount = 1;
                out.glyphs.push_back({atlas_.Char(style, codePoints_[k]).glyph, 0, item.advance, 0, 0});
            }
        }
        i = j;
    }
    if (codePoints_.capacity() > kKeepScratch) std::vector<char32_t>().swap(codePoints_);
}

float TextLayout::Break(float maxWidth, bool countTrailingSpaces) {
    lines_.clear();
    const std::vector<Item>& items = text_->items;
    const auto n = static_cast<std::uint32_t>(items.size());
    if (n == 0) return 0;
    const float limit = maxWidth * (1 + 1e-5f) + 1e-6f;

    std::uint32_t begin = 0, contentEnd = 0;  // the line so far, and where its last word ends
    float pen = 0, contentWidth = 0;
    std::size_t paragraph = 0;  // the first line of the paragraph
    // `spanEnd` is where the line's characters end in the text: past the spaces
    // before a hard break or the end, but not the spaces swallowed by a wrap.
    auto finish = [&](std::uint32_t next, std::uint32_t spanEnd, bool wrapped) {
        float width = countTrailingSpaces && spanEnd > contentEnd ? pen : contentWidth;
        lines_.push_back({begin, contentEnd, spanEnd, width, wrapped});
        begin = contentEnd = next;
        pen = contentWidth = 0;
    };

    for (std::uint32_t i = 0; i < n;) {
        if (items[i].kind == Kind::Break) {
            finish(i + 1, i, false);
            Rebalance(paragraph, limit, countTrailingSpaces);
            paragraph = lines_.size();
            ++i;
            continue;
        }
        if (items[i].kind == Kind::Space) {
            pen += items[i].advance;
            ++i;
            continue;
        }
        std::uint32_t j = i;
        float word = 0;
        for (; j < n && items[j].kind == Kind::Normal; ++j) word += items[j].advance;
        if (pen + word <= limit) {
            pen += word;
            contentEnd = j;
            contentWidth = pen;
            i = j;
        } else if (contentEnd > begin) {
            finish(i, contentEnd, true);  // the word starts the next line; the spaces before it go
        } else {
            // The word alone is wider than the line: as much as fits, at least one
            // character, and never half of what the shaper made one cluster.
            std::uint32_t k = i;
            while (k < j) {
                std::uint32_t e = k + 1;
                float a = items[k].advance;
                for (; e < j && items[e].joined; ++e) a += items[e].advance;
                if (k > i && pen + a > limit) break;
                pen += a;
                k = e;
            }
            contentEnd = k;
            contentWidth = pen;
            if (k < j) finish(k, k, false);
            i = k;
        }
    }
    finish(n, n, false);
    Rebalance(paragraph, limit, countTrailingSpaces);
    float widest = 0;
    for (const Line& l : lines_) widest = std::max(widest, l.width);
    return widest;
}

void TextLayout::Rebalance(std::size_t firstLine, float limit, bool countTrailingSpaces) {
    if (lines_.size() < firstLine + 2) return;
    Line& last = lines_.back();
    Line& prev = lines_[lines_.size() - 2];
    if (!prev.wrapped) return;  // a word broken by character, not a word on its own
    const std::vector<Item>& items = text_->items;
    for (std::uint32_t k = last.begin; k < last.end; ++k)
        if (items[k].kind == Kind::Space) return;  // more than one word already
    // The previous line's last word, and the end of the words before it.
    std::uint32_t word = prev.end;
    while (word > prev.begin && items[word - 1].kind == Kind::Normal) --word;
    std::uint32_t rest = word;
    while (rest > prev.begin && items[rest - 1].kind == Kind::Space) --rest;
    if (rest == prev.begin) return;  // that line has a single word: it cannot give one
    auto width = [&](std::uint32_t from, std::uint32_t to) {
        float w = 0;
        for (std::uint32_t k = from; k < to; ++k) w += items[k].advance;
        return w;
    };
    const float joined = width(word, last.end);
    if (joined > limit) return;  // the two would not fit one line: it would take another
    prev.end = prev.spanEnd = rest;
    prev.width = width(prev.begin, rest);
    last.begin = word;
    last.width = countTrailingSpaces && last.spanEnd > last.end ? width(word, last.spanEnd) : joined;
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

    ReleaseScratch();
    text_ = &Shape(text, style);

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
    out.missing = text_->missing;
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
    lastSize_ = s;
}

void TextLayout::ReleaseScratch() {
    if (longStyle_ < 0 && scratch_.items.capacity() > kKeepScratch) scratch_ = Shaped{};
    if (lines_.capacity() > kKeepScratch) std::vector<Line>().swap(lines_);
    text_ = nullptr;
}

void TextLayout::Emit(FontStyle style, int px, float top, const Rect& rect, TextAlign align, float lineSpacing,
                      bool mayReset, LaidOutText& out) {
    const float s = static_cast<float>(px);
    const LineMetrics& em = atlas_.LinesEm(style);
    const float scale = s / static_cast<float>(FontAtlas::RasterSize(px, atlas_.options()));
    const float col = static_cast<float>(static_cast<int>(align) % 3) * 0.5f;
    const std::vector<Item>& items = text_->items;
    const auto byteAt = [&](std::uint32_t k) { return k < items.size() ? items[k].byte : text_->textSize; };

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
            const Item& item = items[k];
            if (item.ink) {
                CharInfo c;
                c.face = item.face;
                c.ink = true;
                float at = pen;
                for (std::uint32_t g = item.firstGlyph; g < item.firstGlyph + item.glyphCount; ++g) {
                    const ShapedGlyph& glyph = text_->glyphs[g];
                    c.glyph = glyph.glyph;
                    const GlyphImage* img = atlas_.Image(c, px, mayReset);
                    if (img->page >= 0) {
                        const float rise = glyph.dy != 0 ? std::round(glyph.dy * s) : 0.0f;  // marks only
                        out.quads.push_back(
                            {{tl.x + std::round(at + glyph.dx * s) + img->left * scale,
                              tl.baseline - rise - img->top * scale, img->width * scale, img->height * scale},
                             img->uv,
                             img->page});
                    }
                    at += glyph.advance * s;
                }
            }
            pen += item.advance * s;
        }
        tl.quadCount = static_cast<int>(out.quads.size()) - tl.firstQuad;
        out.lines.push_back(tl);
    }
}

Vec2 TextLayout::Measure(std::string_view text, FontStyle style, float size, float maxWidth) {
    const float s = static_cast<float>(FontAtlas::PixelSize(size));
    ReleaseScratch();
    text_ = &Shape(text, style);
    float widest = Break(maxWidth > 0 && std::isfinite(maxWidth) ? maxWidth / s : kInfinity, true);
    lastSize_ = s;
    return {widest * s, BlockHeight(style, lines_.size(), 1) * s};
}

float TextLayout::PenOffset(std::size_t line, std::uint32_t byte) const {
    if (!text_ || line >= lines_.size()) return 0;
    const Line& l = lines_[line];
    float pen = 0;
    for (std::uint32_t k = l.begin; k < l.spanEnd && text_->items[k].byte < byte; ++k) pen += text_->items[k].advance;
    return pen * lastSize_;
}

}  // namespace tw::text
