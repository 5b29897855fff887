// Text for the window build: finding the fonts, packing glyphs into the atlas,
// and laying lines out (alignment, wrapping, best fit, UTF-8, odd input).
// Uses the fonts installed on the machine and skips when there are none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "InstallLayout.h"
#include "backends/sdl/text/TextLayout.h"

namespace tw::text {
namespace {

namespace fs = std::filesystem;

// Regular sans is the default style of Lay and Width, so a test that names no style is checking
// this one.
constexpr FontStyle kSans{FontFamily::Sans, false};
// Order matters: the kept-shaping test reads index 0 and 2 as the regular sans and regular display
// faces, and pairs its saved results with these entries by index.
constexpr FontStyle kAllStyles[] = {{FontFamily::Sans, false},
                                    {FontFamily::Sans, true},
                                    {FontFamily::Display, false},
                                    {FontFamily::Display, true}};

std::string Describe(FontStyle s) {
    return std::string(s.family == FontFamily::Display ? "display" : "sans") + (s.bold ? " bold" : "");
}

// At least four digits, padded with zeros: U'A' reads U+0041 and the snowman U+2603. Eight hex
// digits, the prefix and the terminator take 11 characters, so 16 is enough.
std::string Hex(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// A folder of its own under the system temp folder, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        // The counter separates folders made within one process and the process id separates test
        // programs running at the same time, so two tests never share or delete each other's
        // files.
        static int counter = 0;
        path = fs::temp_directory_path() / ("tw_text_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() {
        // The overload with an error code reports a failed removal in ec instead of throwing. A
        // filesystem exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Returns a string rather than a path because the font lists are compared and searched as
    // strings.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// The pixels of the atlas a quad samples.
struct PixelBox {
    // x1 and y1 are exclusive, so x1 - x0 is the width in pixels and an empty box has x0 == x1.
    int x0, y0, x1, y1;
};
// Turns texture fractions back into pixel edges. It rounds rather than truncates, because a
// product such as 36.9999 stands for edge 37 and truncating would move the box by a pixel.
PixelBox PixelsOf(const AtlasPage& page, UvRect uv) {
    return {static_cast<int>(std::lround(uv.u0 * page.width)), static_cast<int>(std::lround(uv.v0 * page.height)),
            static_cast<int>(std::lround(uv.u1 * page.width)), static_cast<int>(std::lround(uv.v1 * page.height))};
}
// Returns the strongest coverage inside the box, or 0 when the box is empty. The box is clipped to
// the page first, so callers may pass one that reaches past an edge. Pixels lie row by row: on a
// page 128 wide, x 5 of row 2 is index 2 * 128 + 5 = 261.
int MaxCoverage(const AtlasPage& page, PixelBox b) {
    int best = 0;
    for (int y = std::max(0, b.y0); y < std::min(page.height, b.y1); ++y)
        for (int x = std::max(0, b.x0); x < std::min(page.width, b.x1); ++x)
            best = std::max(best, static_cast<int>(page.pixels[static_cast<std::size_t>(y * page.width + x)]));
    return best;
}

// The offsets are bytes, with endByte exclusive, so text has to be the same string that was laid
// out.
std::string LineText(std::string_view text, const TextLine& line) {
    return std::string(text.substr(line.firstByte, line.endByte - line.firstByte));
}
std::vector<std::string> LineTexts(std::string_view text, const LaidOutText& out) {
    std::vector<std::string> lines;
    for (const TextLine& l : out.lines) lines.push_back(LineText(text, l));
    return lines;
}

// Every quad points at drawn pixels of a page that exists, in the atlas epoch it names.
void ExpectQuadsSampleInk(const FontAtlas& atlas, const LaidOutText& out) {
    // Starting the atlas over changes what its pages hold, so quads are worth checking only in the
    // epoch they were made in. Call this straight after the layout, before anything else can add
    // glyphs.
    EXPECT_EQ(out.atlasResets, atlas.resets());
    for (const TextQuad& q : out.quads) {
        // The page number is used as an index below, hence ASSERT. A failed ASSERT leaves this
        // helper only; the calling test carries on.
        ASSERT_GE(q.page, 0);
        ASSERT_LT(q.page, atlas.pageCount());
        EXPECT_TRUE(std::isfinite(q.rect.x) && std::isfinite(q.rect.y) && q.rect.w > 0 && q.rect.h > 0);
        EXPECT_GT(MaxCoverage(atlas.page(q.page), PixelsOf(atlas.page(q.page), q.uv)), 0)
            << "quad at " << q.rect.x << "," << q.rect.y << " samples an empty part of page " << q.page;
    }
}

class WithFonts : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            // Throws when no usable font name is found. The skip in the handler returns from
            // SetUp, and the test body is then not run, so atlas and layout stay null only for
            // skipped tests.
            files = FindFontFiles();
        } catch (const FontNotFoundError& e) {
            GTEST_SKIP() << "no font installed for the text tests: " << e.what();
        }
        // Options() is asked here and not in a constructor, because a virtual call reaches a
        // derived fixture's override only once the object is complete. TextSmallAtlas depends on
        // that.
        atlas = std::make_unique<FontAtlas>(files, Options());
        layout = std::make_unique<TextLayout>(*atlas);
    }
    virtual AtlasOptions Options() const { return {}; }

    // Takes size and rect before the alignment, with the style last, unlike Layout, so that most
    // tests can leave the tail at its defaults. All calls in a test go through one TextLayout, so
    // shaping kept from earlier calls is in play.
    LaidOutText Lay(std::string_view text, float size, Rect rect, TextAlign align = TextAlign::TopLeft,
                    TextOptions options = {}, FontStyle style = kSans) {
        return layout->Layout(text, style, size, rect, align, options);
    }

    FontFiles files;
    // Declared before layout so that it is destroyed after it; the layout is built on a reference
    // to this atlas.
    std::unique_ptr<FontAtlas> atlas;
    std::unique_ptr<TextLayout> layout;
};

// --- finding the font files ------------------------------------------------------

class TextFonts : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            // Any real font will do, since these tests care about file names and folders. The
            // first sans choice is copied under whatever name a test needs.
            anyFont = FindFontFiles().For(kSans).front();
        } catch (const FontNotFoundError& e) {
            GTEST_SKIP() << "no font installed to copy: " << e.what();
        }
    }
    // copy_file throws when the target exists, so a name can be put into a folder once.
    void Put(const TempDir& dir, const std::string& name) const { fs::copy_file(anyFont, dir / name); }
    std::string anyFont;
};

TEST_F(TextFonts, AnEarlierFolderWinsAndTheEnvironmentFolderComesFirst) {
    TempDir own;
    Put(own, "Comfortaa-Bold.ttf");

    std::vector<std::string> dirs = DefaultFontDirs();
    // At the front, this folder is asked before the installed ones, so its copy has to win even on
    // a machine that has the real Comfortaa.
    dirs.insert(dirs.begin(), own.path.string());
    FontFiles files = FindFontFiles(dirs);
    // For gives a chain of files in order of preference, and front() is the first choice for the
    // style.
    EXPECT_EQ(files.For({FontFamily::Display, true}).front(), own / "Comfortaa-Bold.ttf");

    const char* before = std::getenv("TW_FONT_DIR");
    // The text is copied because a later setenv may invalidate the pointer getenv returned.
    std::string saved = before ? before : "";
    ::setenv("TW_FONT_DIR", own.path.c_str(), 1);
    // The same result is now reached through the environment alone, with no folder list passed in.
    EXPECT_EQ(DefaultFontDirs().front(), own.path.string());
    EXPECT_EQ(FindFontFiles().For({FontFamily::Display, true}).front(), own / "Comfortaa-Bold.ttf");
    // Puts the variable back for the tests that follow in this process, telling unset apart from
    // set but empty. The checks above are EXPECTs, so a mismatch does not return before this
    // point.
    if (before) ::setenv("TW_FONT_DIR", saved.c_str(), 1);
    else ::unsetenv("TW_FONT_DIR");
}

