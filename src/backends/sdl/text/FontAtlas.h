#pragma once
// Glyphs for the window build: font faces loaded through FreeType, rasterized on
// demand and packed into single-channel (alpha) atlas pages that the renderer
// uploads as textures. Nothing here touches the GPU or the window.
//
// How the atlas spends memory
// - Glyphs are rasterized on first use at whole-pixel sizes (see PixelSize).
//   Sizes above AtlasOptions::maxRasterSize share the bitmap rasterized at that
//   size and are drawn scaled up, so very large text cannot flood the atlas.
// - Pages are square, pageSize pixels a side, one byte a pixel, row 0 at the top
//   (v = 0 is the first row uploaded). Glyphs are shelf-packed with an empty
//   gutter of kGlyphPadding pixels on every side, so linear filtering never
//   picks up a neighbour.
// - When no page has room a new page opens, up to maxPages. When all of them are
//   full the atlas is cleared and rebuilt from whatever is asked for next:
//   resets() goes up and every uv handed out before is stale. A single layout
//   never mixes the two (TextLayout lays itself out again after a reset it
//   caused); a renderer that laid out several labels this frame compares
//   resets() with LaidOutText::atlasResets and lays the stale ones out again.
// - Character lookups (which face has a glyph, its advance) are independent of
//   size and kept in small bounded tables that are dropped when they grow large.
//
// Shaping: each loaded face also has a HarfBuzz font over the same FreeType face,
// scaled to its units per em, so what Shape() gives is the same at every size. It
// reads kerning and mark positions from the face's GPOS table (or its old 'kern'
// table) and keeps ligatures and contextual alternates off, so digits, "fi" or
// "->" stay one glyph per character as typed.
//
// Not thread-safe: one atlas belongs to the thread that renders.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tw::text {

enum class FontFamily : std::uint8_t { Sans, Display };

struct FontStyle {
    FontFamily family = FontFamily::Sans;
    bool bold = false;
    friend bool operator==(FontStyle, FontStyle) = default;
};

constexpr int kStyleCount = 4;
constexpr int StyleIndex(FontStyle s) { return (s.family == FontFamily::Display ? 2 : 0) + (s.bold ? 1 : 0); }

// The UI names faces "sans" (body text) and "display" (the rounded face). Any
// other name gets the body face.
FontStyle MakeFontStyle(std::string_view family, bool bold);

// No usable font file was found or opened. The message lists every path tried.
class FontNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The font files of each style in the order glyphs are looked up: the style's own
// face first, then the others for characters it lacks. Every list is non-empty.
struct FontFiles {
    std::array<std::vector<std::string>, kStyleCount> chains;
    const std::vector<std::string>& For(FontStyle s) const { return chains[StyleIndex(s)]; }
};

// Where fonts are looked for: $TW_FONT_DIR first when it is set, then the fonts/ folder
// of the game's data folder beside the binary (<its folder>/../share/twirlaxy3d/fonts,
// where a bundle carries its own), then the folders the Debian font packages install into.
std::vector<std::string> DefaultFontDirs();

// Finds Inter (body) and Comfortaa (display) in `dirs`, earlier folders winning,
// with DejaVu Sans standing in for whatever is missing. Throws FontNotFoundError
// when not a single file exists.
FontFiles FindFontFiles(const std::vector<std::string>& dirs);
inline FontFiles FindFontFiles() { return FindFontFiles(DefaultFontDirs()); }

struct UvRect {
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    friend bool operator==(UvRect, UvRect) = default;
};

struct AtlasOptions {
    int pageSize = 1024;      // pixels a side of each page
    int maxPages = 4;         // pages before the atlas is cleared and rebuilt
    int maxRasterSize = 256;  // larger sizes reuse this raster, scaled; at most pageSize / 4
};

constexpr int kGlyphPadding = 1;  // empty pixels around every glyph in a page
constexpr int kMaxPixelSize = 4096;

// Vertical metrics in pixels at one size. The descender is the depth below the
// baseline (positive); lineHeight is the distance between baselines.
struct LineMetrics {
    float ascender = 0, descender = 0, lineHeight = 0;
};

// A character as the layout sees it, the same at every size.
struct CharInfo {
    float advance = 0;        // em
    std::uint32_t glyph = 0;  // glyph index in its face
    std::uint8_t face = 0;    // which loaded face draws it, or kBoxFace / kNoFace
    bool ink = false;         // draws something (spaces and controls do not)
    bool missing = false;     // no face has it; drawn as the replacement box
    bool known = false;       // filled in (cache bookkeeping)
};
constexpr std::uint8_t kBoxFace = 254;  // the replacement box
constexpr std::uint8_t kNoFace = 255;   // zero-width, nothing drawn

