#include "app/WindowApp.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/BuildSettings.h"
#include "app/GameRegistry.h"
#include "backends/headless/HeadlessHost.h"
#include "backends/sdl/GlRenderer.h"
#include "backends/sdl/SdlHost.h"
#include "engine/core/Runtime.h"
#include "engine/image/PngEncoder.h"
#include "engine/prefs/SqlitePreferences.h"
#include "game/GameComponents.h"

#ifndef TW_ASSET_DIR
#define TW_ASSET_DIR "assets"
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

} // namespace

struct WindowGame::Parts {
    explicit Parts(const WindowOptions& o)
        : window(WindowOptionsFor(o)), app(window), audio(&audioReport), capture(renderer, window) {}
    SdlWindow window;
    GlRenderer renderer;
    SdlApplication app;
    std::string audioReport;
    SdlAudio audio;
    GlCapture capture;
    ScriptedWeb web;  // offline until the network client lands: requests fail like an unreachable host
    std::unique_ptr<SqlitePreferences> prefs;
    std::unique_ptr<Runtime> runtime;
};

WindowGame::WindowGame(const WindowOptions& o) : p_(std::make_unique<Parts>(o)) {
    ResetGameProcessState();
    std::string dataDir = o.dataDir ? *o.dataDir : p_->app.persistentDataPath();
    std::filesystem::create_directories(dataDir);
    std::vector<std::string> early;
    p_->prefs = std::make_unique<SqlitePreferences>(std::filesystem::path(dataDir) / "prefs.sqlite",
                                                    [&early](const std::string& m) { early.push_back("preferences: " + m); });
    RuntimeConfig cfg;
    cfg.assetDir = TW_ASSET_DIR;
    cfg.settings = BuildSettings::FromBuild();
    cfg.fixedStep = cfg.settings.physicsStep;
    cfg.echoLog = o.echoLog;
    p_->web.SetOffline(true);
    p_->runtime = std::make_unique<Runtime>(
        RuntimeServices{p_->prefs.get(), &p_->audio, &p_->app, &p_->web, &p_->capture}, cfg, MakeGameRegistry());
    Runtime& rt = *p_->runtime;
    rt.SetWebPump([this] { p_->web.Pump(); });
    rt.Log("Twirlaxy 3D: " + GlRenderer::ContextInfo());
    if (!p_->audioReport.empty()) rt.Log("audio: " + p_->audioReport);
    for (auto& m : early) rt.Log(m);
    rt.Log("player data: " + dataDir);
    if (!rt.LoadSceneNow(o.scene)) throw std::runtime_error("cannot load the first scene '" + o.scene + "'");
}

WindowGame::~WindowGame() {
    // The engine goes before the services it uses.
    p_->runtime.reset();
}

Runtime& WindowGame::runtime() { return *p_->runtime; }
GlRenderer& WindowGame::renderer() { return p_->renderer; }
SdlWindow& WindowGame::window() { return p_->window; }
bool WindowGame::quitRequested() const { return p_->app.quitRequested() || p_->runtime->quitRequested(); }

void WindowGame::Frame(float dt, const std::vector<InputEvent>& events) {
    const int w = p_->window.drawableWidth(), h = p_->window.drawableHeight();
    p_->runtime->Frame(dt, events, [&] { p_->renderer.Draw(*p_->runtime, w, h); });
    p_->window.SetTextInput(p_->runtime->ui().FocusedField(p_->runtime->world()) != nullptr);
}

void WindowGame::Present() { p_->window.Swap(); }

bool WindowGame::SaveScreenshot(const std::string& path) {
    Runtime& rt = *p_->runtime;
    try {
        auto png = EncodePng(p_->capture.ReadScreen());
        std::filesystem::path file(path);
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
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
        if (game.quitRequested()) break;
        if (o.quitAfter >= 0 && elapsed >= o.quitAfter) break;
    }
    return 0;
}

} // namespace tw
