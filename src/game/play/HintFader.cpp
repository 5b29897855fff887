/*
 * Drives the alpha of the Text on its own object in two phases: a cosine breath until the first
 * new touch, then a linear fade that ends by switching the object off.
 */
#include "game/play/HintFader.h"

#include <algorithm>
#include <cmath>

#include "platform/Engine.h"
#include "platform/Registry.h"
#include "platform/UI.h"

namespace tw {

void HintFader::Start() {
    text_ = gameObject().GetComponent<Text>();
    if (text_) baseAlpha_ = text_->color.a;
}

void HintFader::Update() {
    if (!text_) return;
    const float dt = engine().time().deltaTime;
    if (!started_ && engine().input().GetPointerDown()) started_ = true;
    if (started_) {
        // With 0.45 seconds, a frame of 0.045 takes off a tenth. A duration of zero or less hides
        // the hint at once and avoids the division.
        shown_ = fadeSeconds > 0 ? std::max(0.0f, shown_ - dt / fadeSeconds) : 0.0f;
        text_->color.a = baseAlpha_ * shown_;
        if (shown_ <= 0) gameObject().SetActive(false);  // gone for the rest of the game
        return;
    }
    clock_ += dt;
    const float period = std::max(0.1f, breathSeconds);
    const float phase = 0.5f - 0.5f * std::cos(clock_ / period * 6.2831853f);  // 0 at rest, 1 at the deepest
    // At a depth of 0.35 the alpha swings between the full base and 0.65 of it.
    text_->color.a = baseAlpha_ * (1 - std::clamp(breathDepth, 0.0f, 1.0f) * phase);
}

void HintFader::Register(ComponentRegistry& r) {
    r.Add<HintFader>("HintFader")
        .Field("fadeSeconds", &HintFader::fadeSeconds)
        .Field("breathSeconds", &HintFader::breathSeconds)
        .Field("breathDepth", &HintFader::breathDepth)
        .Readable("shown", &HintFader::shown_);
}

}  // namespace tw
