#pragma once
// The game in a real window: SDL2, OpenGL ES 3 and SDL_mixer around the same
// engine and game that run headless.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/BuildSettings.h"
#include "backends/sdl/SdlHost.h"
#include "engine/ui/UiSystem.h"

namespace tw {

class Runtime;
class GlRenderer;
class SdlWindow;

struct WindowOptions {
    std::string scene = "HomeScene";  // the scene to open on
    // Loaded first when `scene` is another, with no frame in between, so that what it marks
    // to survive scene loads is there as in a real launch. Empty, or a name the asset folder
    // has no scene for, skips it.
    std::string launchScene = "HomeScene";
    std::string assetDir;           // default: DefaultAssetDir() (app/AssetDir.h)
    int width = 540, height = 960;  // window size in points
    bool hidden = false;
    std::optional<std::string> dataDir;  // default: the player's data folder
    // Saves the finished frame as PNG once this much game time has passed (for tests and screenshots).
    std::string capturePath;
    double captureAt = -1;
    double quitAfter = -1;  // seconds; below zero runs until the window is closed
    // When set, RunWindow prints "first frame: N ms after start" on stdout as soon as the
    // first frame is shown, N counted from this moment (main()'s start in the binary).
    std::optional<std::chrono::steady_clock::time_point> reportFirstFrameFrom;
    bool echoLog = true;
    // From the second frame on, renders one not yet rendered sprite picture a frame until
    // all are, so the catalogues open with their pictures ready.
    bool prewarmPictures = true;
    BuildSettings settings = BuildSettings::FromBuild();  // tests may point them at loopback
    // How the sound device is opened, on a thread of its own (default: SDL_mixer's device,
    // see SdlAudio), and how late a sound asked for meanwhile may still start; tests may hold
    // the opening back to see that no frame waits for it. Always deferred (see WindowGame).
    SdlAudio::Options audio;
    // The sound device opens at the first press of a pointer or a key instead of after the
    // first frame: a browser lets a page make sound only once the player has done something.
    bool audioAtFirstInput = false;
};

// No window or GLES 3 context can be had here (no display, no driver).
class WindowUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The window, the renderer, the services and the engine, put together.
class WindowGame {
public:
    // Throws WindowUnavailable when no window or GLES 3 context can be had, and
    // std::runtime_error when the first scene cannot be loaded. A data or cache folder
    // that cannot be used is not an error: the game runs from memory and says so.
    // The sound device opens on a thread of its own once the first frame is shown (or the
    // second is begun): see SdlAudio. Its console line ("audio: no sound device ...") is
    // logged at the first frame after it has opened (at the latest when the game closes),
    // and sounds asked for before then wait for it.
    explicit WindowGame(const WindowOptions& options);
    ~WindowGame();

    // One frame of `dt` seconds with these events, drawn but not yet shown.
    void Frame(float dt, const std::vector<InputEvent>& events);
    // Shows the drawn frame (waits for vsync).
    void Present();
    // Saves the drawn frame as PNG; false (and logged) when it cannot.
    bool SaveScreenshot(const std::string& path);

    Runtime& runtime();
    GlRenderer& renderer();
    SdlWindow& window();
    bool quitRequested() const;
    SdlAudio& audio();

private:
    struct Parts;
    static std::unique_ptr<Parts> MakeParts(const WindowOptions& options);
    void LogAudioReport();
    std::unique_ptr<Parts> p_;
};

// Runs until the player quits. Throws WindowUnavailable when no window can be
// had, so the caller can fall back to the headless demo.
int RunWindow(const WindowOptions& options);

}  // namespace tw
