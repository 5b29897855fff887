#pragma once
// The play scene's "tap to spin" hint: it breathes gently while the spinner waits for
// its first tap, and fades away once the game has started (the first new touch anywhere
// starts it), so nothing but the numbers and the spinner stays on screen during play.
#include "platform/Object.h"

namespace tw {

class ComponentRegistry;
class Text;

class HintFader : public Component {
public:
    void Start() override;
    void Update() override;
    static void Register(ComponentRegistry& r);

    // The hint's opacity as a fraction of the scene's (1 at rest, 0 once faded).
    float shown() const { return shown_; }

private:
    float fadeSeconds = 0.45f;   // from fully shown to gone
    float breathSeconds = 1.8f;  // one breath while waiting
    float breathDepth = 0.35f;   // how far a breath dims it (fraction)
    Text* text_ = nullptr;
    float baseAlpha_ = 1;
    float shown_ = 1;
    float clock_ = 0;
    bool started_ = false;
};

}  // namespace tw