TEST(FontDirs, ABundlesOwnFontsComeBeforeTheSystemsAndAfterTheEnvironmentFolder) {
    // The expected folder is worked out from where the running program lies, through Linux's
    // /proc/self/exe. lexically_normal folds any ".." as text without touching the disk, so the
    // folder need not exist and the result can be compared as a plain string.
    const fs::path bundled = (fs::read_symlink("/proc/self/exe").parent_path() / TW_DATA_FROM_BIN / "fonts")
                                 .lexically_normal();
    const char* before = std::getenv("TW_FONT_DIR");
    const std::string saved = before ? before : "";
    // The empty string stands for the round with the variable unset.
    for (const char* own : {"", "/opt/my-fonts"}) {
        if (*own) ::setenv("TW_FONT_DIR", own, 1);
        else ::unsetenv("TW_FONT_DIR");
        const std::vector<std::string> dirs = DefaultFontDirs();
        // Gives the position of a folder in the search order, or dirs.size() when it is not
        // listed.
        const auto at = [&dirs](const std::string& d) { return std::find(dirs.begin(), dirs.end(), d) - dirs.begin(); };
        // The bundle's expected index: 1 when the environment folder takes index 0, otherwise 0.
        const std::size_t first = *own ? 1 : 0;
        // Has to hold before dirs[first] is read below.
        ASSERT_GT(dirs.size(), first) << own;
        if (*own) {
            EXPECT_EQ(dirs[0], own);
        }
        EXPECT_EQ(dirs[first], bundled.string()) << own;
        EXPECT_LT(at(bundled.string()), at("/usr/share/fonts/opentype/inter")) << own;
        EXPECT_LT(at(bundled.string()), at("/usr/share/fonts/truetype/comfortaa")) << own;
    }
    if (before) ::setenv("TW_FONT_DIR", saved.c_str(), 1);
    else ::unsetenv("TW_FONT_DIR");
}

TEST_F(TextFonts, TheFallbackFaceStandsInForEveryStyle) {
    TempDir only;
    Put(only, "DejaVuSans.ttf");
    FontFiles files = FindFontFiles({only.path.string()});
    for (FontStyle s : kAllStyles) {
        // Compares the whole chain, so each style must have exactly this one file and no second
        // entry.
        EXPECT_EQ(files.For(s), std::vector<std::string>{only / "DejaVuSans.ttf"}) << Describe(s);
    }
    FontAtlas atlas(files);
    TextLayout layout(atlas);
    // Finding the file is not enough: the copied face must also open and draw a style that is not
    // its own.
    EXPECT_GT(layout.Layout("Spin!", {FontFamily::Display, true}, 40, {0, 0, 400, 100}, TextAlign::Center).quads.size(),
              0u);
}

TEST_F(TextFonts, NoFontAnywhereSaysWhereItLooked) {
    TempDir empty;
    try {
        // One folder that does not exist and one that exists but is empty; both must count as
        // having no fonts and neither may stop the search early.
        FindFontFiles({"/nonexistent/fonts", empty.path.string()});
        // FAIL records the failure and returns from the test, so reaching it is not mistaken for
        // the expected exception.
        FAIL() << "found a font in empty folders";
    } catch (const FontNotFoundError& e) {
        std::string msg = e.what();
        // The message must spell out full paths, folder plus file name. One check takes a
        // preferred face in the first folder, the other the fallback face in the last, so a
        // message that stops partway is noticed.
        EXPECT_NE(msg.find("/nonexistent/fonts/Inter-Regular.otf"), std::string::npos) << msg;
        EXPECT_NE(msg.find(empty / "DejaVuSans.ttf"), std::string::npos) << msg;
    }
}

TEST_F(TextFonts, ADamagedFileIsPassedOverAndOnlyDamagedFilesAreAnError) {
    TempDir broken;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the search runs.
    std::ofstream(broken / "Inter-Regular.otf") << "not a font at all";
    std::vector<std::string> dirs = DefaultFontDirs();
    dirs.insert(dirs.begin(), broken.path.string());
    FontFiles files = FindFontFiles(dirs);
    // The search goes by name and does not look inside, so the damaged file still heads the chain.
    // Passing it over is left to the atlas, which opens the files.
    ASSERT_EQ(files.For(kSans).front(), broken / "Inter-Regular.otf");
    // Without a second file in the chain there is nothing to stand in, so this half needs another
    // installed sans face.
    if (files.For(kSans).size() > 1) {
        FontAtlas atlas(files);
        // facePaths lists the faces the atlas really loaded, so the damaged path must be absent
        // although it was first in the chain.
        EXPECT_EQ(std::count(atlas.facePaths().begin(), atlas.facePaths().end(), broken / "Inter-Regular.otf"), 0);
        TextLayout layout(atlas);
        EXPECT_EQ(layout.Layout("ok", kSans, 30, {0, 0, 200, 50}, TextAlign::Left).quads.size(), 2u);
    }

    TempDir onlyBroken;
    // Writing an empty string still creates the file, here with no bytes in it.
    std::ofstream(onlyBroken / "DejaVuSans.ttf") << "";
    // The search and the atlas are both inside the expression, so it does not matter which of them
    // throws.
    EXPECT_THROW(FontAtlas{FindFontFiles({onlyBroken.path.string()})}, FontNotFoundError);
}

// --- the atlas -----------------------------------------------------------------------

class TextAtlas : public WithFonts {};

TEST_F(TextAtlas, GlyphsNeverOverlapAndKeepAClearGutter) {
    // Covers tall and flat shapes, accented letters, and a snowman that may have to come from a
    // fallback face.
    const std::u32string chars = U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.,;!?@&éüßÆ☃";
    struct Placed {
        int page;
        PixelBox box;
        std::string what;
    };
    std::vector<Placed> placed;
    std::vector<std::tuple<int, std::uint32_t, int>> seen;  // styles may share a face's glyph image
    for (FontStyle style : kAllStyles) {
        for (float size : {11.0f, 24.0f, 57.0f}) {
            for (char32_t c : chars) {
                Glyph g = atlas->GetGlyph(style, c, size);
                ASSERT_GE(g.page, 0) << Hex(c);
                const AtlasPage& page = atlas->page(g.page);
                PixelBox b = PixelsOf(page, g.uv);
                // Keeps the glyph at least one pixel from each page edge. The ring checked next
                // then lies wholly on the page; otherwise MaxCoverage would clip it and part of it
                // would go unchecked.
                ASSERT_TRUE(b.x0 >= 1 && b.y0 >= 1 && b.x1 <= page.width - 1 && b.y1 <= page.height - 1);
                EXPECT_EQ(b.x1 - b.x0, static_cast<int>(g.width));
                EXPECT_EQ(b.y1 - b.y0, static_cast<int>(g.height));
                EXPECT_GT(MaxCoverage(page, b), 0);
                // The ring of texels just outside must be empty, or linear filtering bleeds.
                int ring = std::max({MaxCoverage(page, {b.x0 - 1, b.y0 - 1, b.x1 + 1, b.y0}),
                                     MaxCoverage(page, {b.x0 - 1, b.y1, b.x1 + 1, b.y1 + 1}),
                                     MaxCoverage(page, {b.x0 - 1, b.y0, b.x0, b.y1}),
                                     MaxCoverage(page, {b.x1, b.y0, b.x1 + 1, b.y1})});
                // The top and bottom strips take in the corners, the side strips just the glyph's
                // own rows. For a box from 10,20 to 14,26 the top strip is x 9 to 14 on row 19,
                // and the left strip is x 9 on rows 20 to 25.
                EXPECT_EQ(ring, 0) << "around " << Hex(c);
                CharInfo info = atlas->Char(style, c);
                // Identifies the image rather than the request: face, glyph in that face, and
                // whole pixel size. Two styles that fall back to one face give equal keys, and
                // recording both would later report the image as overlapping itself.
                auto key = std::make_tuple(int{info.face}, info.glyph, FontAtlas::PixelSize(size));
                if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
                    seen.push_back(key);
                    placed.push_back({g.page, b, Describe(style) + " " + std::to_string(size) + " " + Hex(c)});
                }

                // A second request must find the image already packed and not store another copy.
                Glyph again = atlas->GetGlyph(style, c, size);
                EXPECT_EQ(again.uv, g.uv);
            }
        }
    }
    // Starting over would reuse space, and boxes recorded before and after it would collide
    // without any packing error. The comparison below therefore makes sense only with no reset.
    ASSERT_EQ(atlas->resets(), 0u) << "the default atlas should hold this set without starting over";
    for (std::size_t i = 0; i < placed.size(); ++i) {
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            const Placed& a = placed[i];
            const Placed& b = placed[j];
            if (a.page != b.page) continue;
            // One clear texel between any two glyphs.
            bool apart = a.box.x1 + 1 <= b.box.x0 || b.box.x1 + 1 <= a.box.x0 || a.box.y1 + 1 <= b.box.y0 ||
                         b.box.y1 + 1 <= a.box.y0;
            // Box edges are exclusive, so a glyph ending at x1 = 14 leaves column 14 clear when
            // its neighbour starts at 15 or later. A gap in one of the four directions is enough.
            EXPECT_TRUE(apart) << a.what << " touches " << b.what;
        }
    }
}

