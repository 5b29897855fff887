#pragma once
// A real screen for the headless game: a hidden SDL window with its GLES 3 context (or
// SDL's offscreen driver, which needs no display) and the game's renderer. It is the
// game's screen capture: reading it draws the world as it stands, UI included, and reads
// that back. Captures run at the end of a frame or between frames, where the world is the
// finished frame, so it shows what the window would have shown, and frames nobody looks
// at cost nothing. A script saves it with "screenshot FILE".
#include <memory>
#include <string>

#include "platform/Engine.h"

namespace tw {

class Runtime;

class HarnessScreen : public ScreenCapture {
public:
    virtual int width() const = 0;  // pixels
    virtual int height() const = 0;
    // The runtime to draw; null detaches it (reading then throws).
    void Attach(Runtime* runtime) { runtime_ = runtime; }
    // After every frame of the game, drawn or not: what the renderer follows from frame to
    // frame (how fast things move) stays true for the frame a capture draws.
    virtual void AfterFrame() {}

protected:
    Runtime* runtime_ = nullptr;
};

// Throws WindowUnavailable (app/WindowApp.h) when no window or GLES 3 context can be had.
class RenderedScreen final : public HarnessScreen {
public:
    RenderedScreen(int width, int height);
    ~RenderedScreen() override;
    int width() const override;
    int height() const override;
    // Throws std::runtime_error when no runtime is attached.
    RgbImage ReadScreen() override;
    std::vector<std::uint8_t> EncodePNG(const RgbImage& image) override;
    void AfterFrame() override;

private:
    struct Parts;
    std::unique_ptr<Parts> p_;
};

}  // namespace tw
