#include "app/WindowApp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/AssetDir.h"
#include "app/BuildSettings.h"
#include "app/Launch.h"
#include "backends/sdl/GlRenderer.h"
#include "backends/sdl/SdlHost.h"
#include "engine/core/Runtime.h"
#include "engine/image/PngEncoder.h"
#include "services/ads/HouseAds.h"
#include "services/http/HttpWebClient.h"
#ifdef __EMSCRIPTEN__
#include "services/web/WebShareActions.h"
#else
#include "services/share/DesktopShareActions.h"
#endif

namespace tw {

namespace {

SdlWindow::Options WindowOptionsFor(const WindowOptions& o) {
    SdlWindow::Options wo;
    wo.width = o.width;
    wo.height = o.height;
    wo.hidden = o.hidden;
    return wo;
}

// The window opens the sound device once its first frame is shown (see WindowGame::Frame).
SdlAudio::Options Deferred(SdlAudio::Options o) {
    o.deferred = true;
    return o;
}

#ifdef __EMSCRIPTEN__
// The page's share sheet's buttons: a download, the clipboard, a mailto: link.
struct PlatformShareActions final : WebShareActions {
    explicit PlatformShareActions(const std::function<void(const std::string&)>&) {}
};
#else
using PlatformShareActions = DesktopShareActions;  // a mail client, SDL's clipboard, the file manager
#endif

HttpLimits LimitsOf(const BuildSettings& settings) {
    HttpLimits limits;
    limits.connectTimeoutMs = settings.httpConnectTimeoutMs;
    limits.totalTimeoutMs = settings.httpTimeoutMs;
    return limits;
}

}  // namespace

// What the window brings to a launch, then the launch.
struct WindowGame::Parts {
    explicit Parts(const WindowOptions& o, const GameFolders& folders)
        : window(WindowOptionsFor(o)),
          app(window, folders.data.string(), folders.cache.string()),
          audio(Deferred(o.audio)),
          capture(renderer, window),
          web(LimitsOf(o.settings)),
          shareActions([this](const std::string& url) { app.OpenURL(url); }) {}  // the clipboard is SDL's
    SdlWindow window;
    GlRenderer renderer;
    SdlApplication app;
    SdlAudio audio;  // opened on its own thread once the first frame is shown (see SdlAudio)
    GlCapture capture;
    HttpWebClient web;  // made with the build's time limits
    HouseAds houseAds;  // the desktop's ads: a banner strip, an interstitial, a rewarded video
    PlatformShareActions shareActions;
    std::unique_ptr<Launch> launch;
    bool prewarmPictures = true;
    bool audioAtFirstInput = false;
};

std::unique_ptr<WindowGame::Parts> WindowGame::MakeParts(const WindowOptions& o) {
    const GameFolders folders = ChooseFolders(o.dataDir, SdlApplication::DataFolder(), SdlApplication::CacheFolder());
    std::unique_ptr<Parts> p;
    try {
        p = std::make_unique<Parts>(o, folders);
    } catch (const std::exception& e) {
        throw WindowUnavailable(e.what());
    }
    LaunchBackend backend;
    backend.app = &p->app;
    backend.audio = &p->audio;
    backend.capture = &p->capture;
    backend.web = &p->web;
    backend.shareActions = &p->shareActions;
    backend.bannerAds = &p->houseAds;
    backend.rewardedAds = &p->houseAds;
    HouseAds& ads = p->houseAds;
    HttpWebClient& web = p->web;
    backend.pump = [&web, &ads] {
        web.Pump();
        ads.Pump();  // after the web: a finished probe is seen in the same frame
    };
    backend.attach = [&ads](Runtime& rt) { ads.Attach(rt); };  // the house ads build their overlays in its world
    backend.detach = [&ads] { ads.Detach(); };
#ifdef __EMSCRIPTEN__
    backend.systemShare = WebShareActions::SystemShare;  // a phone's own sheet, with the picture
#endif
    LaunchOptions options;
    options.folders = folders;
    options.assetDir = o.assetDir.empty() ? DefaultAssetDir() : std::filesystem::path(o.assetDir);
    options.settings = o.settings;
    options.echoLog = o.echoLog;
    options.logLimit = kSessionLogLimit;  // a window may run for hours; its console stays bounded
    options.greeting = "Twirlaxy 3D: " + GlRenderer::ContextInfo();
    p->launch = std::make_unique<Launch>(backend, std::move(options));
    return p;
}

WindowGame::WindowGame(const WindowOptions& o) : p_(MakeParts(o)) {
    p_->prewarmPictures = o.prewarmPictures;
    p_->audioAtFirstInput = o.audioAtFirstInput;
    Runtime& rt = runtime();
    rt.Log("player data: " + p_->launch->folders().data.string());
    auto load = [&rt](const std::string& scene, const char* what) {
        if (rt.LoadSceneNow(scene)) return;
        throw std::runtime_error(std::string("cannot load ") + what + " '" + scene + "'" +
                                 (rt.errors().empty() ? "" : ": " + rt.errors().back()));
    };
    if (p_->launch->OpensThrough(o.launchScene, o.scene)) load(o.launchScene, "the launch scene");
    load(o.scene, "the first scene");
}

WindowGame::~WindowGame() {
    // A session shorter than the device's opening still says how it went (one that never
    // began to open it does not open it now).
    if (p_->audio.started()) {
        p_->audio.Wait();
        LogAudioReport();
    }
}

Runtime& WindowGame::runtime() { return p_->launch->runtime(); }
GlRenderer& WindowGame::renderer() { return p_->renderer; }
SdlWindow& WindowGame::window() { return p_->window; }
SdlAudio& WindowGame::audio() { return p_->audio; }
void WindowGame::LogAudioReport() {
    if (auto report = p_->audio.TakeReport()) runtime().Log("audio: " + *report);
}
bool WindowGame::quitRequested() const { return p_->app.quitRequested(); }

void WindowGame::Frame(float dt, const std::vector<InputEvent>& events) {
    // The sound device opens after the first frame (shown by Present, or not at all when
    // frames are only drawn), so nothing of the start-up waits for it or competes with it.
    Runtime& rt = runtime();
    if (p_->audioAtFirstInput) {
        for (const InputEvent& e : events)
            if (e.type == InputEvent::Type::PointerDown || e.type == InputEvent::Type::KeyDown)
                p_->audio.StartOpening();
    } else if (rt.time().frameCount >= 1) {
        p_->audio.StartOpening();
    }
    LogAudioReport();  // once the device has opened; never waits for it
    const int w = p_->window.drawableWidth(), h = p_->window.drawableHeight();
    rt.Frame(dt, events, [&] { p_->renderer.Draw(rt, w, h); });
    // The frame is drawn (and captured, if asked); a picture rendered now is ready for a
    // later scene and costs this frame one picture's time at most.
    if (p_->prewarmPictures && rt.time().frameCount >= 2) p_->renderer.PrewarmPictures(rt, 1);
    p_->window.SetTextInput(rt.ui().FocusedField(rt.world()) != nullptr);
}

void WindowGame::Present() {
    p_->window.Swap();
    if (!p_->audioAtFirstInput) p_->audio.StartOpening();
}

bool WindowGame::SaveScreenshot(const std::string& path) {
    Runtime& rt = runtime();
    try {
        WritePngFile(path, p_->capture.ReadScreen());
        rt.Log("screenshot saved: " + path + " (" + std::to_string(p_->window.drawableWidth()) + "x" +
               std::to_string(p_->window.drawableHeight()) + ")");
        return true;
    } catch (const std::exception& e) {
        rt.LogError(std::string("screenshot failed: ") + e.what());
        return false;
    }
}

int RunWindow(const WindowOptions& o) {
    WindowGame game(o);
    auto last = std::chrono::steady_clock::now();
    double elapsed = 0;
    bool captured = false;
    int shots = 0;
    std::vector<InputEvent> events;
    for (;;) {
        events.clear();
        if (!game.window().Poll(events)) break;
        bool screenshot = false;
        for (auto& e : events)
            if (e.type == InputEvent::Type::KeyDown && e.key == Key::F12) screenshot = true;  // F12 saves a screenshot
        auto now = std::chrono::steady_clock::now();
        float dt = std::chrono::duration<float>(now - last).count();
        last = now;
        dt = std::clamp(dt, 0.0f, 0.1f);  // a stall does not fast-forward the game
        elapsed += dt;
        game.Frame(dt, events);
        if (!o.capturePath.empty() && !captured && elapsed >= o.captureAt)
            captured = game.SaveScreenshot(o.capturePath);
        if (screenshot) {
            char name[64];
            std::time_t t = std::time(nullptr);
            std::strftime(name, sizeof name, "twirlaxy-%Y%m%d-%H%M%S", std::localtime(&t));
            game.SaveScreenshot(game.runtime().app().temporaryCachePath() + "/" + name + "-" + std::to_string(++shots) +
                                ".png");
        }
        game.Present();
        if (o.reportFirstFrameFrom && game.runtime().time().frameCount == 1) {
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                        *o.reportFirstFrameFrom)
                                  .count();
            char line[64];
            std::snprintf(line, sizeof line, "first frame: %.1f ms after start\n", ms);
            std::fputs(line, stdout);
            std::fflush(stdout);
        }
        if (game.quitRequested()) break;
        if (o.quitAfter >= 0 && elapsed >= o.quitAfter) break;
    }
    return 0;
}

}  // namespace tw