TEST_F(TextAtlas, NewGlyphsDirtyTheirPageAndUploadingCleansIt) {
    // Clears whatever is already waiting for upload, so that the changes seen below come from the
    // W alone.
    for (int p = 0; p < atlas->pageCount(); ++p) atlas->MarkUploaded(p);
    ASSERT_FALSE(atlas->dirty());
    std::uint64_t generation = atlas->generation();

    Glyph g = atlas->GetGlyph(kSans, U'W', 40);
    const AtlasPage& page = atlas->page(g.page);
    EXPECT_TRUE(atlas->dirty());
    // The generation goes up when pixels are added, so a caller can tell that something changed by
    // comparing two numbers.
    EXPECT_GT(atlas->generation(), generation);
    PixelBox b = PixelsOf(page, g.uv);
    // The dirty rectangle must enclose the new glyph and may be larger. If it were smaller, an
    // upload of just that rectangle would leave part of the glyph out of the texture.
    EXPECT_TRUE(page.dirtyX0 <= b.x0 && page.dirtyY0 <= b.y0 && page.dirtyX1 >= b.x1 && page.dirtyY1 >= b.y1);

    atlas->MarkUploaded(g.page);
    EXPECT_FALSE(atlas->dirty());
    generation = atlas->generation();
    // Glyphs already there and blank ones add nothing to upload.
    atlas->GetGlyph(kSans, U'W', 40);
    // A space has an advance but no pixels, so asking for it must not touch a page.
    atlas->GetGlyph(kSans, U' ', 40);
    // Laying out whole text at the same size goes through the same stored W and must not add
    // anything either.
    Lay("W W", 40, {0, 0, 500, 100});
    EXPECT_FALSE(atlas->dirty());
    EXPECT_EQ(atlas->generation(), generation);

    // The x has not been drawn at this size yet, so the page becomes dirty again after its upload.
    Lay("Wx", 40, {0, 0, 500, 100});
    EXPECT_TRUE(atlas->dirty());
}

TEST_F(TextAtlas, SizesAreWholePixelsAndHugeSizesShareOneRaster) {
    Glyph a = atlas->GetGlyph(kSans, U'H', 30);
    // 30.3 rounds to 30, so both requests share one image and one advance.
    Glyph b = atlas->GetGlyph(kSans, U'H', 30.3f);
    EXPECT_EQ(a.uv, b.uv);
    EXPECT_FLOAT_EQ(a.advance, b.advance);

    Glyph small = atlas->GetGlyph(kSans, U'H', 20);
    Glyph twice = atlas->GetGlyph(kSans, U'H', 40);
    // Advances keep their fractions and scale closely with the size. Heights are whole pixels of
    // an image whose top and bottom each round on their own, hence the tolerance of 2 on the next
    // line.
    EXPECT_NEAR(twice.advance, 2 * small.advance, 0.01);
    EXPECT_NEAR(twice.height, 2 * small.height, 2);
    EXPECT_GT(small.bearingY, 0);
    // bearingY is the distance from the baseline up to the top of the image. For an H it is
    // positive and stays within the ascender, give or take a pixel of rounding.
    EXPECT_LE(small.bearingY, atlas->Lines(kSans, 20).ascender + 1);

    const float cap = static_cast<float>(atlas->options().maxRasterSize);
    // Both sizes lie above the largest raster size, so one image serves both and only the drawn
    // measures grow. With a cap of 100 these would be 150 and 300, hence the factor of 2 below.
    Glyph big = atlas->GetGlyph(kSans, U'H', cap * 1.5f);
    Glyph huge = atlas->GetGlyph(kSans, U'H', cap * 3);
    EXPECT_EQ(big.uv, huge.uv);
    EXPECT_NEAR(huge.height, 2 * big.height, 0.01);
    EXPECT_NEAR(huge.advance, 2 * big.advance, 0.5);
}

TEST_F(TextAtlas, KerningPullsPairsTogetherWhenTheFaceHasIt) {
    std::string dejavu;
    for (const std::string& p : files.For(kSans))
        if (fs::path(p).filename() == "DejaVuSans.ttf") dejavu = p;
    if (dejavu.empty()) GTEST_SKIP() << "DejaVu Sans (which carries a kerning table) is not installed";
    FontFiles kerned;
    // Each style gets this one file and nothing else, so no other face can take over the letters
    // being measured.
    for (auto& chain : kerned.chains) chain = {dejavu};
    FontAtlas own(kerned);
    TextLayout l(own);
    // Kerning must take off more than one pixel, which is well beyond float error. HH on the next
    // line is the counter-check: an unkerned pair is exactly the sum of its parts.
    EXPECT_LT(l.Measure("AV", kSans, 60).x, l.Measure("A", kSans, 60).x + l.Measure("V", kSans, 60).x - 1);
    EXPECT_NEAR(l.Measure("HH", kSans, 60).x, 2 * l.Measure("H", kSans, 60).x, 0.01);
}

// --- shaping ----------------------------------------------------------------------------------

class TextShaping : public WithFonts {
protected:
    // Whether the style's own face is the one the test is about (another may stand in).
    bool Uses(FontStyle s, const char* file) const { return fs::path(files.For(s).front()).filename() == file; }
    // Unwrapped width at 60 px, large enough for kerning to show as whole pixels.
    float Width(std::string_view text, FontStyle s = kSans) { return layout->Measure(text, s, 60).x; }
};

TEST_F(TextShaping, InterKernsPairsFromItsGposTableAndDrawsThemAsMeasured) {
    if (!Uses(kSans, "Inter-Regular.otf")) GTEST_SKIP() << "Inter is not the body face here";
    struct Pair {
        const char* pair;
        bool kerned;
    };
    const Pair pairs[] = {{"AV", true}, {"To", true}, {"Ty", true}, {"Wa", true}, {"HH", false}, {"nn", false}};
    const std::uint64_t generation = atlas->generation();
    // The widths are thrown away; the calls are there to shape every pair before the generation is
    // compared. This has to come before the first Lay, which does rasterize.
    for (const Pair& p : pairs) Width(p.pair);
    EXPECT_EQ(atlas->generation(), generation) << "shaping and measuring rasterize nothing";
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.pair);
        // Splits by byte, which is right here because the pairs are plain ASCII.
        const std::string left(p.pair, 1), right(p.pair + 1, 1);
        const float apart = Width(left) + Width(right);
        const float together = Width(p.pair);
        // The unkerned pairs show that the narrowing comes from the pair itself and not from a
        // general loss of width.
        if (p.kerned) EXPECT_LT(together, apart - 1);
        else EXPECT_NEAR(together, apart, 0.01);

        // The second glyph is drawn where the measure says its pen is.
        LaidOutText pair = Lay(p.pair, 60, {0, 0, 1000, 200});
        LaidOutText alone = Lay(right, 60, {0, 0, 1000, 200});
        ASSERT_EQ(pair.quads.size(), 2u);
        ASSERT_EQ(alone.quads.size(), 1u);
        // Subtracting the glyph's position when drawn alone cancels its own side bearing and
        // leaves the pen. If both letters were 40 wide and the pair 74, the second pen would stand
        // at 74 - 40 = 34. Drawn positions are whole pixels, hence the tolerance of 1.
        EXPECT_NEAR(pair.quads[1].rect.x - alone.quads[0].rect.x, together - Width(right), 1);
        EXPECT_EQ(pair.quads[1].uv, alone.quads[0].uv);
    }
}

