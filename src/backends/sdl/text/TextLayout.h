#pragma once
// Lays UTF-8 text out in a rectangle as textured quads over a FontAtlas: word
// wrapping, hard breaks, best-fit shrinking and the nine UI alignments. All
// positions are in pixels with y growing downwards, like tw::Rect; glyphs sit
// on whole pixels.
//
// Lines break at spaces (the spaces at a break are dropped), at '\n' (and "\r\n",
// U+2028, U+2029), and inside a word only when the word alone is wider than the
// rectangle. A rectangle without a positive width does not wrap.
//
// No orphans: when a wrapped paragraph would end with one word alone on its last
// line, the last word of the line before moves down to keep it company, provided
// that line keeps a word of its own and the two fit the width. The block never
// gets wider than the rectangle nor a line longer, so best fit picks the same size.
//
// Shaping: the text is shaped by HarfBuzz (FontAtlas::Shape) in runs of one face
// between hard breaks, so advances, GPOS kerning and accents come from the shaper.
// Characters a face lacks come from the next face of the style, and those no face
// has are boxes. A base and the accents the shaper merged into it stay together:
// a line never breaks between them, and the byte ranges of lines follow the text.
// A text's shaping is kept (per style, in em, so for every size) and laying the
// same text out again, as the UI does every frame, only breaks and places it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backends/sdl/text/FontAtlas.h"
#include "platform/Math.h"
#include "platform/UI.h"

namespace tw::text {

// Reads the code point at byte `i` and moves `i` past it. Malformed input gives
// U+FFFD per maximal ill-formed subsequence, the way browsers do, so whatever is
// valid around it survives.
inline char32_t DecodeUtf8At(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i++);
    if (c < 0x80) return c;
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0Fu;
        if (c == 0xE0) lo = 0xA0;       // no overlong forms
        else if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07u;
        if (c == 0xF0) lo = 0x90;
        else if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0xFFFD;
    }
    for (int k = 0; k < need; ++k, lo = 0x80, hi = 0xBF) {
        if (i >= s.size()) return 0xFFFD;
        unsigned char d = byte(i);
        if (d < lo || d > hi) return 0xFFFD;  // the offending byte starts the next character
        cp = (cp << 6) | (d & 0x3Fu);
        ++i;
    }
    return cp;
}

std::vector<char32_t> DecodeUtf8(std::string_view s);

struct TextOptions {
    bool wrap = true;
    bool bestFit = false;   // shrink (in whole pixels) until the text fits the rectangle
    float minSize = 12;     // pixels; best fit goes no smaller
    float lineSpacing = 1;  // times the face's line height
};

struct TextQuad {
    Rect rect;  // pixels
    UvRect uv;
    int page = 0;
};

struct TextLine {
    float x = 0, width = 0;  // pixels; trailing spaces are not counted
    float baseline = 0;      // pixels, whole
    int firstQuad = 0, quadCount = 0;
    // The line's characters in the source text, with the spaces before a hard
    // break or the end; the spaces where a line wraps belong to neither line.
    std::uint32_t firstByte = 0, endByte = 0;
};

struct LaidOutText {
    std::vector<TextQuad> quads;
    std::vector<TextLine> lines;
    float size = 0;                 // the whole-pixel size used
    Rect bounds;                    // widest line by the height of the lines, placed by the alignment
    bool fits = true;               // the bounds fit inside the rectangle
    int missing = 0;                // characters no face has, drawn as boxes
    std::uint64_t atlasResets = 0;  // the FontAtlas::resets() the uvs belong to
};

class TextLayout {
public:
    explicit TextLayout(FontAtlas& atlas) : atlas_(atlas) {}

    // Lays `text` out in `rect`, reusing `out`'s storage.
    void Layout(std::string_view text, FontStyle style, float size, const Rect& rect, TextAlign align,
                const TextOptions& options, LaidOutText& out);
    LaidOutText Layout(std::string_view text, FontStyle style, float size, const Rect& rect, TextAlign align,
                       const TextOptions& options = {}) {
        LaidOutText out;
        Layout(text, style, size, rect, align, options, out);
        return out;
    }

    // Width and height of the text's lines at a size, wrapped at maxWidth when it
    // is positive. Unlike a laid-out line, the width counts trailing spaces (it is
    // how far the pen moved, which is where a caret after them goes), except the
    // spaces swallowed where a line wraps. Rasterizes nothing.
    Vec2 Measure(std::string_view text, FontStyle style, float size, float maxWidth = 0);

    // After Layout: how far from the start of line `line` of that layout the pen
    // is when it reaches byte `byte` of the text, in pixels (kerning and the spaces
    // before it counted). 0 for a line that layout does not have.
    float PenOffset(std::size_t line, std::uint32_t byte) const;

    FontAtlas& atlas() { return atlas_; }
    std::size_t cachedTexts() const { return cachedTexts_; }  // texts whose shaping is kept

private:
    enum class Kind : std::uint8_t { Normal, Space, Break };
    struct Item {
        float advance = 0;  // em: its glyphs' advances (kerning included), or the space's
        std::uint32_t byte = 0;
        std::uint32_t firstGlyph = 0;  // its glyphs in Shaped::glyphs
        std::uint32_t glyphCount = 0;
        std::uint8_t face = kNoFace;
        Kind kind = Kind::Normal;
        bool ink = false;
        bool joined = false;  // shaped into the character before it: no break between them
    };
    struct Shaped {
        std::vector<Item> items;
        std::vector<ShapedGlyph> glyphs;
        std::uint32_t textSize = 0;
        int missing = 0;
    };
    struct Line {
        std::uint32_t begin = 0, end = 0;  // items drawn; end leaves out trailing spaces
        std::uint32_t spanEnd = 0;         // items the line owns (see TextLine::endByte)
        float width = 0;                   // em
        bool wrapped = false;              // ends where the text wrapped at a space
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using ShapeCache = std::unordered_map<std::string, Shaped, TextHash, std::equal_to<>>;

    // The text's shaping, from the cache or made now; valid until the next call.
    const Shaped& Shape(std::string_view text, FontStyle style);
    void ShapeInto(std::string_view text, FontStyle style, Shaped& out);
    // Breaks the items into lines_ at `maxWidth` em (infinite for no wrapping);
    // returns the widest line in em.
    float Break(float maxWidth, bool countTrailingSpaces);
    void Rebalance(std::size_t firstLine, float limit, bool countTrailingSpaces);
    float BlockHeight(FontStyle style, std::size_t lines, float lineSpacing) const;
    void Emit(FontStyle style, int px, float top, const Rect& rect, TextAlign align, float lineSpacing, bool mayReset,
              LaidOutText& out);
    void ReleaseScratch();

    FontAtlas& atlas_;
    const Shaped* text_ = nullptr;  // what the last call laid out
    float lastSize_ = 0;            // its pixel size
    Shaped scratch_;                // a text too long for the cache: the last one
    std::string longText_;          // that text, while scratch_ is kept for it
    int longStyle_ = -1;            // its style index; -1 when scratch_ is not kept
    std::vector<char32_t> codePoints_;
    std::vector<Line> lines_;
    std::array<ShapeCache, kStyleCount> cache_;
    std::size_t cachedTexts_ = 0, cachedItems_ = 0;
};

}  // namespace tw::text
