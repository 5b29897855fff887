#pragma once
// The game in a real window: SDL2, OpenGL ES 3 and SDL_mixer around the same
// engine and game that run headless.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ui/UiSystem.h"

namespace tw {

class Runtime;
class GlRenderer;
class SdlWindow;

struct WindowOptions {
    std::string scene = "HomeScene";  // the first scene
    int width = 540, height = 960;    // window size in points
    bool hidden = false;
    std::optional<std::string> dataDir;  // default: the player's data folder
    // Saves the finished frame as PNG once this much game time has passed (for tests and screenshots).
    std::string capturePath;
    double captureAt = -1;
    double quitAfter = -1;  // seconds; below zero runs until the window is closed
    bool echoLog = true;
};

// The window, the renderer, the services and the engine, put together.
class WindowGame {
public:
    // Throws std::runtime_error when no window or GLES 3 context can be had, or
    // when the first scene cannot be loaded.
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

private:
    struct Parts;
    std::unique_ptr<Parts> p_;
};

// Runs until the player quits. Throws std::runtime_error when no window can be
// had, so the caller can fall back to the headless demo.
int RunWindow(const WindowOptions& options);

} // namespace tw
