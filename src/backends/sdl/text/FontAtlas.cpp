// FontAtlas: the fonts (FreeType faces, shaped by HarfBuzz) as glyphs packed into atlas pages.
//
// Contents (each part begins at a "// [SECTION] name" line):
//   Faces, fallback chains and limits
//   Invisible and blank characters
//   The shelf packer
//   Finding the font files
//   FontAtlas: faces, sizes, line metrics and characters
//   Shaping a run with HarfBuzz
//   Glyph images and the atlas pages
//   Glyphs, uploads and clearing

#include "backends/sdl/text/FontAtlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <hb-ft.h>
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <unordered_map>

#include "InstallLayout.h"

namespace tw::text {
namespace {

// [SECTION] Faces, fallback chains and limits
// The files each face is known by, best first.
enum Role { SansRegular, SansBold, DisplayRegular, DisplayBold, FallbackRegular, FallbackBold, kRoleCount };

// The lists stand in the order of Role, whose value is the index. Within one folder the earlier
// name wins.
const std::vector<const char*>& RoleFiles(int role) {
    static const std::array<std::vector<const char*>, kRoleCount> files = {{
        {"Inter-Regular.otf", "Inter-Regular.ttf"},
        {"Inter-Bold.otf", "Inter-Bold.ttf", "Inter-SemiBold.otf", "Inter-SemiBold.ttf"},
        {"Comfortaa-Regular.ttf"},
        {"Comfortaa-Bold.ttf"},
        {"DejaVuSans.ttf"},
        {"DejaVuSans-Bold.ttf"},
    }};
    return files[static_cast<std::size_t>(role)];
}

// Which faces a style looks in, in order. A style keeps to its own weight before
// borrowing from the other one, and the body face covers for the display face.
constexpr std::array<std::array<int, kRoleCount>, kStyleCount> kChains = {{
    {SansRegular, FallbackRegular, DisplayRegular, SansBold, FallbackBold, DisplayBold},
    {SansBold, FallbackBold, SansRegular, FallbackRegular, DisplayBold, DisplayRegular},
    {DisplayRegular, SansRegular, FallbackRegular, DisplayBold, SansBold, FallbackBold},
    {DisplayBold, SansBold, FallbackBold, DisplayRegular, SansRegular, FallbackRegular},
}};

constexpr float kBoxAdvance = 0.6f;          // em, the replacement box and its side bearings
constexpr std::size_t kMaxChars = 8192;      // per style, beyond the Latin-1 table
constexpr std::size_t kMaxImages = 1 << 16;  // glyph images (many are empty: spaces at each size)

// [SECTION] Invisible and blank characters
// Characters that take no room and draw nothing, whatever the font says.
bool Invisible(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           cp == 0xFEFF || (cp >= 0xE0100 && cp <= 0xE01EF) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF;
}

// Characters that advance the pen but draw nothing. When no face has one, CharSlow gives it the
// plain space's entry.
bool Blank(char32_t cp) {
    return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// [SECTION] The shelf packer
struct Shelf {
    int y = 0, h = 0, x = 0;
};

// Rows of glyphs, each as tall as the first glyph that opened it (rounded up a little).
struct Packer {
    std::vector<Shelf> shelves;
    int nextY = 0;

    // Picks the lowest shelf that has the height and the room. If it would waste more than h / 4 +
    // 2 rows, a new shelf is opened while height remains: for h = 20 the limit is 7, so a 24-row
    // shelf is taken and a 28-row one is not. A wasteful shelf is still used before giving up. The
    // width is not checked for a new shelf, so the caller must keep w within size.
    bool Fit(int w, int h, int size, int& outX, int& outY) {
        Shelf* best = nullptr;
        for (Shelf& s : shelves)
            if (s.h >= h && s.x + w <= size && (!best || s.h < best->h)) best = &s;
        bool tight = best && best->h - h <= h / 4 + 2;
        if (!tight && nextY + h <= size) {
            // Rounded up to a multiple of four, 21 to 24, so slightly taller glyphs can share the
            // shelf, but never past the page's end.
            int rounded = std::min((h + 3) & ~3, size - nextY);
            shelves.push_back({nextY, rounded, 0});
            nextY += rounded;
            best = &shelves.back();
        }
        if (!best) return false;
        outX = best->x;
        outY = best->y;
        best->x += w;
        return true;
    }
};

// A style index holds bold in bit 0 and is 2 or more for the display family, so 3 is display bold.
// kChains and StyleName use the same order.
FontStyle StyleOf(int style) { return {style >= 2 ? FontFamily::Display : FontFamily::Sans, (style & 1) != 0}; }

std::string StyleName(int style) {
    static const char* names[kStyleCount] = {"sans", "sans bold", "display", "display bold"};
    return names[style];
}

}  // namespace

// [SECTION] Finding the font files
FontStyle MakeFontStyle(std::string_view family, bool bold) {
    // Every family name but "display", the empty one included, means sans.
    return {family == "display" ? FontFamily::Display : FontFamily::Sans, bold};
}

// The order is the precedence: FindFontFiles takes the first folder that has a file for a role, so
// TW_FONT_DIR overrides the bundle, and the bundle overrides the system's folders.
std::vector<std::string> DefaultFontDirs() {
    std::vector<std::string> dirs;
    if (const char* own = std::getenv("TW_FONT_DIR"); own && *own) dirs.emplace_back(own);
    // The fonts a self-contained bundle carries, in the data folder beside its binary.
    if (const auto self = ThisExecutable(); !self.empty()) dirs.push_back((DataFolderBeside(self) / "fonts").string());
    for (const char* d :
         {"/usr/share/fonts/opentype/inter", "/usr/share/fonts/truetype/inter", "/usr/share/fonts/truetype/comfortaa",
          "/usr/share/fonts/truetype/dejavu", "/usr/local/share/fonts"})
        dirs.emplace_back(d);
    return dirs;
}

// Finds one file per role, then lists the found files in each style's order. Folders outrank
// names: an Inter-Regular.ttf in the first folder beats an Inter-Regular.otf in the second. Roles
// without a file are left out of the chains.
FontFiles FindFontFiles(const std::vector<std::string>& dirs) {
    std::array<std::string, kRoleCount> found;
    std::vector<std::string> tried;
    for (int role = 0; role < kRoleCount; ++role) {
        for (const std::string& dir : dirs) {
            for (const char* name : RoleFiles(role)) {
                std::string path = (std::filesystem::path(dir) / name).string();
                // With an error code, a folder that cannot be read counts as not having the file
                // instead of throwing.
                std::error_code ec;
                if (std::filesystem::is_regular_file(path, ec)) {
                    found[static_cast<std::size_t>(role)] = path;
                    break;
                }
                tried.push_back(path);
            }
            if (!found[static_cast<std::size_t>(role)].empty()) break;
        }
    }

    FontFiles files;
    for (int s = 0; s < kStyleCount; ++s) {
        auto& chain = files.chains[static_cast<std::size_t>(s)];
        for (int role : kChains[static_cast<std::size_t>(s)]) {
            const std::string& path = found[static_cast<std::size_t>(role)];
            if (!path.empty() && std::find(chain.begin(), chain.end(), path) == chain.end()) chain.push_back(path);
        }
    }
    // Each chain draws on all the roles, so one found file fills every chain, and looking at the
    // first is enough.
    if (files.chains[0].empty()) {
        std::string msg =
            "no font file found (install fonts-inter, fonts-comfortaa or fonts-dejavu-core, "
            "or point TW_FONT_DIR at a folder holding them); tried:";
        for (const std::string& p : tried) msg += "\n  " + p;
        throw FontNotFoundError(msg);
    }
    return files;
}

// [SECTION] FontAtlas: faces, sizes, line metrics and characters
struct FontAtlas::Impl {
    // One opened font file, seen by FreeType for characters and images and by HarfBuzz for
    // shaping. A size of 0 means that none is set or that the last attempt failed, so Image sets
    // it again.
    struct Face {
        FT_Face ft = nullptr;
        hb_font_t* hb = nullptr;  // over `ft`, in font units
        float unitsPerEm = 1;
        int size = 0;  // the pixel size last set on it
    };