TEST_F(TextShaping, LigaturesAndContextualFormsStayOffSoEveryCharacterKeepsItsGlyph) {
    const std::string texts[] = {"office fluffy ffi", "-> <= != :) --", "1x2 3/4 10:30 #1", "www.fidget.io"};
    for (FontStyle style : kAllStyles) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(Describe(style) + ": " + text);
            LaidOutText out = Lay(text, 40, {0, 0, 2000, 100}, TextAlign::TopLeft, {}, style);
            // The texts are ASCII, so a byte is a character, and spaces draw nothing: "office
            // fluffy ffi" has 17 characters and 2 spaces, so 15 quads. A ligature would bring the
            // count down.
            EXPECT_EQ(out.quads.size(),
                      static_cast<std::size_t>(text.size() - std::count(text.begin(), text.end(), ' ')));
            for (std::size_t i = 1; i < out.quads.size(); ++i) EXPECT_GT(out.quads[i].rect.x, out.quads[i - 1].rect.x);
        }
    }
}

TEST_F(TextShaping, LongTextsKeptOneAtATimeAreNeverMistakenForEachOther) {
    // Longer than the texts kept by the hundred, so each is kept alone until the next.
    const std::string body(6000, 'n');
    // All three have the same length and the same first 6000 letters, so a lookup that trusted
    // length or beginning would hand back the wrong shaping. The third equals the first but comes
    // after a different text.
    const std::string texts[] = {body + "AV", body + "HH", body + "AV"};
    const FontStyle bold{FontFamily::Sans, true};
    for (const std::string& text : texts) {
        // Going to bold and back shows that the style is part of what identifies the kept text.
        for (FontStyle style : {kSans, bold, kSans}) {
            SCOPED_TRACE(Describe(style) + " " + text.substr(text.size() - 2));
            LaidOutText kept = Lay(text, 20, {0, 0, 4000, 4000}, TextAlign::TopLeft, {}, style);
            // A new TextLayout has nothing kept, so it gives the reference result. It shares the
            // atlas, which is what makes the texture coordinates comparable.
            LaidOutText fresh = TextLayout(*atlas).Layout(text, style, 20, {0, 0, 4000, 4000}, TextAlign::TopLeft);
            ASSERT_EQ(kept.quads.size(), fresh.quads.size());
            EXPECT_EQ(kept.bounds, fresh.bounds);
            // The last quad belongs to the pair in which the texts differ, so shaping taken from
            // the wrong text shows up here.
            EXPECT_EQ(kept.quads.back().uv, fresh.quads.back().uv);
            EXPECT_EQ(kept.quads.back().rect, fresh.quads.back().rect);
        }
    }
}

TEST_F(TextShaping, KeptShapingLaysOutExactlyAsFreshShapingAndStaysBounded) {
    const std::string text = "Tap to spin, Wave! Tout va bien.";
    // The fractional origin brings the rounding to whole pixels into the comparison as well.
    const Rect rect{3.5f, 7.25f, 400, 300};
    std::vector<LaidOutText> first;
    for (FontStyle style : kAllStyles) first.push_back(Lay(text, 40, rect, TextAlign::Center, {}, style));
    EXPECT_NE(first[0].bounds.w, first[2].bounds.w) << "each style is shaped with its own face";
    // Enough different texts to push early ones out, so the four styles below may be shaped anew
    // and must still come out the same.
    for (int k = 0; k < 9000; ++k) Lay("Player " + std::to_string(k), 30, {0, 0, 300, 60});
    EXPECT_LT(layout->cachedTexts(), 9000u) << "what is kept must not grow with every text ever shown";
    for (std::size_t i = 0; i < std::size(kAllStyles); ++i) {
        SCOPED_TRACE(Describe(kAllStyles[i]));
        LaidOutText again = Lay(text, 40, rect, TextAlign::Center, {}, kAllStyles[i]);
        LaidOutText fresh = TextLayout(*atlas).Layout(text, kAllStyles[i], 40, rect, TextAlign::Center);
        // The shared layout and an empty one are both held against the results saved at the start,
        // with exact equality: keeping shaping may save time but must not move a glyph.
        for (const LaidOutText* out : {&again, &fresh}) {
            ASSERT_EQ(out->quads.size(), first[i].quads.size());
            EXPECT_EQ(out->bounds, first[i].bounds);
            for (std::size_t q = 0; q < out->quads.size(); ++q) {
                EXPECT_EQ(out->quads[q].rect, first[i].quads[q].rect);
                EXPECT_EQ(out->quads[q].uv, first[i].quads[q].uv);
            }
        }
    }
}

class TextSmallAtlas : public WithFonts {
protected:
    // Pages of 128 pixels and at most two of them, so a few dozen large glyphs are enough to fill
    // the atlas.
    AtlasOptions Options() const override { return {128, 2, 32}; }
};

TEST_F(TextSmallAtlas, AFullAtlasOpensAPageThenStartsOver) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int mostPages = 0;
    // Each size is rasterized separately, so every step asks for 62 new images. The loop ends
    // early after three resets, when starting over has been exercised often enough.
    for (int size = 20; size <= 32 && atlas->resets() < 3; ++size) {
        for (char c : alphabet) {
            LaidOutText out = Lay(std::string(1, c), static_cast<float>(size), {0, 0, 100, 100});
            ASSERT_EQ(out.quads.size(), 1u);
            // Checked right after each layout, because a later letter may start the atlas over and
            // make these quads out of date.
            ExpectQuadsSampleInk(*atlas, out);
            ASSERT_LE(atlas->pageCount(), 2);
            // Counted only until the first reset, since the point is that the second page opens
            // before that happens.
            if (atlas->resets() == 0) mostPages = std::max(mostPages, atlas->pageCount());
        }
    }
    EXPECT_EQ(mostPages, 2) << "a second page should open before the atlas starts over";
    EXPECT_GT(atlas->resets(), 0u);
}

TEST_F(TextSmallAtlas, ATextBiggerThanTheWholeAtlasNeverPointsIntoAClearedPage) {
    std::string many;
    // From '!' to '~' are the 94 printable ASCII characters apart from the space; the ten accented
    // letters below bring the total to 104.
    for (char c = '!'; c <= '~'; ++c) many += c;
    for (const char* more : {"é", "ü", "ß", "Æ", "Ø", "ñ", "ç", "ł", "ğ", "ž"}) many += more;
    LaidOutText out = Lay(many, 32, {0, 0, 4000, 200}, TextAlign::TopLeft, {.wrap = false});
    // The quads that are returned must all belong to the final epoch. With more glyphs than fit,
    // some have to be left out, which is why the count below must be under 104.
    ExpectQuadsSampleInk(*atlas, out);
    EXPECT_GT(out.quads.size(), 0u);
    EXPECT_LT(out.quads.size(), 94u + 10u) << "cannot all fit in two 128 px pages";

    // The atlas is still usable afterwards.
    LaidOutText next = Lay("Go", 32, {0, 0, 200, 100});
    ExpectQuadsSampleInk(*atlas, next);
    EXPECT_EQ(next.quads.size(), 2u);
}

// --- alignment ---------------------------------------------------------------------------

class TextAlignment : public WithFonts {};

struct AlignCase {
    TextAlign align;
    float across;  // 0 left, 0.5 centre, 1 right
    float down;    // 0 top, 0.5 middle, 1 bottom
};
const AlignCase kAlignments[] = {
    {TextAlign::TopLeft, 0, 0},    {TextAlign::Top, 0.5f, 0},       {TextAlign::TopRight, 1, 0},
    {TextAlign::Left, 0, 0.5f},    {TextAlign::Center, 0.5f, 0.5f}, {TextAlign::Right, 1, 0.5f},
    {TextAlign::BottomLeft, 0, 1}, {TextAlign::Bottom, 0.5f, 1},    {TextAlign::BottomRight, 1, 1},
};

