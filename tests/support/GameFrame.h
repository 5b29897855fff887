#pragma once
// A test picture shaped like a frame of the game, shared by the PNG tests and benchmarks.
#include <cmath>
#include <cstdint>

#include "platform/Engine.h"

namespace tw::test {
// A frame like the game draws: a smooth sky gradient with a soft vignette,
// shaded discs (the spinner and buttons), a textured floor band along the
// bottom and a scatter of sparkles. With grain=true every pixel also gets a
// few levels of noise, the worst case for filtering and compression.
inline RgbImage MakeGameFrame(int width, int height, bool grain = false) {
    RgbImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    struct Disc {
        float cx, cy, r;  // in widths, so the layout scales with the frame
        std::uint8_t rgb[3];
    };
    const Disc discs[] = {
        {0.50f, 0.90f, 0.30f, {230, 180, 40}},
        {0.20f, 1.70f, 0.08f, {40, 200, 120}},
        {0.80f, 1.70f, 0.08f, {220, 60, 90}},
        {0.50f, 0.16f, 0.05f, {250, 250, 250}},
    };
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const int floorTop = height - height / 4;
    for (int y = 0; y < height; ++y) {
        const float t = height > 1 ? float(y) / float(height - 1) : 0.f;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            const float u = width > 1 ? float(x) / float(width - 1) - 0.5f : 0.f;
            const float vignette = 1.f - 0.6f * u * u;
            float rgb[3] = {(20 + 120 * t) * vignette, (10 + 40 * t) * vignette, (70 - 40 * t) * vignette};
            if (y >= floorTop) {  // wood-like floor: streaks plus fine noise
                const float streak = 12.f * std::sin(float(y) * 0.35f + std::sin(float(x) * 0.02f) * 3.f);
                const float fine = float(int(next() >> 28) - 8);
                rgb[0] = 120 + streak + fine, rgb[1] = 80 + streak + fine, rgb[2] = 50 + streak * 0.5f + fine;
            }
            for (const Disc& d : discs) {
                const float dx = float(x) - d.cx * float(width), dy = float(y) - d.cy * float(width);
                const float dist = std::sqrt(dx * dx + dy * dy), r = d.r * float(width);
                if (dist <= r) {
                    const float shade = 1.f - 0.5f * dist / r;
                    for (int c = 0; c < 3; ++c) rgb[c] = float(d.rgb[c]) * shade;
                }
            }
            const int noise = grain ? int(next() >> 29) - 4 : 0;  // -4..3
            for (int c = 0; c < 3; ++c) {
                const int v = int(rgb[c]) + noise;
                p[c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    const std::size_t sparkles = img.pixels.size() / 3 / 1000;
    for (std::size_t i = 0; i < sparkles; ++i) {
        std::uint8_t* p = &img.pixels[(next() % (img.pixels.size() / 3)) * 3];
        p[0] = p[1] = p[2] = 255;
    }
    return img;
}

}  // namespace tw::test