    FT_Library lib = nullptr;
    std::vector<Face> faces;
    // Indexes into faces, in the order a character is looked up.
    std::array<std::vector<std::uint8_t>, kStyleCount> chains;
    // Only characters from kLatinTable up; lower ones are kept in latin_.
    std::array<std::unordered_map<char32_t, CharInfo>, kStyleCount> chars;
    // Growing this map does not move its elements, so the pointers Image returns into it hold
    // until Clear.
    std::unordered_map<std::uint64_t, GlyphImage> images;
    // One per atlas page, at the same index as in pages_.
    std::vector<Packer> packers;
    std::vector<std::uint8_t> scratch;
    // What Image returns when the atlas is full. It is kept out of images so that the glyph is
    // tried again later.
    GlyphImage noRoom;
    hb_buffer_t* buffer = nullptr;
    std::array<hb_feature_t, 4> features{};

    // The HarfBuzz font goes first because it holds a reference on the FreeType face. The library
    // closes last, after the faces that belong to it.
    ~Impl() {
        if (buffer) hb_buffer_destroy(buffer);
        for (Face& f : faces) {
            if (f.hb) hb_font_destroy(f.hb);
            FT_Done_Face(f.ft);
        }
        if (lib) FT_Done_FreeType(lib);
    }
};

// Opens each distinct file once, however many chains name it, and turns the chains of paths into
// chains of face indexes. A file that cannot be used is skipped; only a style left with no face at
// all throws.
FontAtlas::FontAtlas(const FontFiles& files, AtlasOptions options)
    : options_(options), impl_(std::make_unique<Impl>()) {
    // The page size is settled first because the raster limit depends on it: a 64-pixel page
    // allows glyphs rasterized at 16 at most.
    options_.pageSize = std::clamp(options_.pageSize, 64, 8192);
    options_.maxPages = std::clamp(options_.maxPages, 1, 64);
    options_.maxRasterSize = std::clamp(options_.maxRasterSize, 4, options_.pageSize / 4);

    // impl_ is already built, so when this constructor throws, Impl's destructor still releases
    // what it holds.
    if (FT_Init_FreeType(&impl_->lib)) throw FontNotFoundError("FreeType could not be started");
    impl_->buffer = hb_buffer_create();
    if (!hb_buffer_allocation_successful(impl_->buffer)) throw std::bad_alloc();
    // One glyph per character as typed: no ligatures, no contextual alternates.
    const char* off[] = {"-liga", "-clig", "-calt", "-dlig"};
    // The -1 marks the strings as null-terminated. The list must be as long as Impl::features.
    for (std::size_t i = 0; i < impl_->features.size(); ++i) hb_feature_from_string(off[i], -1, &impl_->features[i]);

    std::vector<std::string> failed;
    for (int s = 0; s < kStyleCount; ++s) {
        for (const std::string& path : files.chains[static_cast<std::size_t>(s)]) {
            auto known = std::find(facePaths_.begin(), facePaths_.end(), path);
            std::size_t index = static_cast<std::size_t>(known - facePaths_.begin());
            if (known == facePaths_.end()) {
                // A path that failed for one style is not opened again for the next.
                if (std::find(failed.begin(), failed.end(), path) != failed.end()) continue;
                FT_Face face = nullptr;
                // The limit is tested first, so a file beyond kMaxFaces is never opened. Indexes
                // are stored as std::uint8_t and must fit it.
                if (facePaths_.size() >= kMaxFaces || FT_New_Face(impl_->lib, path.c_str(), 0, &face)) {
                    failed.push_back(path);
                    continue;
                }
                // Everything here is measured in fractions of the em, which needs outlines and a
                // nonzero em size to divide by.
                if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
                    FT_Done_Face(face);
                    failed.push_back(path);
                    continue;
                }
                FT_Select_Charmap(face, FT_ENCODING_UNICODE);
                // Shaped in font units (size-independent) with HarfBuzz's own OpenType
                // metrics, which read the same advances as FT_LOAD_NO_SCALE.
                hb_face_t* hbFace = hb_ft_face_create_referenced(face);
                hb_font_t* hbFont = hb_font_create(hbFace);
                // The HarfBuzz font keeps its own reference to the face.
                hb_face_destroy(hbFace);
                hb_ot_font_set_funcs(hbFont);
                hb_font_set_scale(hbFont, face->units_per_EM, face->units_per_EM);
                // facePaths_ and faces grow together, so one index serves both.
                index = facePaths_.size();
                facePaths_.push_back(path);
                impl_->faces.push_back({face, hbFont, static_cast<float>(face->units_per_EM), 0});
            }
            impl_->chains[static_cast<std::size_t>(s)].push_back(static_cast<std::uint8_t>(index));
        }
        if (impl_->chains[static_cast<std::size_t>(s)].empty()) {
            std::string msg = "no font could be opened for " + StyleName(s) + "; tried:";
            for (const std::string& p : files.chains[static_cast<std::size_t>(s)]) msg += "\n  " + p;
            throw FontNotFoundError(msg);
        }
        // Only the style's first face sets the line metrics, so a fallback glyph does not change
        // the line spacing. FreeType gives the descender as negative below the baseline; it is
        // stored positive, -200 of 1000 units as 0.2.
        const Impl::Face& own = impl_->faces[impl_->chains[static_cast<std::size_t>(s)][0]];
        LineMetrics& m = linesEm_[static_cast<std::size_t>(s)];
        m.ascender = static_cast<float>(own.ft->ascender) / own.unitsPerEm;
        m.descender = static_cast<float>(-own.ft->descender) / own.unitsPerEm;
        m.lineHeight = static_cast<float>(own.ft->height) / own.unitsPerEm;
        if (!(m.ascender > 0)) m.ascender = 0.8f;
        if (!(m.descender >= 0)) m.descender = 0.2f;
        // Keeps lines from overlapping: an ascender of 0.9 and a descender of 0.3 raise a height
        // of 1.0 to 1.2.
        if (m.lineHeight < m.ascender + m.descender) m.lineHeight = m.ascender + m.descender;
    }