TEST_F(TextAlignment, TheTextSitsWhereItsAlignmentSaysInTheRectangle) {
    const Rect rect{100, 200, 600, 300};
    const std::string text = "Spin me\nround and round";
    for (const AlignCase& c : kAlignments) {
        SCOPED_TRACE("alignment " + std::to_string(static_cast<int>(c.align)));
        LaidOutText out = Lay(text, 40, rect, c.align);
        ASSERT_EQ(out.lines.size(), 2u);
        // The checks that glyphs stay inside the rectangle hold only for text that fits.
        ASSERT_TRUE(out.fits);
        // The block of lines: its slack on each side is split as the alignment says.
        EXPECT_NEAR(out.bounds.x - rect.x, (rect.w - out.bounds.w) * c.across, 0.01);
        // With a rectangle 300 high and a block 100 high the slack is 200, so the block starts 0,
        // 100 or 200 below the top for top, middle and bottom.
        EXPECT_NEAR(out.bounds.y - rect.y, (rect.h - out.bounds.h) * c.down, 0.01);

        const LineMetrics m = atlas->Lines(kSans, 40);
        // The block starts one ascender above the first baseline. The tolerance of 1 here and
        // below allows for baselines rounded to whole pixels.
        EXPECT_NEAR(out.lines[0].baseline, out.bounds.y + m.ascender, 1);
        EXPECT_NEAR(out.lines[1].baseline - out.lines[0].baseline, m.lineHeight, 1);
        // descender is a positive distance below the baseline, so the block ends at the last
        // baseline plus it.
        EXPECT_NEAR(out.bounds.y + out.bounds.h, out.lines[1].baseline + m.descender, 1);

        // Each line is aligned on its own, and its glyphs lie on it.
        for (const TextLine& line : out.lines) {
            // Uses the line's own width, not the block's: in a centred block the shorter line must
            // start further right than the longer one.
            EXPECT_NEAR(line.x - rect.x, (rect.w - line.width) * c.across, 0.5);
            ASSERT_GT(line.quadCount, 0);
            for (int i = line.firstQuad; i < line.firstQuad + line.quadCount; ++i) {
                const Rect& q = out.quads[static_cast<std::size_t>(i)].rect;
                // Glyph shapes may reach a little past their pen positions, hence 3 px on either
                // side.
                EXPECT_GE(q.x, line.x - 3);
                EXPECT_LE(q.x + q.w, line.x + line.width + 3);
                EXPECT_GE(q.y, line.baseline - m.ascender - 1);
                EXPECT_LE(q.y + q.h, line.baseline + m.descender + 1);
                EXPECT_GE(q.x, rect.x);
                EXPECT_LE(q.x + q.w, rect.x + rect.w);
                EXPECT_GE(q.y, rect.y);
                EXPECT_LE(q.y + q.h, rect.y + rect.h);
            }
        }
        // Two lines of equal width would pass whether they were aligned one by one or as a block,
        // so the sample text has to give different widths.
        EXPECT_NE(out.lines[0].width, out.lines[1].width);
    }
}

TEST_F(TextAlignment, GlyphsLandOnWholePixelsWhereverTheRectangleIs) {
    // Fractional origins, one of them negative, so that rounding is exercised on both sides of
    // zero.
    for (Rect rect : {Rect{10.3f, 20.7f, 333.3f, 99.9f}, Rect{-50.5f, 1000.25f, 101, 77.7f}}) {
        for (const AlignCase& c : kAlignments) {
            LaidOutText out = Lay("Coins: 1,234", 27, rect, c.align);
            ASSERT_FALSE(out.quads.empty());
            for (const TextQuad& q : out.quads) {
                // A value equal to its own rounding is whole. Positions off the pixel grid would
                // blend neighbouring texels and blur the text.
                EXPECT_EQ(q.rect.x, std::round(q.rect.x));
                EXPECT_EQ(q.rect.y, std::round(q.rect.y));
                EXPECT_EQ(q.rect.w, std::round(q.rect.w));
            }
        }
    }
}

TEST_F(TextAlignment, OverflowingTextStaysAlignedAndSaysItDoesNotFit) {
    const Rect rect{0, 0, 100, 20};
    LaidOutText centred = Lay("far too long for this", 40, rect, TextAlign::Center, {.wrap = false});
    EXPECT_FALSE(centred.fits);
    EXPECT_GT(centred.bounds.w, rect.w);
    // Text wider than its rectangle sticks out equally on both sides instead of being pushed back
    // to the left edge. A 400 px line in this 100 px rectangle would start at -150.
    EXPECT_NEAR(centred.bounds.x + centred.bounds.w / 2, rect.x + rect.w / 2, 0.5);
    EXPECT_NEAR(centred.bounds.y + centred.bounds.h / 2, rect.y + rect.h / 2, 0.5);
}

TEST_F(TextAlignment, TrailingSpacesMoveTheCaretButNotTheText) {
    const Rect rect{0, 0, 500, 100};
    LaidOutText bare = Lay("Play", 40, rect, TextAlign::Center);
    LaidOutText spaced = Lay("Play  ", 40, rect, TextAlign::Center);
    // The bounds used for alignment leave trailing spaces out; otherwise the word would jump left
    // while someone types a space.
    EXPECT_EQ(spaced.bounds, bare.bounds);
    ASSERT_EQ(spaced.lines.size(), 1u);
    // The line still owns the spaces by byte range: four letters and two spaces make 6.
    EXPECT_EQ(spaced.lines[0].endByte, 6u);

    const float space = atlas->GetGlyph(kSans, U' ', 40).advance;
    EXPECT_GT(space, 0);
    // Measure does count trailing spaces, unlike the bounds, and does so even when the text is
    // nothing but spaces.
    EXPECT_NEAR(layout->Measure("Play  ", kSans, 40).x, layout->Measure("Play", kSans, 40).x + 2 * space, 0.01);
    EXPECT_NEAR(layout->Measure("  ", kSans, 40).x, 2 * space, 0.01);
}

TEST_F(TextAlignment, TheCaretFollowsThePenThroughKernedPairsAndSpaces) {
    const std::string text = "Wave to all  ";
    const Rect rect{0, 0, 1000, 100};
    LaidOutText out = Lay(text, 40, rect);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(layout->PenOffset(0, 0), 0);
    // PenOffset takes a line and a byte but no text: it answers for what this layout laid out
    // last. At the end of the line it must agree with the full measure, trailing spaces included.
    EXPECT_NEAR(layout->PenOffset(0, static_cast<std::uint32_t>(text.size())), layout->Measure(text, kSans, 40).x, 0.01);
    // Further into the text the caret only moves right.
    float last = 0;
    for (std::uint32_t b = 1; b <= text.size(); ++b) {
        // Strictly greater, so each space moves the caret too. The text is ASCII, so every byte
        // offset is the start of a character.
        EXPECT_GT(layout->PenOffset(0, b), last) << "byte " << b;
        last = layout->PenOffset(0, b);
    }
    // After "W" the caret stands where the kerned "a" is drawn from.
    const float afterW = layout->PenOffset(0, 1);
    LaidOutText a = Lay("a", 40, rect);
    ASSERT_GE(out.quads.size(), 2u);
    // Subtracting where a lone "a" is drawn removes its side bearing and leaves the pen position
    // after the kerned W.
    EXPECT_NEAR(out.quads[1].rect.x - a.quads[0].rect.x, afterW, 0.5);

    // A wrapped line's caret counts from that line's start (here the last line took
    // "faster" along rather than leave "now" alone).
    const std::string two = "Spin faster now";
    const float now = layout->Measure("now", kSans, 40).x;
    // Wide enough for "Spin faster" but not for "now" as well, so filling lines greedily would
    // leave "now" alone.
    LaidOutText wrapped = Lay(two, 40, {0, 0, layout->Measure("Spin faster", kSans, 40).x + 2, 500});
    ASSERT_EQ(LineTexts(two, wrapped), (std::vector<std::string>{"Spin", "faster now"}));
    // Offsets are given in bytes of the whole text, here 5 for the "f" of "faster", while the
    // result is measured from the start of that line.
    EXPECT_EQ(layout->PenOffset(1, wrapped.lines[1].firstByte), 0);
    EXPECT_NEAR(layout->PenOffset(1, static_cast<std::uint32_t>(two.size())), wrapped.lines[1].width, 0.01);
    EXPECT_GT(wrapped.lines[1].width, now);
}

