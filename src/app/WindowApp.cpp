#include "app/WindowApp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/AssetDir.h"
#include "app/BuildSettings.h"
#include "app/GameRegistry.h"
#include "app/LeaderboardDatabase.h"
#include "backends/headless/HeadlessHost.h"
#include "backends/sdl/GlRenderer.h"
#include "backends/sdl/SdlHost.h"
#include "services/ads/HouseAds.h"
#include "services/android/DesktopJava.h"
#include "services/share/DesktopShareActions.h"
#include "services/share/SharePlugin.h"
#include "services/share/ShareSheetOverlay.h"
#include "services/http/CurlWebClient.h"
#include "engine/core/Runtime.h"
#include "engine/image/PngEncoder.h"
#include "engine/prefs/SqlitePreferences.h"
#include "game/GameComponents.h"

namespace tw {

namespace {

SdlWindow::Options WindowOptionsFor(const WindowOptions& o) {
    SdlWindow::Options wo;
    wo.width = o.width;
    wo.height = o.height;
    wo.hidden = o.hidden;
    return wo;
}

// The SDL application with the folders this game actually uses (--data-dir picks another
// data folder than SDL's own).
class WindowApplication final : public Application {
public:
    explicit WindowApplication(SdlApplication& sdl) : sdl_(sdl), data_(sdl.persistentDataPath()) {}
    void SetDataPath(std::string p) { data_ = std::move(p); }
    void OpenURL(const std::string& url) override { sdl_.OpenURL(url); }
    void Quit() override { sdl_.Quit(); }
    std::string persistentDataPath() const override { return data_; }
    std::string temporaryCachePath() const override { return sdl_.temporaryCachePath(); }
    int screenWidth() const override { return sdl_.screenWidth(); }
    int screenHeight() const override { return sdl_.screenHeight(); }

private:
    SdlApplication& sdl_;
    std::string data_;
};

// The window opens the sound device once its first frame is shown (see WindowGame::Frame).
SdlAudio::Options Deferred(SdlAudio::Options o) {
    o.deferred = true;
    return o;
}

// Empty when `dir` is (or now is) a folder; else why it cannot be.
std::string MakeFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec.message();
    if (!std::filesystem::is_directory(dir, ec)) return "not a folder";
    return {};
}

} // namespace

struct WindowGame::Parts {
    explicit Parts(const WindowOptions& o)
        : window(WindowOptionsFor(o)), sdlApp(window), app(sdlApp), audio(Deferred(o.audio)),
          capture(renderer, window),
          shareActions([this](const std::string& url) { app.OpenURL(url); }),  // the clipboard is SDL's
          shareSheet(shareActions),
          sharePlugin([this](const ShareContent& c) { shareSheet.Show(c); },
                      [this](const std::string& line) {
                          if (runtime) runtime->LogError(line);
                      }),
          java([this](const ShareContent& c) { shareSheet.Show(c); }) {}
    SdlWindow window;
    GlRenderer renderer;
    SdlApplication sdlApp;
    WindowApplication app;
    SdlAudio audio;  // opened on its own thread once the first frame is shown (see SdlAudio)
    GlCapture capture;
    std::unique_ptr<CurlWebClient> web;  // made with the build's time limits
    std::unique_ptr<SqlitePreferences> prefs;
    HouseAds houseAds;  // the desktop's ads: a banner strip, an interstitial, a rewarded video
    // Sharing: the plug-in and the Java bridge's ACTION_SEND intents open the same sheet.
    DesktopShareActions shareActions;
    ShareSheetOverlay shareSheet;
    SharePlugin sharePlugin;
    DesktopJava java;
    std::unique_ptr<RealtimeDatabase> database;  // the leaderboard's: embedded, or a server's client
    std::unique_ptr<Runtime> runtime;
    bool prewarmPictures = true;
};

std::unique_ptr<WindowGame::Parts> WindowGame::MakeParts(const WindowOptions& o) {
    try {
        return std::make_unique<Parts>(o);
    } catch (const std::exception& e) {
        throw WindowUnavailable(e.what());
    }
}