    // Place never goes beyond maxPages, so adding a page does not move the others in memory.
    pages_.reserve(static_cast<std::size_t>(options_.maxPages));
    // Clear also makes the first page. It counts that as a reset, so the counter is put back to
    // show only later ones.
    Clear();
    resets_ = 0;
}

// Defined here, where Impl is a complete type, as unique_ptr needs to delete it.
FontAtlas::~FontAtlas() = default;

// Rounds to whole pixels, 12.5 to 13. The upper limit is tested before rounding, so huge or
// infinite sizes never reach lround.
int FontAtlas::PixelSize(float size) {
    if (!(size >= 1)) return 1;  // also NaN
    if (size >= kMaxPixelSize) return kMaxPixelSize;
    return static_cast<int>(std::lround(size));
}

// Uses the rounded size, as GetGlyph does, so lines and glyphs agree: 12.4 is measured as 12.
LineMetrics FontAtlas::Lines(FontStyle s, float size) const {
    float px = static_cast<float>(PixelSize(size));
    const LineMetrics& em = LinesEm(s);
    return {em.ascender * px, em.descender * px, em.lineHeight * px};
}

// Works a character out and remembers it, in latin_ below kLatinTable and in the style's map from
// there on. Advances are in em, so one entry serves all sizes.
CharInfo FontAtlas::CharSlow(int style, char32_t cp) {
    auto& table = impl_->chars[static_cast<std::size_t>(style)];
    if (cp >= kLatinTable) {
        if (auto it = table.find(cp); it != table.end()) return it->second;
    }

    CharInfo c;
    c.known = true;
    if (cp == U'\t') {
        // A tab is as wide as four spaces: with a space of 0.25 em, 1 em. This may call CharSlow
        // again for the space, which goes no deeper.
        CharInfo space = Char(StyleOf(style), U' ');
        c.advance = space.advance * 4;
        c.face = kNoFace;
    } else if (Invisible(cp)) {
        c.face = kNoFace;
    } else {
        bool found = false;
        for (std::uint8_t f : impl_->chains[static_cast<std::size_t>(style)]) {
            FT_Face ft = impl_->faces[f].ft;
            FT_UInt gi = FT_Get_Char_Index(ft, cp);
            // Glyph 0 is a font's own "missing" glyph, so the next face in the chain gets its
            // turn.
            if (gi == 0) continue;
            FT_Fixed advance = 0;
            // Without scaling the advance comes in font units: 600 in a face of 1000 units per em
            // gives 0.6.
            FT_Get_Advance(ft, gi, FT_LOAD_NO_SCALE, &advance);
            c.advance = static_cast<float>(advance) / impl_->faces[f].unitsPerEm;
            c.glyph = gi;
            c.face = f;
            c.ink = !Blank(cp);
            found = true;
            break;
        }
        if (!found && cp == U' ') {
            c.advance = 0.25f;  // a face without a space: leave a gap anyway
            c.face = kNoFace;
        } else if (!found && Blank(cp)) {
            c = Char(StyleOf(style), U' ');
        } else if (!found) {
            c.advance = kBoxAdvance;
            c.face = kBoxFace;
            c.ink = true;
            c.missing = true;
        }
    }

    if (cp < kLatinTable) {
        latin_[static_cast<std::size_t>(style)][cp] = c;
    } else {
        // Emptied as a whole when full. Entries are handed out by value, so no caller is left with
        // a reference into the table.
        if (table.size() >= kMaxChars) table.clear();
        table.emplace(cp, c);
    }
    return c;
}

// [SECTION] Shaping a run with HarfBuzz
void FontAtlas::Shape(std::uint8_t face, const char32_t* codePoints, std::size_t count, std::vector<ShapedGlyph>& out) {
    // Glyphs are appended to out, which is not cleared. An unknown face or an empty run adds
    // nothing, and the count - 1 below relies on that check.
    if (face >= impl_->faces.size() || count == 0) return;
    const Impl::Face& f = impl_->faces[face];
    hb_buffer_t* buf = impl_->buffer;
    hb_buffer_clear_contents(buf);
    // Each character's cluster is its index in the run, by which a shaped glyph is traced back to
    // its text.
    for (std::size_t i = 0; i < count; ++i)
        hb_buffer_add(buf, static_cast<hb_codepoint_t>(codePoints[i]), static_cast<unsigned>(i));
    // Adding characters one by one leaves the content type unset, and both the guessing and the
    // shaping need it.
    hb_buffer_set_content_type(buf, HB_BUFFER_CONTENT_TYPE_UNICODE);
    // The layout runs left to right; a base and its marks stay one cluster, so no
    // line ever breaks between them.
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_GRAPHEMES);
    // Fills in only what is still unset, script and language; the direction chosen above stays.
    hb_buffer_guess_segment_properties(buf);
    hb_shape(f.hb, buf, impl_->features.data(), static_cast<unsigned>(impl_->features.size()));

    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
    if (!info || !pos) return;
    // Positions come in font units: an advance of 1200 at 2000 units per em becomes 0.6 em.
    const float em = 1.0f / f.unitsPerEm;
    for (unsigned g = 0; g < n; ++g) {
        ShapedGlyph sg;
        sg.glyph = info[g].codepoint;
        sg.cluster = std::min<std::uint32_t>(info[g].cluster, static_cast<std::uint32_t>(count - 1));
        sg.advance = static_cast<float>(pos[g].x_advance) * em;
        sg.dx = static_cast<float>(pos[g].x_offset) * em;
        sg.dy = static_cast<float>(pos[g].y_offset) * em;
        out.push_back(sg);
    }
}