// --- wrapping -------------------------------------------------------------------------------

class TextWrapping : public WithFonts {};

TEST_F(TextWrapping, LinesBreakAtSpacesAndStayWithinTheWidth) {
    const std::string text = "The quick brown fox jumps over the lazy dog while the spinner keeps turning";
    // 5000 is wide enough for the whole sentence, so that round checks that nothing breaks without
    // need.
    for (float width : {150.0f, 260.0f, 401.0f, 5000.0f}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const Rect rect{0, 0, width, 2000};
        LaidOutText out = Lay(text, 32, rect);
        std::vector<std::string> lines = LineTexts(text, out);
        ASSERT_FALSE(lines.empty());
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(out.lines[i].width, width + 0.01);
            ASSERT_FALSE(lines[i].empty());
            // The space at a break belongs to neither line. Left at the front it would indent the
            // line, and left at the back it would widen it.
            EXPECT_NE(lines[i].front(), ' ');
            EXPECT_NE(lines[i].back(), ' ');
            // Putting single spaces back must give the original text, which shows that no word is
            // lost, repeated or split.
            joined += (i ? " " : "") + lines[i];
            // Greedy: the next line's first word would not have fitted on this one, but
            // for a line that gave its last word to keep the last line from standing alone.
            const bool gaveAWord = i + 2 == lines.size() &&
                                   std::count(lines[i + 1].begin(), lines[i + 1].end(), ' ') == 1;
            if (i + 1 < lines.size() && !gaveAWord) {
                // When the line is a single word, find returns npos and substr takes the whole
                // line.
                std::string next = lines[i + 1].substr(0, lines[i + 1].find(' '));
                EXPECT_GT(layout->Measure(lines[i] + " " + next, kSans, 32).x, width) << lines[i] << " | " << next;
            }
        }
        EXPECT_EQ(joined, text);
        EXPECT_EQ(lines.size() == 1, width == 5000.0f);
        // The last line holds two words or more, unless the one before cannot give one.
        if (lines.size() >= 2 && lines.back().find(' ') == std::string::npos) {
            const std::string& before = lines[lines.size() - 2];
            // For a one-word line rfind gives npos, and npos + 1 wraps to 0, so the whole word is
            // taken. A lone last word is allowed only if that line has no word to spare or the two
            // words together are too wide.
            std::string moved = before.substr(before.rfind(' ') + 1) + " " + lines.back();
            EXPECT_TRUE(before.find(' ') == std::string::npos || layout->Measure(moved, kSans, 32).x > width)
                << "a lone last word: " << lines.back();
        }
    }
}

TEST_F(TextWrapping, ALoneLastWordTakesTheWordBeforeItAlong) {
    const std::string way = "Keep spinning to win all the way.";
    struct Case {
        const char* what;
        std::string text;
        std::string widthOf;  // the rectangle is as wide as this, plus 2 px
        TextOptions options;
        std::vector<std::string> lines;
    };
    // In the first case "way." spills over, so "the" moves down to join it. The others are the
    // limits of that rule: it must not empty a line, overfill the last one, act on pieces of a
    // broken word, or reach across a hard break.
    const Case cases[] = {
        {"the last line gets two words",
         way,
         "Keep spinning to win all the",
         {},
         {"Keep spinning to win all", "the way."}},
        {"a one-word line cannot give", "Spinners spin.", "Spinners", {}, {"Spinners", "spin."}},
        {"the two would not fit one line",
         "Go for the extraordinary",
         "extraordinary",
         {},
         {"Go for the", "extraordinary"}},
        {"a long word broken by character", "Go Spinspinspin", "Spinspin", {}, {"Go", "Spinspin", "spin"}},
        {"a hard break ends the first paragraph",
         way + "\nGo!",
         "Keep spinning to win all the",
         {},
         {"Keep spinning to win all", "the way.", "Go!"}},
        {"the second paragraph too",
         "Go!\n" + way,
         "Keep spinning to win all the",
         {},
         {"Go!", "Keep spinning to win all", "the way."}},
        {"text that does not wrap", way, "Keep spinning to win all the", {.wrap = false}, {way}},
        {"a text on one line", "Go!", "Keep spinning", {}, {"Go!"}},
        {"best fit keeps its size",
         way,
         "Keep spinning to win all the",
         {.bestFit = true, .minSize = 8},
         {"Keep spinning to win all", "the way."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two pixels beyond the phrase leave room for rounding yet are too few for another word,
        // so the break falls at a known place on any installed font.
        const float width = layout->Measure(c.widthOf, kSans, 32).x + 2;
        // Best fit gets a rectangle exactly two lines tall: it fits at the size asked for.
        const float height = c.options.bestFit ? layout->Measure(c.text, kSans, 32, width).y + 0.5f : 5000;
        const Rect rect{0, 0, width, height};
        LaidOutText out = Lay(c.text, 32, rect, TextAlign::TopLeft, c.options);
        EXPECT_EQ(LineTexts(c.text, out), c.lines);
        // Moving a word down adds no line, so it must not make best fit choose a smaller size.
        EXPECT_EQ(out.size, 32);
        if (c.options.wrap) {
            EXPECT_TRUE(out.fits);
            EXPECT_LE(out.bounds.w, width + 0.01);
            for (const TextLine& l : out.lines) EXPECT_LE(l.width, width + 0.01);
            // Measuring breaks the same way.
            EXPECT_NEAR(layout->Measure(c.text, kSans, 32, width).y, out.bounds.h, 0.01);
            EXPECT_NEAR(layout->Measure(c.text, kSans, 32, width).x, out.bounds.w, 0.01);
        }
    }
}

TEST_F(TextWrapping, HardBreaksStartNewLines) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // A carriage return with a line feed is one break, and either alone is one too. A break at the
    // end leaves an empty last line. Spaces beside a hard break are kept, unlike those at a wrap.
    // The bytes E2 80 A8 are the Unicode line separator.
    const Case cases[] = {
        {"one\ntwo", {"one", "two"}},     {"one\n\ntwo", {"one", "", "two"}},
        {"one\r\ntwo", {"one", "two"}},   {"one\rtwo", {"one", "two"}},
        {"end\n", {"end", ""}},           {"\n", {"", ""}},
        {"one \n two", {"one ", " two"}}, {"line\xE2\x80\xA8sep", {"line", "sep"}},
    };
    for (const Case& c : cases) {
        for (bool wrap : {true, false}) {
            LaidOutText out = Lay(c.text, 30, {0, 0, 1000, 1000}, TextAlign::TopLeft, {.wrap = wrap});
            EXPECT_EQ(LineTexts(c.text, out), c.lines) << c.text;
        }
    }
}

TEST_F(TextWrapping, WithoutWrappingOnlyHardBreaksCount) {
    const std::string text = "one two three four\nfive";
    LaidOutText out = Lay(text, 30, {0, 0, 60, 1000}, TextAlign::TopLeft, {.wrap = false});
    EXPECT_EQ(LineTexts(text, out), (std::vector<std::string>{"one two three four", "five"}));
    // The first line is wider than 60 px and stays whole, so the result has to admit that it does
    // not fit.
    EXPECT_FALSE(out.fits);
}

TEST_F(TextWrapping, AWordWiderThanTheLineIsBrokenByCharacter) {
    struct Case {
        std::string text;
        float width;
    };
    const Case cases[] = {
        {"Supercalifragilisticexpialidocious", 120},
        {"Hi Supercalifragilisticexpialidocious ok", 150},
        {"Überraschungsfidgetspinnerwettbewerb", 90},
        {"abc", 1},  // narrower than any character: one per line, never an empty line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LaidOutText out = Lay(c.text, 32, {0, 0, c.width, 5000});
        std::vector<std::string> lines = LineTexts(c.text, out);
        ASSERT_GT(lines.size(), 1u);
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_FALSE(lines[i].empty());
            // A line may be wider than the rectangle only when it holds a single character, since
            // that cannot be broken further. At width 1, "abc" becomes three lines.
            EXPECT_EQ(DecodeUtf8(lines[i]).size() == 1 || out.lines[i].width <= c.width + 0.01, true) << lines[i];
            joined += lines[i];
        }
        // Spaces at wraps are left out of the lines, so both sides are compared without spaces;
        // every other byte must survive in order.
        auto squeeze = [](std::string t) {
            t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
            return t;
        };
        EXPECT_EQ(squeeze(joined), squeeze(c.text));
    }
    // A short word before the long one keeps its own line.
    EXPECT_EQ(LineTexts(cases[1].text, Lay(cases[1].text, 32, {0, 0, 150, 5000})).front(), "Hi");
}

