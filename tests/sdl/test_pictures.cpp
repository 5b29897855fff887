// Sprite pictures on a real GLES 3 context (SDL's offscreen driver): an Image with a
// sprite shows the model the renderer drew into its texture, tinted, clipped by its
// corners and by a scroll list, rendered once; a sprite that cannot be built is one
// error line and a plain panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "app/WindowApp.h"
#include "backends/sdl/GlRenderer.h"
#include "engine/core/Runtime.h"
#include "platform/UI.h"

namespace tw {
namespace {

using Rgb = std::array<int, 3>;

// The test scene "Pictures" (tests/data/assets): a backdrop of (0.1, 0.1, 0.3), a lit ball
// plain and tinted red, an opaque wall with rounded corners, a broken sprite over green,
// and a scroll list whose second row is cut by the list's bottom and whose third is out.
class WindowPictures : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        dir_ = std::filesystem::temp_directory_path() / ("twirlaxy-pictures-" + std::to_string(::getpid()));
        WindowOptions o;
        o.hidden = true;
        o.assetDir = std::string(TW_TEST_DATA_DIR) + "/assets";
        o.scene = "Pictures";
        o.launchScene = "";
        o.echoLog = false;
        o.dataDir = dir_.string();
        o.prewarmPictures = false;  // these tests watch when each picture is rendered
        try {
            game_ = std::make_unique<WindowGame>(o);
        } catch (const std::exception& e) {
            GTEST_SKIP() << "no GLES 3 context here: " << e.what();
        }
    }
    void TearDown() override {
        game_.reset();
        std::filesystem::remove_all(dir_);
    }
    Runtime& rt() { return game_->runtime(); }
    const RendererStats& stats() { return game_->renderer().stats(); }
    RgbImage Frames(int n) {
        for (int i = 0; i < n; ++i) game_->Frame(1.0f / 60, {});
        return rt().capture().ReadScreen();
    }
    Rect RectOf(const char* path) { return rt().world().FindPath(path)->GetComponent<RectTransform>()->rect(); }
    // The pixel at a point of the 1080 x 1920 layout.
    Rgb At(const RgbImage& img, float x, float y) {
        float s = rt().ui().scale();
        int px = std::clamp(int(x * s), 0, img.width - 1), py = std::clamp(int(y * s), 0, img.height - 1);
        const std::uint8_t* p = &img.pixels[(size_t(py) * size_t(img.width) + size_t(px)) * 3];
        return {p[0], p[1], p[2]};
    }
    static int Distance(Rgb a, Rgb b) {
        return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
    }
    static constexpr Rgb kBackdrop{26, 26, 77};  // (0.1, 0.1, 0.3)
    std::vector<std::string> ErrorLines() {
        std::vector<std::string> out;
        for (size_t i = 0; i < rt().logLines().size(); ++i)
            if (rt().logLevels()[i] == LogLevel::Error) out.push_back(rt().logLines()[i]);
        return out;
    }
    std::filesystem::path dir_;
    std::unique_ptr<WindowGame> game_;
};

TEST_F(WindowPictures, AnImageShowsTheRenderedModelOnATransparentBackground) {
    RgbImage img = Frames(2);
    Rect r = RectOf("Canvas/Ball");
    Rgb centre = At(img, r.Center().x, r.Center().y);
    EXPECT_GT(Distance(centre, kBackdrop), 60) << "the ball is not drawn";
    // Lit, not a flat fill: across the ball the shading changes.
    int lo = 255, hi = 0;
    for (float t = 0.3f; t <= 0.7f; t += 0.05f) {
        Rgb p = At(img, r.x + r.w * t, r.y + r.h * t);
        lo = std::min(lo, p[0] + p[1] + p[2]);
        hi = std::max(hi, p[0] + p[1] + p[2]);
    }
    EXPECT_GT(hi - lo, 60) << "the ball's picture is one flat colour";
    // Around the ball the picture is transparent: the backdrop shows.
    EXPECT_LE(Distance(At(img, r.x + 12, r.y + 12), kBackdrop), 4);
    EXPECT_LE(Distance(At(img, r.x + r.w - 12, r.y + r.h - 12), kBackdrop), 4);
    // Right way up: the key light comes from above, so the ball's top is brighter than its bottom.
    Rgb top = At(img, r.Center().x, r.y + r.h * 0.3f), bottom = At(img, r.Center().x, r.y + r.h * 0.7f);
    EXPECT_GT(top[0] + top[1] + top[2], bottom[0] + bottom[1] + bottom[2]) << "the picture is upside down";
}