// [SECTION] Glyph images and the atlas pages
const GlyphImage* FontAtlas::Image(const CharInfo& c, int pixelSize, bool mayReset) {
    static const GlyphImage kNothing{};
    // Returns a character's cached image, or rasterizes and packs it first. The pointer is never
    // null: characters without ink get a shared empty image. With mayReset a full atlas may be
    // cleared on the way, which invalidates image pointers and texture coordinates obtained
    // earlier.
    if (!c.ink || c.face == kNoFace || (c.face != kBoxFace && c.face >= impl_->faces.size())) return &kNothing;

    int raster = RasterSize(std::clamp(pixelSize, 1, kMaxPixelSize), options_);
    // The face sits from bit 48 up, the raster size from bit 32 and the glyph index in the low 32
    // bits. Boxes are cached per size in the same way, under kBoxFace.
    std::uint64_t key = (static_cast<std::uint64_t>(c.face) << 48) | (static_cast<std::uint64_t>(raster) << 32) | c.glyph;
    if (auto it = impl_->images.find(key); it != impl_->images.end()) return &it->second;
    // Without mayReset the map grows past its limit, because images already handed out must stay
    // valid.
    if (impl_->images.size() >= kMaxImages && mayReset) Clear();

    // Rasterize: FreeType's bitmap, or our own box for characters no face has.
    const std::uint8_t* src = nullptr;
    int w = 0, h = 0, pitch = 0, left = 0, top = 0;
    bool box = c.face == kBoxFace;
    if (!box) {
        Impl::Face& f = impl_->faces[c.face];
        bool ok = true;
        // Setting a size is skipped when the face already has it. A failure is noted as 0, so the
        // next glyph tries again.
        if (f.size != raster) {
            ok = FT_Set_Pixel_Sizes(f.ft, 0, static_cast<FT_UInt>(raster)) == 0;
            f.size = ok ? raster : 0;
        }
        ok = ok && FT_Load_Glyph(f.ft, c.glyph, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER) == 0;
        const FT_Bitmap& bm = f.ft->glyph->bitmap;
        if (ok && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            w = static_cast<int>(bm.width);
            h = static_cast<int>(bm.rows);
            pitch = bm.pitch;
            // With a negative pitch the top row lies last in memory, so src starts there and
            // adding the pitch walks backwards: three rows at pitch -8 start at buffer + 16.
            src = pitch >= 0 ? bm.buffer : bm.buffer - static_cast<std::ptrdiff_t>(h - 1) * pitch;
        } else if (ok && bm.pixel_mode == FT_PIXEL_MODE_MONO) {
            w = static_cast<int>(bm.width);
            h = static_cast<int>(bm.rows);
            impl_->scratch.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = bm.pitch >= 0 ? bm.buffer + y * bm.pitch : bm.buffer + (h - 1 - y) * -bm.pitch;
                // One bit per pixel, the leftmost in the highest bit: x = 10 reads byte 1 with
                // mask 0x20. Set bits become full coverage, as in the gray pages.
                for (int x = 0; x < w; ++x)
                    if (row[x >> 3] & (0x80 >> (x & 7))) impl_->scratch[static_cast<std::size_t>(y * w + x)] = 255;
            }
            src = impl_->scratch.data();
            pitch = w;
        } else {
            box = true;  // something we cannot draw: show it as missing rather than nothing
        }
        if (!box) {
            left = f.ft->glyph->bitmap_left;
            top = f.ft->glyph->bitmap_top;
        }
    }
    // An outlined rectangle standing on the baseline. At 28 pixels it is 14 wide and 20 high, with
    // a stroke of 2 and a left bearing of 1. The minimums keep it visible at tiny sizes.
    if (box) {
        float px = static_cast<float>(raster);
        w = std::max(3, static_cast<int>(std::lround(px * 0.5f)));
        h = std::max(4, static_cast<int>(std::lround(px * 0.7f)));
        int stroke = std::max(1, static_cast<int>(std::lround(px / 14.0f)));
        left = static_cast<int>(std::lround(px * 0.05f));
        top = h;
        impl_->scratch.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x < stroke || y < stroke || x >= w - stroke || y >= h - stroke)
                    impl_->scratch[static_cast<std::size_t>(y * w + x)] = 255;
        src = impl_->scratch.data();
        pitch = w;
    }

    GlyphImage img;
    img.left = static_cast<std::int16_t>(std::clamp(left, -32768, 32767));
    img.top = static_cast<std::int16_t>(std::clamp(top, -32768, 32767));
    const int pad = kGlyphPadding;
    const int size = options_.pageSize;
    // An empty bitmap, or one too large for a page, takes no space but is still cached with zero
    // size, so it is not rasterized at every call.
    if (w > 0 && h > 0 && w + 2 * pad <= size && h + 2 * pad <= size) {
        int page = 0, x = 0, y = 0;
        if (!Place(w + 2 * pad, h + 2 * pad, mayReset, page, x, y)) {
            impl_->noRoom = GlyphImage{};
            return &impl_->noRoom;
        }
        // The padding around the glyph stays zero, so linear filtering at its edge does not pick
        // up a neighbour. The texture coordinates leave the padding out.
        Blit(page, x + pad, y + pad, w, h, src, pitch);
        float fs = static_cast<float>(size);
        img.width = static_cast<std::uint16_t>(w);
        img.height = static_cast<std::uint16_t>(h);
        img.page = static_cast<std::int16_t>(page);
        img.uv = {static_cast<float>(x + pad) / fs, static_cast<float>(y + pad) / fs,
                  static_cast<float>(x + pad + w) / fs, static_cast<float>(y + pad + h) / fs};
    }
    // Stored only after Place, which may call Clear and would wipe an entry made earlier.
    return &impl_->images.emplace(key, img).first->second;
}

