// The SDL backend with a real GLES 3 context (SDL's offscreen driver, no display):
// what the renderer draws, what the capture reads back, and sound with no sound card.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/WindowApp.h"
#include "backends/sdl/GlRenderer.h"
#include "backends/sdl/SdlHost.h"
#include "engine/audio/ClipData.h"
#include "engine/core/Runtime.h"
#include "platform/UI.h"

#include <nlohmann/json.hpp>

namespace tw {
namespace {

class Offscreen : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        dir_ = std::filesystem::temp_directory_path() / ("twirlaxy-wb-" + std::to_string(::getpid()));
        WindowOptions o;
        o.hidden = true;
        o.scene = "DemoScene";
        o.echoLog = false;
        o.dataDir = dir_.string();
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
    // The pixel at a point of the 1080 x 1920 layout.
    std::array<int, 3> PixelAt(const RgbImage& img, Vec2 ref) {
        float s = game_->runtime().ui().scale();
        int x = int(ref.x * s), y = int(ref.y * s);
        const std::uint8_t* p = &img.pixels[(size_t(y) * size_t(img.width) + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
    void ExpectColour(std::array<int, 3> got, Color want, const char* what) {
        EXPECT_NEAR(got[0], want.r * 255, 3) << what;
        EXPECT_NEAR(got[1], want.g * 255, 3) << what;
        EXPECT_NEAR(got[2], want.b * 255, 3) << what;
    }
    std::filesystem::path dir_;
    std::unique_ptr<WindowGame> game_;
};

TEST_F(Offscreen, TheCaptureReadsTheFinishedFrameTopRowFirstWithTheUi) {
    for (int i = 0; i < 5; ++i) game_->Frame(1.0f / 60, {});
    RgbImage img = game_->runtime().capture().ReadScreen();
    ASSERT_EQ(img.width, game_->window().drawableWidth());
    ASSERT_EQ(img.height, game_->window().drawableHeight());
    ASSERT_EQ(img.pixels.size(), size_t(img.width) * size_t(img.height) * 3);
    // The "Greet" button near the bottom shows its own colour: the rows are not upside down.
    Rect greet = game_->runtime().world().FindPath("Canvas/Greet")->GetComponent<RectTransform>()->rect();
    ExpectColour(PixelAt(img, {greet.x + 20, greet.Center().y}), {0.25f, 0.55f, 0.95f, 1}, "the Greet button");
    // The header strip at the top is its translucent colour over the backdrop: dark, bluish.
    auto header = PixelAt(img, {20, 20});
    EXPECT_LT(header[0], 60);
    EXPECT_GT(header[2], header[0]);
}

TEST_F(Offscreen, APressedButtonOpensThePopupThatTheSameFrameShows) {
    game_->Frame(1.0f / 60, {});
    Runtime& rt = game_->runtime();
    Rect open = rt.world().FindPath("Canvas/OpenPopup")->GetComponent<RectTransform>()->rect();
    Vec2 px = rt.ui().CanvasToScreen(open.Center());
    game_->Frame(1.0f / 60, {InputEvent::Pointer(InputEvent::Type::PointerDown, px),
                             InputEvent::Pointer(InputEvent::Type::PointerUp, px)});
    RgbImage img = rt.capture().ReadScreen();
    ExpectColour(PixelAt(img, {540, 900}), {0.14f, 0.12f, 0.32f, 1}, "the popup's panel");
    // Its backdrop dims the buttons below it.
    auto dimmed = PixelAt(img, {open.x + 20, open.Center().y});
    EXPECT_LT(dimmed[0], 0.95f * 255 * 0.5f);
}

TEST_F(Offscreen, MeshesAndParticlesAreDrawnInOneCallEach) {
    for (int i = 0; i < 20; ++i) game_->Frame(1.0f / 60, {});
    const RendererStats& s = game_->renderer().stats();
    EXPECT_EQ(s.meshDraws, 3);      // the spinner body, its bearing and its rim
    EXPECT_EQ(s.particleDraws, 1);  // one system, one instanced draw
    EXPECT_GT(s.particles, 0);
    EXPECT_GE(game_->renderer().samples(), 4) << "no 4x multisampling";
}

TEST(SdlAudio, PlaysTheClickWithoutASoundCard) {
    auto dir = std::filesystem::temp_directory_path() / ("twirlaxy-audio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto wav = dir / "out.raw";
    // The disk driver writes what plays to a file, at the pace of a real device.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", wav.c_str(), 1);
    {
        std::string report;
        SdlAudio audio(&report);
        ASSERT_TRUE(audio.open()) << report;
        EXPECT_EQ(audio.driver(), "disk");
        auto clip = std::make_shared<ClipData>(SynthesizeClip("click", nlohmann::json{{"kind", "click"}}));
        AudioSource source;  // never attached: the mixer only needs its identity
        audio.PlayOneShot(source, AudioClip{"click", clip}, 1.0f);
        audio.PlayOneShot(source, AudioClip{"click", clip}, 1.0f);  // overlapping, not cut
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    int loud = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t v = int16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
        loud += std::abs(v) > 2000;
    }
    EXPECT_GT(loud, 100) << "the click was not heard in " << bytes.size() << " bytes";
    std::filesystem::remove_all(dir);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// Rounded panels are drawn by their distance to the edge in pixels. At low float
// precision (16 bits on many GPUs and in llvmpipe) that distance overflows past 256, and
// a disc more than 512 pixels wide came out cut square.
TEST(OffscreenLargeWindow, ARoundPanelWiderThan512PixelsStaysRound) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto dir = std::filesystem::temp_directory_path() / ("twirlaxy-disc-" + std::to_string(::getpid()));
    WindowOptions o;
    o.hidden = true;
    o.scene = "DemoScene";
    o.echoLog = false;
    o.width = 1080;
    o.height = 1920;
    o.dataDir = dir.string();
    std::unique_ptr<WindowGame> game;
    try {
        game = std::make_unique<WindowGame>(o);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no GLES 3 context here: " << e.what();
    }
    Runtime& rt = game->runtime();
    if (rt.ui().scale() < 0.99f) GTEST_SKIP() << "the window is smaller than 1080 x 1920 here";
    World& w = rt.world();
    GameObject& canvas = w.CreateObject("Big");
    auto& c = static_cast<Canvas&>(w.AddComponent(canvas, *rt.registry().Find("Canvas")));
    c.sortOrder = 50;
    w.AddComponent(canvas, *rt.registry().Find("RectTransform"));
    GameObject& disc = w.CreateObject("Disc", &canvas);
    auto& rect = static_cast<RectTransform&>(w.AddComponent(disc, *rt.registry().Find("RectTransform")));
    rect.sizeDelta = {1000, 1000};
    auto& img = static_cast<Image&>(w.AddComponent(disc, *rt.registry().Find("Image")));
    img.color = {1, 0, 0, 1};
    img.cornerRadius = 500;
    w.Awaken(canvas);
    for (int i = 0; i < 3; ++i) game->Frame(1.0f / 60, {});
    RgbImage shot = rt.capture().ReadScreen();
    auto at = [&](int x, int y) {
        const std::uint8_t* p = &shot.pixels[(size_t(y) * size_t(shot.width) + size_t(x)) * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const int cx = shot.width / 2, cy = shot.height / 2;
    for (auto [dx, dy] : {std::pair{400, 0}, {-400, 0}, {0, 400}, {0, -450}}) {
        auto p = at(cx + dx, cy + dy);
        EXPECT_GT(p[0], 200) << "inside the disc at " << dx << "," << dy;
        EXPECT_LT(p[1], 40) << "inside the disc at " << dx << "," << dy;
    }
    // And round: the corner of its square is outside.
    auto corner = at(cx + 460, cy + 460);
    EXPECT_LT(corner[0], 150) << "the disc's corner is filled: it is drawn square";
    game.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tw