TEST_F(WindowPictures, TheImagesColourTintsThePicture) {
    RgbImage img = Frames(2);
    Rect plain = RectOf("Canvas/Ball"), red = RectOf("Canvas/RedBall");
    Rgb p = At(img, plain.Center().x, plain.Center().y), q = At(img, red.Center().x, red.Center().y);
    EXPECT_NEAR(q[0], p[0], 3) << "red keeps the picture's red";
    EXPECT_LT(q[1], 8);
    EXPECT_LT(q[2], 8);
    EXPECT_GT(p[1], 60) << "the plain ball is not tinted";

    // A button's look multiplies in as it does for panels: disabled greys the picture out.
    World& w = rt().world();
    auto& button = static_cast<Button&>(w.AddComponent(*w.FindPath("Canvas/Ball"), *rt().registry().Find("Button")));
    button.disabledColor = {0.5f, 0.5f, 0.5f, 1};
    button.interactable = false;
    Rgb dim = At(Frames(1), plain.Center().x, plain.Center().y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(dim[c], p[c] * 0.5, 4) << "channel " << c;
}

TEST_F(WindowPictures, RoundedCornersCutThePicture) {
    RgbImage img = Frames(2);
    Rect r = RectOf("Canvas/Wall");
    Rgb wall = At(img, r.Center().x, r.Center().y);
    EXPECT_GT(Distance(wall, kBackdrop), 40) << "the wall fills its picture";
    // Inside the rectangle but outside the 120-unit corner circle: what lies below shows.
    for (auto [x, y] :
         {std::pair{r.x + 8, r.y + 8}, {r.x + r.w - 8, r.y + 8}, {r.x + 8, r.y + r.h - 8}, {r.x + r.w - 8, r.y + r.h - 8}})
        EXPECT_LE(Distance(At(img, x, y), kBackdrop), 4) << "a corner at " << x << "," << y;
    // Along the edges between the corners the picture reaches the rectangle's edge.
    EXPECT_GT(Distance(At(img, r.Center().x, r.y + 4), kBackdrop), 40);
    EXPECT_GT(Distance(At(img, r.x + 4, r.Center().y), kBackdrop), 40);
}

TEST_F(WindowPictures, AScrollListClipsPicturesAndRendersOnlyWhatComesIntoView) {
    RgbImage img = Frames(2);
    Rect list = RectOf("Canvas/List"), row1 = RectOf("Canvas/List/Content/Row1");
    ASSERT_LT(row1.y, list.y + list.h);
    ASSERT_GT(row1.y + row1.h, list.y + list.h);
    // The part of the row inside the list shows the wall; the part below it does not.
    EXPECT_GT(Distance(At(img, row1.Center().x, row1.y + 20), kBackdrop), 40);
    EXPECT_LE(Distance(At(img, row1.Center().x, list.y + list.h + 40), kBackdrop), 4) << "drawn past the list's clip";
    // Ball and Wall so far; the third row's picture is not made while it is out of view.
    EXPECT_EQ(stats().picturesRendered, 2);

    rt().world().FindPath("Canvas/List")->GetComponent<ScrollList>()->SetScroll(700);
    img = Frames(2);
    EXPECT_EQ(stats().picturesRendered, 3) << "scrolled into view, the third row's picture is made";
    Rect row2 = RectOf("Canvas/List/Content/Row2");
    ASSERT_GE(row2.y, list.y);
    EXPECT_GT(Distance(At(img, row2.Center().x, row2.Center().y), kBackdrop), 60);
}

TEST_F(WindowPictures, EachPictureIsRenderedOnceForTheRenderersLife) {
    Frames(1);
    EXPECT_EQ(stats().picturesRendered, 2) << "Ball (shown twice) and Wall (shown twice)";
    Frames(5);
    EXPECT_EQ(stats().picturesRendered, 2);
    // A scene loaded again finds its pictures made.
    ASSERT_TRUE(rt().LoadSceneNow("Pictures"));
    Frames(3);
    EXPECT_EQ(stats().picturesRendered, 2);
    // And after the cache is cleared they are made again, once.
    game_->renderer().ClearPictures();
    Frames(3);
    EXPECT_EQ(stats().picturesRendered, 4);
}

TEST_F(WindowPictures, ASpriteThatCannotBeBuiltIsOneErrorLineAndAPlainPanel) {
    RgbImage img = Frames(6);
    auto errors = ErrorLines();
    ASSERT_EQ(errors.size(), 1u) << "one line for the broken sprite, not one a frame";
    EXPECT_NE(errors[0].find("Test/Broken"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("NoSuchTemplate"), std::string::npos) << errors[0];
    Rect r = RectOf("Canvas/Broken");
    EXPECT_LE(Distance(At(img, r.Center().x, r.Center().y), {0, 255, 0}), 3) << "not its plain green panel";

    // A name set by code that has no definition (as a leaderboard row might) goes the same way.
    rt().world().FindPath("Canvas/Broken")->GetComponent<Image>()->sprite = "Test/Nowhere";
    img = Frames(4);
    errors = ErrorLines();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[1].find("'Test/Nowhere'"), std::string::npos) << errors[1];
    EXPECT_NE(errors[1].find("does not exist"), std::string::npos) << errors[1];
    EXPECT_LE(Distance(At(img, r.Center().x, r.Center().y), {0, 255, 0}), 3);
    // A name that would leave the sprites folder is refused before any file is read.
    rt().world().FindPath("Canvas/Broken")->GetComponent<Image>()->sprite = "../scenes/Pictures";
    Frames(3);
    errors = ErrorLines();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[2].find("invalid sprite name"), std::string::npos) << errors[2];
    EXPECT_TRUE(rt().errors().empty()) << "drawing is not a callback that failed";
}

