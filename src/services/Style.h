#pragma once
// The look the desktop overlays (the house ads, the share sheet) share with the menus.
// scripts/make-scenes writes the menu scenes with the same figures; change both together.
// Sizes are reference units of the 1080 x 1920 layout.
#include <array>

#include "platform/Math.h"

namespace tw::style {

// The type scale: every text takes one of these sizes. Best fit may shrink a long value,
// never below the next step down.
inline constexpr float kDisplay = 112;  // a screen's title
inline constexpr float kHeading = 72;   // a popup's or a card's title
inline constexpr float kLabel = 52;     // button labels, values
inline constexpr float kBody = 44;      // messages and names
inline constexpr float kCaption = 36;   // subtitles, captions, the ad tag
inline constexpr std::array<float, 5> kTypeScale{kDisplay, kHeading, kLabel, kBody, kCaption};

// The size of the scale nearest to `size` (a tie goes to the larger one).
constexpr float NearestSize(float size) {
    float best = kTypeScale[0];
    for (float s : kTypeScale) {
        const float d = s > size ? s - size : size - s, e = best > size ? best - size : size - best;
        if (d < e) best = s;
    }
    return best;
}

// The next size of the scale below `size`; the smallest has none below it and stays.
constexpr float StepDown(float size) {
    for (float s : kTypeScale)
        if (s < size) return s;
    return kCaption;
}

// Corner radii: popup panels, then cards and buttons, then small parts inside them.
inline constexpr float kPanelRadius = 64;
inline constexpr float kCardRadius = 44;
inline constexpr float kButtonRadius = 44;
inline constexpr float kSmallRadius = 32;
inline constexpr float kRimWidth = 4;  // the panel's light rim around its gradient

// Touch targets: 48 dp at 440 dpi (1 dp = 2.75 units) is 132 units either way. Text
// buttons are at least that tall; a primary button is taller.
inline constexpr float kTouch = 132;
inline constexpr float kButtonHeight = 150;
inline constexpr float kPanelWidth = 900;

// A vertical gradient, top to bottom.
struct Fill {
    Color top, bottom;
};

// The palette. Buttons by role: green does what the screen is for, purple goes back or
// closes, orange leads to the shop, teal to the other catalogue and the board; ghost is a
// secondary action or a link inside a panel.
inline constexpr Color kDim{0.0f, 0.0f, 0.03f, 0.72f};  // every popup's backdrop, over the whole screen
inline constexpr Fill kPanel{{0.2f, 0.16f, 0.42f, 0.98f}, {0.11f, 0.08f, 0.27f, 0.98f}};
inline constexpr Color kPanelRim{0.64f, 0.5f, 1.0f, 0.45f};
inline constexpr Fill kCard{{0.19f, 0.15f, 0.42f, 0.94f}, {0.09f, 0.07f, 0.24f, 0.94f}};
inline constexpr Fill kGreen{{0.35f, 0.8f, 0.55f, 1}, {0.15f, 0.6f, 0.4f, 1}};
inline constexpr Fill kPurple{{0.3f, 0.28f, 0.6f, 1}, {0.2f, 0.18f, 0.45f, 1}};
inline constexpr Fill kOrange{{1.0f, 0.62f, 0.22f, 1}, {0.92f, 0.38f, 0.18f, 1}};
inline constexpr Fill kTeal{{0.25f, 0.62f, 0.9f, 1}, {0.14f, 0.4f, 0.72f, 1}};
inline constexpr Fill kGhost{{1, 1, 1, 0.08f}, {1, 1, 1, 0.05f}};
inline constexpr Color kGold{1.0f, 0.82f, 0.35f, 1};
inline constexpr Color kSoft{0.78f, 0.8f, 0.95f, 0.85f};
inline constexpr Color kBodyText{0.85f, 0.86f, 0.98f, 0.95f};

} // namespace tw::style