// --- best fit -------------------------------------------------------------------------------------

class TextBestFit : public WithFonts {};

TEST_F(TextBestFit, ShrinksToTheLargestSizeThatFitsButNeverBelowTheMinimum) {
    const std::string paragraph = "You kept the spinner turning for twenty seconds and earned a pile of shiny coins";
    struct Case {
        std::string text;
        Rect rect;
        float size, minSize;
        bool wrap;
        bool shrinks, fits;
    };
    const Case cases[] = {
        {"Play", {0, 0, 400, 100}, 48, 12, true, false, true},
        {paragraph, {0, 0, 500, 150}, 80, 12, true, true, true},
        {paragraph, {0, 0, 500, 150}, 80, 60, true, true, false},  // would need less than 60
        {"A single line that is too wide", {0, 0, 300, 400}, 60, 8, false, true, true},
        {paragraph + " " + paragraph + " " + paragraph, {0, 0, 60, 20}, 40, 10, true, true, false},
        {"Tiny request", {0, 0, 30, 10}, 8, 12, true, false, false},  // a minimum above the size never grows it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30) + " min " + std::to_string(c.minSize));
        TextOptions fit{.wrap = c.wrap, .bestFit = true, .minSize = c.minSize};
        LaidOutText out = Lay(c.text, c.size, c.rect, TextAlign::Center, fit);
        EXPECT_EQ(out.fits, c.fits);
        // Compares as a condition, so it fails both when text shrinks without need and when it
        // should have shrunk but did not.
        EXPECT_EQ(out.size < c.size, c.shrinks);
        EXPECT_LE(out.size, c.size);
        // The lower limit is the smaller of the two sizes: for "Tiny request" at 8 with a minimum
        // of 12 it is 8, so a minimum never enlarges text.
        EXPECT_GE(out.size, std::min(c.size, c.minSize));
        EXPECT_EQ(out.size, std::round(out.size));
        if (out.fits) {
            EXPECT_GE(out.bounds.x, c.rect.x - 0.01);
            EXPECT_GE(out.bounds.y, c.rect.y - 0.01);
            EXPECT_LE(out.bounds.x + out.bounds.w, c.rect.x + c.rect.w + 0.01);
            EXPECT_LE(out.bounds.y + out.bounds.h, c.rect.y + c.rect.h + 0.01);
            if (out.size < c.size) {
                TextOptions plain{.wrap = c.wrap};
                // Together with the fit at out.size, this shows that the size is the largest whole
                // one: one pixel more, laid out without best fit, must overflow.
                EXPECT_FALSE(Lay(c.text, out.size + 1, c.rect, TextAlign::Center, plain).fits)
                    << "one pixel larger fits too";
            }
        } else {
            // When nothing fits, the search stops at the limit and not below it: the paragraph
            // asked for at 80 with a minimum of 60 comes back at 60.
            EXPECT_EQ(out.size, std::min(c.size, c.minSize));
        }
    }
}

// --- UTF-8 ------------------------------------------------------------------------------------

TEST(TextUtf8, MalformedBytesBecomeOneReplacementPerBrokenPieceAndTheRestSurvives) {
    const char32_t R = 0xFFFD;
    struct Case {
        std::string bytes;
        std::u32string expected;
    };
    // A cut-off but valid beginning counts as one piece: E2 98 gives one replacement. A byte that
    // can never be part of a valid sequence there counts by itself: after E0 the byte 80 is not
    // allowed, so E0 80 AF gives three. The text with a zero byte needs its length stated, or the
    // string would end at the zero.
    const Case cases[] = {
        {"Caf\xC3\xA9 \xC3\xBC", U"Café ü"},
        {"\xE2\x98\x83\xF0\x9F\x99\x82", U"☃🙂"},
        {"a\xFF"
         "b",
         {U'a', R, U'b'}},
        {"ab\xE2\x98", {U'a', U'b', R}},  // cut short at the end
        {"\xE2\x98x", {R, U'x'}},         // cut short before the next character
        {"\xF0\x9F\x99!", {R, U'!'}},
        {"\x80\xBFz", {R, R, U'z'}},         // stray continuation bytes
        {"\xC0\xAF", {R, R}},                // overlong '/'
        {"\xE0\x80\xAF", {R, R, R}},         // overlong, three bytes
        {"\xED\xA0\x80", {R, R, R}},         // a surrogate
        {"\xF4\x90\x80\x80", {R, R, R, R}},  // past U+10FFFF
        {std::string("a\0b", 3), {U'a', 0, U'b'}},
        {"", U""},
    };
    for (const Case& c : cases) {
        std::vector<char32_t> got = DecodeUtf8(c.bytes);
        EXPECT_EQ(std::u32string(got.begin(), got.end()), c.expected);
    }
}

class TextCharacters : public WithFonts {};

TEST_F(TextCharacters, AccentsAndSymbolsComeFromSomeFaceAndMissingOnesShowABox) {
    struct Case {
        const char* text;
        int drawn;
        int missing;
        bool needsDejaVu;
    };
    // drawn includes the boxes shown for characters no face has, and missing counts just those.
    // "AV", two emoji and "To" draw 6 quads, 2 of them boxes. Spaces draw nothing, so "é ü ß"
    // gives 3.
    const Case cases[] = {
        {"é ü ß", 3, 0, false},
        {"☃", 1, 0, true},                  // neither Inter nor Comfortaa has it
        {"\xF0\x9F\x99\x82", 1, 1, false},  // an emoji no installed face has: a box
        {"a\xF0\x9F\x99\x82"
         "b",
         3, 1, false},
        {"Wa\xE2\x98\x83Va", 5, 0, true},  // another face inside a word, kerned on both sides
        {"AV\xF0\x9F\x99\x82\xF0\x9F\x99\x82"
         "To",
         6, 2, false},
    };
    bool haveDejaVu = false;
    // Looks at the faces the atlas loaded, so a file that exists but could not be opened does not
    // count.
    for (const std::string& p : atlas->facePaths()) haveDejaVu |= fs::path(p).filename() == "DejaVuSans.ttf";
    for (FontStyle style : kAllStyles) {
        for (const Case& c : cases) {
            SCOPED_TRACE(Describe(style) + ": " + c.text);
            if (c.needsDejaVu && !haveDejaVu) continue;
            LaidOutText out = Lay(c.text, 36, {0, 0, 600, 100}, TextAlign::TopLeft, {}, style);
            EXPECT_EQ(static_cast<int>(out.quads.size()), c.drawn);
            EXPECT_EQ(out.missing, c.missing);
            ExpectQuadsSampleInk(*atlas, out);
            // Left to right, each glyph from its own pen position.
            for (std::size_t i = 1; i < out.quads.size(); ++i) EXPECT_GT(out.quads[i].rect.x, out.quads[i - 1].rect.x);
        }
    }
}

