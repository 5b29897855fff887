#pragma once
// The engine components that bring the house ads' overlays (assets/templates/Ads/) to
// life: the banner's turning offers, the interstitial's close count, the rewarded
// video's run with its progress and skip, and two small animators for the drawings
// (HouseOrbit turns a ring of circles, HousePulse breathes an image).
//
// They only keep state and animate; HouseAds reads that state when it pumps and raises
// the ad services' events and results from there.
#include <string>
#include <vector>

#include "platform/Object.h"
#include "platform/UI.h"

namespace tw {

class ComponentRegistry;

// Places its children evenly on a circle around its own centre and turns them: the lobes
// of a drawn spinner, sparks around a ring. The children are anchored at the centre.
class HouseOrbit : public Component {
public:
    float radius = 100;  // reference units
    float speed = 90;    // degrees a second; negative turns the other way
    float angle = 0;     // degrees, where the first child is now

    void Awake() override { Place(); }
    void Update() override;
    void Place();

    static void Register(ComponentRegistry& r);
};

// Breathes the image on its object: its size and opacity go from one value to the other
// over `period` seconds, then start again (or swing back, with pingPong). Sizes are
// fractions of the authored size, opacities of the authored colours.
class HousePulse : public Component {
public:
    float period = 2;
    float phase = 0;  // where in the period it starts, 0 to 1
    float fromScale = 1, toScale = 1;
    float fromAlpha = 1, toAlpha = 1;
    bool pingPong = false;

    void Awake() override;
    void Update() override;

    static void Register(ComponentRegistry& r);

private:
    void Apply();
    Vec2 baseSize_{};
    Color baseColor_{}, baseGradient_{};
    float t_ = 0;
};

// The banner strip: one of its offers at a time (the children of `offers`), each for
// `interval` seconds, faded in and out, with a gently pulsing glow around the strip. An
// offer's texts named "Name" and "Price" are what offerText() reads.
class HouseBanner : public Component {
public:
    GameObject* offers = nullptr;
    Image* glow = nullptr;
    float interval = 4;  // seconds an offer stays
    float fade = 0.3f;   // seconds of its fade in and of its fade out

    int offer() const { return current_; }
    int offerCount() const;
    // "Gold Star · 2400 Coins": the offer on the strip now.
    std::string offerText() const;
    void ShowOffer(int index);

    void Awake() override;
    void Update() override;

    static void Register(ComponentRegistry& r);

private:
    struct Tint {
        Text* text;
        Image* image;
        Color color, gradient;
    };
    void SetOpacity(int offer, float a);
    std::vector<std::vector<Tint>> tints_;  // per offer, what it fades
    int current_ = 0;
    float shownFor_ = 0;
    float clock_ = 0;
    float glowAlpha_ = 0;
};

// The full-screen interstitial: its close button stays inactive while it counts down
// ("Close in 3", "Close in 2", ...), then reads "Close" and can be pressed.
class HouseInterstitial : public Component {
public:
    Button* closeButton = nullptr;
    Text* closeLabel = nullptr;
    float closeDelay = 3;  // seconds

    // Starts the count afresh; HouseAds calls it each time the interstitial is shown.
    void Begin();
    // The close button's handler; nothing while the count runs.
    void Close();
    bool closed() const { return closed_; }
    float remaining() const { return remaining_; }

    void Update() override;

    static void Register(ComponentRegistry& r);

private:
    void Refresh();
    float remaining_ = 0;
    bool closed_ = false;
    int shownCount_ = -1;
    float labelAlpha_ = -1;  // the label's authored opacity, once read
};

// The rewarded "video": `duration` seconds of animation with a progress bar and a Skip
// button. Its scenes (the children of `scenes`) take equal parts of the run; the drawn
// spinner (`rotor`) spins up from rotorFrom to rotorTo degrees a second. While it waits
// for the network it shows `connecting` instead and its clock stands.
class HouseVideo : public Component {
public:
    enum class Outcome { None, Finished, Skipped };

    GameObject* progressFill = nullptr;  // its right anchor follows the progress
    Text* countdown = nullptr;           // "Reward in 3 s"
    GameObject* scenes = nullptr;
    GameObject* connecting = nullptr;
    HouseOrbit* rotor = nullptr;
    float duration = 5;
    float rotorFrom = 60, rotorTo = 540;

    // Starts a run from the beginning: waiting for the network first, or playing at once.
    void Begin(bool waitForNetwork);
    void Play();  // the wait is over
    // The Skip button's handler.
    void Skip();
    Outcome outcome() const { return outcome_; }
    float progress() const { return duration > 0 ? elapsed_ / duration : 1.0f; }
    bool waiting() const { return waiting_; }

    void Update() override;

    static void Register(ComponentRegistry& r);

private:
    void Refresh();
    float elapsed_ = 0;
    bool waiting_ = false;
    Outcome outcome_ = Outcome::None;
    int scene_ = -1;
};

// Registers the components above (the app's registry calls it).
void RegisterHouseAdComponents(ComponentRegistry& registry);

}  // namespace tw