// One glyph of a shaped run, in em. `cluster` is the index, in the code points
// given to Shape(), of the first character the glyph stands for; a character
// the shaper merged into the one before it (a base and its accent drawn as one
// glyph) has no glyph of its own. Glyphs come in the order of their clusters.
struct ShapedGlyph {
    std::uint32_t glyph = 0;  // glyph index in the face
    std::uint32_t cluster = 0;
    float advance = 0;     // how far the pen moves after it, kerning included
    float dx = 0, dy = 0;  // where it is drawn from the pen; dy is upwards
};

// A glyph rasterized at one pixel size and where it sits in the atlas.
struct GlyphImage {
    std::int16_t left = 0, top = 0;       // bitmap offset from the pen on the baseline; top is upwards
    std::uint16_t width = 0, height = 0;  // bitmap size in pixels
    UvRect uv;
    std::int16_t page = -1;  // -1: nothing to draw
};

// Everything about one glyph at a size, in pixels, for callers outside the layout.
struct Glyph {
    float advance = 0;
    float bearingX = 0, bearingY = 0;  // pen on the baseline to the bitmap's top-left; y is upwards
    float width = 0, height = 0;       // of the drawn quad
    UvRect uv;
    int page = -1;  // -1: nothing to draw
    bool missing = false;
};

struct AtlasPage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // width * height bytes of coverage, row 0 at the top
    std::uint64_t generation = 0;      // goes up whenever the pixels change
    // The part changed since MarkUploaded, in pixels [x0, x1) x [y0, y1); empty when clean.
    int dirtyX0 = 0, dirtyY0 = 0, dirtyX1 = 0, dirtyY1 = 0;
    bool dirty() const { return dirtyX1 > dirtyX0 && dirtyY1 > dirtyY0; }
};

class FontAtlas {
public:
    explicit FontAtlas(const FontFiles& files, AtlasOptions options = {});
    FontAtlas() : FontAtlas(FindFontFiles()) {}
    ~FontAtlas();
    FontAtlas(const FontAtlas&) = delete;
    FontAtlas& operator=(const FontAtlas&) = delete;

    // A requested size as the whole number of pixels glyphs are made at, 1..kMaxPixelSize.
    static int PixelSize(float size);

    // The faces actually loaded, in load order (a CharInfo's face indexes this).
    const std::vector<std::string>& facePaths() const { return facePaths_; }
    const AtlasOptions& options() const { return options_; }

    // Line metrics of a style's own face, in em and at a size.
    const LineMetrics& LinesEm(FontStyle s) const { return linesEm_[StyleIndex(s)]; }
    LineMetrics Lines(FontStyle s, float size) const;

    CharInfo Char(FontStyle s, char32_t cp) {
        int si = StyleIndex(s);
        if (cp < kLatinTable && latin_[si][cp].known) return latin_[si][cp];
        return CharSlow(si, cp);
    }
    // Shapes `count` code points that all come from loaded face `face` (as Char
    // gives it) as one left-to-right run and appends its glyphs to `out`. A face
    // that is not loaded gives nothing.
    void Shape(std::uint8_t face, const char32_t* codePoints, std::size_t count, std::vector<ShapedGlyph>& out);

    // The glyph of `c` at `pixelSize` (PixelSize already applied), rasterized into
    // the atlas on first use. With mayReset false a full atlas is not cleared and
    // the glyph gets no place (page -1) instead. Never null; the pointer is valid
    // until the next call.
    const GlyphImage* Image(const CharInfo& c, int pixelSize, bool mayReset = true);
    static int RasterSize(int pixelSize, const AtlasOptions& o) {
        return pixelSize < o.maxRasterSize ? pixelSize : o.maxRasterSize;
    }

    Glyph GetGlyph(FontStyle s, char32_t cp, float size);

    int pageCount() const { return static_cast<int>(pages_.size()); }
    const AtlasPage& page(int i) const { return pages_[static_cast<std::size_t>(i)]; }
    // Call once the page's dirty part is on the GPU.
    void MarkUploaded(int page);
    bool dirty() const;
    std::uint64_t generation() const { return generation_; }  // any pixel change, any page
    std::uint64_t resets() const { return resets_; }          // times the atlas was cleared

    // Drops every glyph image and starts over with one empty page.
    void Clear();

private:
    static constexpr char32_t kLatinTable = 256;
    static constexpr int kMaxFaces = 16;
    struct Impl;

    CharInfo CharSlow(int style, char32_t cp);
    bool Place(int w, int h, bool mayReset, int& page, int& x, int& y);
    void Blit(int page, int x, int y, int w, int h, const std::uint8_t* src, int pitch);

    AtlasOptions options_;
    std::unique_ptr<Impl> impl_;
    std::vector<std::string> facePaths_;
    std::array<LineMetrics, kStyleCount> linesEm_{};
    std::array<std::array<CharInfo, kLatinTable>, kStyleCount> latin_{};
    std::vector<AtlasPage> pages_;
    std::uint64_t generation_ = 0;
    std::uint64_t resets_ = 0;
};

}  // namespace tw::text