bool FontAtlas::Place(int w, int h, bool mayReset, int& page, int& x, int& y) {
    // Tries the pages in order, then adds one, and at maxPages either clears the atlas or reports
    // failure. After Clear a single empty page is left, so the last page is the right one in both
    // cases.
    for (std::size_t p = 0; p < pages_.size(); ++p) {
        if (impl_->packers[p].Fit(w, h, options_.pageSize, x, y)) {
            page = static_cast<int>(p);
            return true;
        }
    }
    if (static_cast<int>(pages_.size()) < options_.maxPages) {
        AtlasPage fresh;
        fresh.width = fresh.height = options_.pageSize;
        fresh.pixels.assign(static_cast<std::size_t>(options_.pageSize) * static_cast<std::size_t>(options_.pageSize), 0);
        fresh.generation = ++generation_;
        // The whole page is marked dirty, blank areas included, because a texture reused after a
        // Clear still holds old glyphs.
        fresh.dirtyX1 = fresh.dirtyY1 = options_.pageSize;
        pages_.push_back(std::move(fresh));
        impl_->packers.emplace_back();
    } else if (mayReset) {
        Clear();
    } else {
        return false;
    }
    page = static_cast<int>(pages_.size()) - 1;
    return impl_->packers.back().Fit(w, h, options_.pageSize, x, y);
}

