#include "app/RenderedScreen.h"

#include <stdexcept>

#include "app/WindowApp.h"
#include "backends/sdl/GlRenderer.h"
#include "backends/sdl/SdlHost.h"
#include "engine/core/Runtime.h"
#include "engine/image/PngEncoder.h"

namespace tw {

namespace {

SdlWindow::Options Hidden(int width, int height) {
    SdlWindow::Options o;
    o.width = width;
    o.height = height;
    o.hidden = true;
    return o;
}

}  // namespace

struct RenderedScreen::Parts {
    Parts(int width, int height) : window(Hidden(width, height)) {}
    SdlWindow window;
    GlRenderer renderer;
};

RenderedScreen::RenderedScreen(int width, int height) {
    try {
        p_ = std::make_unique<Parts>(width, height);
    } catch (const std::exception& e) {
        throw WindowUnavailable(e.what());
    }
}

RenderedScreen::~RenderedScreen() = default;
int RenderedScreen::width() const { return p_->window.drawableWidth(); }
int RenderedScreen::height() const { return p_->window.drawableHeight(); }

RgbImage RenderedScreen::ReadScreen() {
    if (!runtime_) throw std::runtime_error("the screen shows no game");
    p_->renderer.Draw(*runtime_, width(), height());
    return p_->renderer.ReadBack(width(), height());
}

void RenderedScreen::AfterFrame() {
    // Nothing is drawn here, but the renderer follows every frame's motion, so a capture
    // of a spinning body is smeared by the speed it has, not by the turn since the last capture.
    if (runtime_) p_->renderer.TrackMotion(*runtime_);
}

std::vector<std::uint8_t> RenderedScreen::EncodePNG(const RgbImage& image) { return EncodePng(image); }

}  // namespace tw