TEST_F(TextCharacters, LineByteRangesFollowMultiByteTextAndNeverSplitACharacter) {
    const std::string acute = "e\xCC\x81";  // e and a combining acute: one letter, two characters
    struct Case {
        std::string text;
        float width;
    };
    const Case cases[] = {
        {"Café über Straße naïve façade", 120},
        {"\xE2\x98\x83\xE2\x98\x83 snow \xF0\x9F\x99\x82 smile \xE2\x98\x83", 100},
        {acute + acute + acute + acute, 1},
        {"Caf" + acute + " d" + acute + "j" + acute + "  vu", 60},
        {"Ünïcödé wörds wräp ÀÉÎÕÜ", 90},
        {"a\xFF\xFE b\xE2\x98 c", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::size_t> starts;  // where each character begins
        // DecodeUtf8At moves i past the character it reads, so this records each start and then
        // steps on. It relies on at least one byte being consumed even when the bytes are
        // malformed; otherwise the loop would not end.
        for (std::size_t i = 0; i < c.text.size(); DecodeUtf8At(c.text, i)) starts.push_back(i);
        // The end of the text is a valid place for a line to stop, so it joins the allowed
        // offsets.
        starts.push_back(c.text.size());
        auto isStart = [&](std::uint32_t b) { return std::find(starts.begin(), starts.end(), b) != starts.end(); };

        LaidOutText out = Lay(c.text, 32, {0, 0, c.width, 5000});
        ASSERT_GT(out.lines.size(), 1u);
        // Holds where the previous line stopped. Each line must start there or later, so lines
        // come in order and never share bytes.
        std::uint32_t end = 0;
        std::string rebuilt;
        for (const TextLine& l : out.lines) {
            ASSERT_LE(l.firstByte, l.endByte);
            ASSERT_LE(l.endByte, c.text.size());
            ASSERT_GE(l.firstByte, end);
            EXPECT_TRUE(isStart(l.firstByte) && isStart(l.endByte)) << l.firstByte << ".." << l.endByte;
            // The bytes skipped between two lines. They are added back into rebuilt, so the final
            // comparison accounts for each byte of the text once.
            const std::string between = c.text.substr(end, l.firstByte - end);
            EXPECT_EQ(between.find_first_not_of(' '), std::string::npos) << "only the spaces of a wrap are left out";
            // CC 81 is the combining acute. It is a character of its own, so the boundary check
            // above would accept a break before it; this one does not.
            EXPECT_NE(c.text.compare(l.firstByte, 2, "\xCC\x81"), 0) << "an accent was split from its letter";
            rebuilt += between + LineText(c.text, l);
            end = l.endByte;
        }
        EXPECT_EQ(rebuilt, c.text);
        // The last line must reach the end of the text, or bytes after it would be dropped
        // unnoticed.
        EXPECT_EQ(end, c.text.size());
    }
}

TEST_F(TextCharacters, InvalidBytesAreDrawnAsReplacementsBetweenTheValidLetters) {
    LaidOutText clean = Lay("abcd", 40, {0, 0, 800, 100});
    // The literal is split because a hex escape runs on through any hex digits after it, and c and
    // d are hex digits.
    LaidOutText broken = Lay(
        "ab\xFF\xFE"
        "cd",
        40, {0, 0, 800, 100});
    ASSERT_EQ(clean.quads.size(), 4u);
    // FF and FE can never occur in UTF-8, so each becomes its own replacement: 4 letters and 2
    // replacements.
    ASSERT_EQ(broken.quads.size(), 6u);
    // "ab" is untouched, "cd" keeps its shape, shifted right by the replacements.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(broken.quads[i].rect, clean.quads[i].rect);
    for (int i = 2; i < 4; ++i) {
        // Index 2 of the clean text is index 4 here, behind the two replacements. Equal texture
        // coordinates show that the same glyph image is used.
        EXPECT_EQ(broken.quads[i + 2].uv, clean.quads[i].uv);
        EXPECT_GT(broken.quads[i + 2].rect.x, clean.quads[i].rect.x);
    }
}

// --- odd input -------------------------------------------------------------------------------------

class TextOddInput : public WithFonts {};

TEST_F(TextOddInput, EmptyTextHasNoLinesAndNoSize) {
    // Best fit is switched on to show that empty text is not shrunk: it fits as it is and keeps
    // the size asked for.
    LaidOutText out = Lay("", 40, {10, 20, 300, 100}, TextAlign::Center, {.bestFit = true});
    EXPECT_TRUE(out.quads.empty());
    EXPECT_TRUE(out.lines.empty());
    EXPECT_TRUE(out.fits);
    EXPECT_EQ(out.size, 40);
    EXPECT_EQ(out.bounds.w, 0);
    EXPECT_EQ(out.bounds.h, 0);
    EXPECT_EQ(layout->Measure("", kSans, 40).x, 0);
}

TEST_F(TextOddInput, HugeAndStrangeStringsLayOutWithoutTrouble) {
    std::string words;
    while (words.size() < 100000) words += "spin ";
    std::string noise(100000, '\0');
    std::uint32_t seed = 12345;
    for (char& c : noise) {
        // A linear congruential generator with a fixed seed, so every run gets the same bytes and
        // a failure can be repeated. The product wraps at 32 bits by design, and the top byte is
        // used because the low bits of such a generator repeat quickly.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    std::string symbols;
    while (symbols.size() < 100000) symbols += "\xE2\x98\x83\xF0\x9F\x99\x82\xCC\x81\xE2\x80\x8B";
    // One endless word, many words, nothing but breaks, nothing but spaces, random bytes, and
    // characters that combine or have no width. The string of zero bytes states its length, since
    // it would otherwise be empty.
    const std::string texts[] = {
        std::string(100000, 'a'), words, std::string(100000, '\n'), std::string(100000, ' '), noise, symbols, "\t\t",
        std::string("\0\0\0", 3),
    };
    const Rect rect{0, 0, 1080, 1920};
    for (const std::string& text : texts) {
        // Wrapping, not wrapping and best fit each take their own way through the layout, and best
        // fit may have to try several sizes on 100000 bytes.
        for (TextOptions o : {TextOptions{}, TextOptions{.wrap = false}, TextOptions{.bestFit = true, .minSize = 4}}) {
            LaidOutText out = Lay(text, 24, rect, TextAlign::Center, o);
            ExpectQuadsSampleInk(*atlas, out);
            EXPECT_GE(out.size, 1);
            EXPECT_TRUE(std::isfinite(out.bounds.w) && std::isfinite(out.bounds.h));
            for (const TextLine& l : out.lines) EXPECT_LE(l.endByte, text.size());
        }
    }
    // Every letter of the long run is drawn, wrapped by character into the width.
    LaidOutText letters = Lay(texts[0], 24, rect);
    // Each letter has its own quad although they all share one atlas image, so a long text must
    // not be cut off.
    EXPECT_EQ(letters.quads.size(), 100000u);
    for (const TextLine& l : letters.lines) EXPECT_LE(l.width, rect.w + 0.01);
}

TEST_F(TextOddInput, NonsenseSizesAndRectanglesAreTamed) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float size;
        Rect rect;
        TextOptions options;
    };
    // Sizes that are not a number, negative, zero or enormous, then rectangles that are not a
    // number, inside out, empty or endless, and at last a line spacing that is not a number.
    const Case cases[] = {
        {nan, {0, 0, 300, 100}, {}},
        {-20, {0, 0, 300, 100}, {}},
        {0, {0, 0, 300, 100}, {.bestFit = true}},
        {1e9f, {0, 0, 300, 100}, {}},
        {inf, {0, 0, 300, 100}, {.bestFit = true, .minSize = nan}},
        {30, {nan, nan, nan, nan}, {.bestFit = true}},
        {30, {0, 0, -100, -100}, {.bestFit = true}},
        {30, {0, 0, 0, 0}, {}},
        {30, {0, 0, inf, inf}, {.bestFit = true}},
        {30, {0, 0, 300, 100}, {.lineSpacing = nan}},
    };
    for (const Case& c : cases) {
        LaidOutText out = Lay("Spin to win\nagain", c.size, c.rect, TextAlign::Center, c.options);
        // A NaN fails every comparison, so this pair of checks also proves that the size became a
        // real number.
        EXPECT_GE(out.size, 1);
        EXPECT_LE(out.size, kMaxPixelSize);
        // The hard break gives two lines whatever the rectangle is; a narrow one may wrap into
        // more.
        EXPECT_GE(out.lines.size(), 2u);
        for (const TextQuad& q : out.quads) {
            EXPECT_TRUE(std::isfinite(q.rect.x) && std::isfinite(q.rect.y) && std::isfinite(q.rect.w) &&
                        std::isfinite(q.rect.h));
        }
    }
}

}  // namespace
}  // namespace tw::text