// The game's own content: the window renders one picture a frame ahead of use, so every
// shipped picture is ready within as many frames as there are, and a catalogue opened
// afterwards renders none.
TEST(WindowPicturesAhead, EveryShippedPictureIsReadyBeforeACatalogueOpens) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const auto dir = std::filesystem::temp_directory_path() / ("twirlaxy-prewarm-" + std::to_string(::getpid()));
    WindowOptions o;
    o.hidden = true;
    o.echoLog = false;
    o.dataDir = dir.string();
    std::unique_ptr<WindowGame> game;
    try {
        game = std::make_unique<WindowGame>(o);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no GLES 3 context here: " << e.what();
    }
    const int shipped = int(game->runtime().content().SpriteNames().size());
    ASSERT_EQ(shipped, 21);
    game->Frame(1.0f / 60, {});
    EXPECT_EQ(game->renderer().stats().picturesRendered, 0) << "the first frame is the home screen's alone";
    for (int i = 0; i < shipped + 5; ++i) game->Frame(1.0f / 60, {});
    EXPECT_EQ(game->renderer().stats().picturesRendered, shipped);
    for (const char* scene : {"ShopScene", "FidgetSelectionScene", "EffectSelectionScene"}) {
        ASSERT_TRUE(game->runtime().LoadSceneNow(scene));
        game->Frame(1.0f / 60, {});
    }
    EXPECT_EQ(game->renderer().stats().picturesRendered, shipped) << "each picture is rendered once";
    EXPECT_TRUE(game->runtime().errors().empty());
    game.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tw