void FontAtlas::Blit(int page, int x, int y, int w, int h, const std::uint8_t* src, int pitch) {
    AtlasPage& p = pages_[static_cast<std::size_t>(page)];
    // Copied row by row, since the source's pitch differs from the page's width and may be
    // negative.
    for (int row = 0; row < h; ++row)
        std::memcpy(
            &p.pixels[static_cast<std::size_t>(y + row) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)],
            src + static_cast<std::ptrdiff_t>(row) * pitch, static_cast<std::size_t>(w));
    // Grows the rectangle to cover both: (10,10)-(20,20) and (40,5)-(50,12) become (10,5)-(50,20).
    // A page with nothing pending starts afresh, as its zeroed corner would otherwise stretch the
    // rectangle to the origin.
    if (p.dirty()) {
        p.dirtyX0 = std::min(p.dirtyX0, x);
        p.dirtyY0 = std::min(p.dirtyY0, y);
        p.dirtyX1 = std::max(p.dirtyX1, x + w);
        p.dirtyY1 = std::max(p.dirtyY1, y + h);
    } else {
        p.dirtyX0 = x;
        p.dirtyY0 = y;
        p.dirtyX1 = x + w;
        p.dirtyY1 = y + h;
    }
    // All pages draw on one counter, so a generation number is never shared by two pages or two
    // states of a page.
    p.generation = ++generation_;
}

