// Reading the window back, as the screenshots and the recorder take it.
#include "backends/sdl/GlRenderer.h"

#include <algorithm>
#include <cstring>

#include "backends/sdl/GlRendererParts.h"
#include "engine/image/WorkerPool.h"

namespace tw {

RgbImage GlRenderer::ReadBack(int width, int height) const {
    RgbImage img;
    img.width = width;
    img.height = height;
    const std::size_t w = static_cast<std::size_t>(std::max(0, width)), h = static_cast<std::size_t>(std::max(0, height));
    readBackRgba_.resize(w * h * 4);  // kept between captures: a 1080 x 2400 frame is 10 MB
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, readBackRgba_.data());
    img.pixels.resize(w * h * 3);
    if (w == 0 || h == 0) return img;
    // GL rows start at the bottom; the picture starts at the top. Bands of rows on the
    // encoder's pool; each pixel is copied as a word whose fourth byte the next overwrites.
    WorkerPool& pool = WorkerPool::Shared();
    const std::size_t bands = std::min<std::size_t>(h, static_cast<std::size_t>(pool.workers()) + 1);
    pool.Run(bands, pool.workers(), [&](std::size_t band) {
        for (std::size_t y = h * band / bands; y < h * (band + 1) / bands; ++y) {
            const std::uint8_t* src = &readBackRgba_[(h - 1 - y) * w * 4];
            std::uint8_t* dst = &img.pixels[y * w * 3];
            for (std::size_t x = 0; x + 1 < w; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 4);
            std::memcpy(dst + 3 * (w - 1), src + 4 * (w - 1), 3);
        }
    });
    return img;
}

}  // namespace tw