WindowGame::WindowGame(const WindowOptions& o) : p_(MakeParts(o)) {
    ResetGameProcessState();
    p_->prewarmPictures = o.prewarmPictures;
    const std::string dataDir = o.dataDir ? *o.dataDir : p_->sdlApp.persistentDataPath();
    p_->app.SetDataPath(dataDir);
    // No data folder is no reason to stop the game: it runs from memory and says so once.
    std::vector<std::string> warnings;
    const std::string dataProblem = MakeFolder(dataDir);
    if (!dataProblem.empty())
        warnings.push_back("the player data folder " + dataDir + " cannot be used (" + dataProblem +
                           "): nothing will be saved this session");
    const std::string cacheDir = p_->app.temporaryCachePath();
    if (const std::string why = MakeFolder(cacheDir); !why.empty())
        warnings.push_back("the cache folder " + cacheDir + " cannot be used (" + why + "): nothing will be cached this session");
    // Without its folder the store can only repeat the warning above: keep it quiet then.
    p_->prefs = std::make_unique<SqlitePreferences>(std::filesystem::path(dataDir) / "prefs.sqlite",
                                                    [this, &warnings, quiet = !dataProblem.empty()](const std::string& m) {
                                                        if (quiet) return;
                                                        if (p_->runtime)
                                                            p_->runtime->LogWarning(m);
                                                        else
                                                            warnings.push_back(m);
                                                    });
    // The leaderboard's database: the embedded store beside the preferences, or a server's client.
    p_->database = MakeLeaderboardDatabase(
        o.settings, dataDir,
        [this, quiet = !dataProblem.empty()](const std::string& m) {
            if (!quiet && p_->runtime) p_->runtime->LogError(m);
        },
        [this](const std::string& m) {
            if (p_->runtime) p_->runtime->Log(m);  // the client marks its lines itself
        });
    RuntimeConfig cfg;
    cfg.assetDir = o.assetDir.empty() ? DefaultAssetDir() : std::filesystem::path(o.assetDir);
    cfg.settings = o.settings;
    cfg.fixedStep = cfg.settings.physicsStep;
    cfg.echoLog = o.echoLog;
    cfg.logLimit = kSessionLogLimit;  // a window may run for hours; its console stays bounded
    HttpLimits limits;
    limits.connectTimeoutMs = cfg.settings.httpConnectTimeoutMs;
    limits.totalTimeoutMs = cfg.settings.httpTimeoutMs;
    p_->web = std::make_unique<CurlWebClient>(limits);
    RuntimeServices services{p_->prefs.get(), &p_->audio, &p_->app, p_->web.get(), &p_->capture, &p_->houseAds, &p_->houseAds};
    services.database = p_->database.get();
    p_->runtime = std::make_unique<Runtime>(services, cfg, MakeGameRegistry());
    Runtime& rt = *p_->runtime;
    p_->houseAds.Attach(rt);  // the house ads build their overlays in this runtime's world
    p_->shareSheet.Attach(rt);
    rt.SetShareServices(&p_->sharePlugin, &p_->java);
    rt.SetWebPump([this] {
        p_->web->Pump();
        p_->houseAds.Pump();  // after the web: a finished probe is seen in the same frame
    });
    rt.Log("Twirlaxy 3D: " + GlRenderer::ContextInfo());
    for (auto& m : warnings) rt.LogWarning(m);
    rt.Log("player data: " + dataDir);
    auto load = [&rt](const std::string& scene, const char* what) {
        if (rt.LoadSceneNow(scene)) return;
        throw std::runtime_error(std::string("cannot load ") + what + " '" + scene + "'" +
                                 (rt.errors().empty() ? "" : ": " + rt.errors().back()));
    };
    // As a launch does: the launch scene first, whatever scene was asked for.
    if (!o.launchScene.empty() && o.launchScene != o.scene && rt.content().SceneExists(o.launchScene))
        load(o.launchScene, "the launch scene");
    load(o.scene, "the first scene");
}

WindowGame::~WindowGame() {
    // A session shorter than the device's opening still says how it went (one that never
    // began to open it does not open it now).
    if (p_->audio.started()) {
        p_->audio.Wait();
        LogAudioReport();
    }
    // The engine goes before the services it uses.
    p_->houseAds.Detach();
    p_->shareSheet.Detach();
    p_->runtime.reset();
}

Runtime& WindowGame::runtime() { return *p_->runtime; }
GlRenderer& WindowGame::renderer() { return p_->renderer; }
SdlWindow& WindowGame::window() { return p_->window; }
SdlAudio& WindowGame::audio() { return p_->audio; }
void WindowGame::LogAudioReport() {
    if (auto report = p_->audio.TakeReport()) p_->runtime->Log("audio: " + *report);
}
bool WindowGame::quitRequested() const { return p_->sdlApp.quitRequested() || p_->runtime->quitRequested(); }

void WindowGame::Frame(float dt, const std::vector<InputEvent>& events) {
    // The sound device opens after the first frame (shown by Present, or not at all when
    // frames are only drawn), so nothing of the start-up waits for it or competes with it.
    if (p_->runtime->time().frameCount >= 1) p_->audio.StartOpening();
    LogAudioReport();  // once the device has opened; never waits for it
    const int w = p_->window.drawableWidth(), h = p_->window.drawableHeight();
    p_->runtime->Frame(dt, events, [&] { p_->renderer.Draw(*p_->runtime, w, h); });
    // The frame is drawn (and captured, if asked); a picture rendered now is ready for a
    // later scene and costs this frame one picture's time at most.
    if (p_->prewarmPictures && p_->runtime->time().frameCount >= 2) p_->renderer.PrewarmPictures(*p_->runtime, 1);
    p_->window.SetTextInput(p_->runtime->ui().FocusedField(p_->runtime->world()) != nullptr);
}

void WindowGame::Present() {
    p_->window.Swap();
    p_->audio.StartOpening();
}

bool WindowGame::SaveScreenshot(const std::string& path) {
    Runtime& rt = *p_->runtime;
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
        if (!o.capturePath.empty() && !captured && elapsed >= o.captureAt) captured = game.SaveScreenshot(o.capturePath);
        if (screenshot) {
            char name[64];
            std::time_t t = std::time(nullptr);
            std::strftime(name, sizeof name, "twirlaxy-%Y%m%d-%H%M%S", std::localtime(&t));
            game.SaveScreenshot(game.runtime().app().temporaryCachePath() + "/" + name + "-" + std::to_string(++shots) +
                                ".png");
        }
        game.Present();
        if (o.reportFirstFrameFrom && game.runtime().time().frameCount == 1) {
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *o.reportFirstFrameFrom).count();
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

} // namespace tw