// [SECTION] Glyphs, uploads and clearing
Glyph FontAtlas::GetGlyph(FontStyle s, char32_t cp, float size) {
    // Advances follow the requested size, while the image's measures are scaled from the size it
    // was rasterized at: a glyph asked for at 96 pixels and rasterized at 48 has its bearings and
    // size doubled.
    int px = PixelSize(size);
    CharInfo c = Char(s, cp);
    const GlyphImage& img = *Image(c, px);
    float scale = static_cast<float>(px) / static_cast<float>(RasterSize(px, options_));
    Glyph g;
    g.advance = c.advance * static_cast<float>(px);
    g.bearingX = img.left * scale;
    g.bearingY = img.top * scale;
    g.width = img.width * scale;
    g.height = img.height * scale;
    g.uv = img.uv;
    g.page = img.page;
    g.missing = c.missing;
    return g;
}

void FontAtlas::MarkUploaded(int page) {
    if (page < 0 || page >= pageCount()) return;
    AtlasPage& p = pages_[static_cast<std::size_t>(page)];
    // An all-zero rectangle is the mark of a page with nothing to upload.
    p.dirtyX0 = p.dirtyY0 = p.dirtyX1 = p.dirtyY1 = 0;
}

bool FontAtlas::dirty() const {
    return std::any_of(pages_.begin(), pages_.end(), [](const AtlasPage& p) { return p.dirty(); });
}

// Empties the atlas down to one blank page, or makes that page the first time. Quads laid out
// before point at wiped pixels afterwards, and resets_ counts up to show it. The character tables
// stay, since they hold no atlas positions.
void FontAtlas::Clear() {
    if (pages_.empty()) {
        AtlasPage first;
        first.width = first.height = options_.pageSize;
        first.pixels.assign(static_cast<std::size_t>(options_.pageSize) * static_cast<std::size_t>(options_.pageSize), 0);
        pages_.push_back(std::move(first));
    } else {
        pages_.resize(1);
        std::fill(pages_[0].pixels.begin(), pages_[0].pixels.end(), std::uint8_t{0});
    }
    AtlasPage& p = pages_[0];
    p.generation = ++generation_;
    // Marked dirty as a whole, so that the old glyphs leave the texture too.
    p.dirtyX0 = p.dirtyY0 = 0;
    p.dirtyX1 = p.dirtyY1 = options_.pageSize;
    // Packers and images go together: a surviving image would point at space about to be given to
    // another glyph.
    impl_->packers.assign(1, Packer{});
    impl_->images.clear();
    ++resets_;
}

}  // namespace tw::text
