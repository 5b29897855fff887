/*
 * Runs the moving parts of the house ads: orbiting items, pulsing shapes, a banner that cycles
 * through offers, an interstitial with a delayed close and a timed video with a reward countdown.
 * Update advances a clock by the frame's time, then a second step (Place, Apply, SetOpacity or
 * Refresh) derives what is shown from it. Fades and pulses scale values recorded from the scene,
 * so they do not drift. Begin restarts an interstitial or a video.
 */
#include "services/ads/HouseAdParts.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

namespace {

// Times are counted in float frames: a count that is this close to its end is over.
constexpr float kTimeEpsilon = 1e-4f;

float Dt(const Component& c) { return std::max(0.0f, c.engine().time().deltaTime); }

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Smoothstep: the slope is zero at both ends, so motion starts and stops gently. It needs t within
// 0 to 1, so callers clamp first; 0.25 gives 0.15625.
float Smooth(float t) { return t * t * (3 - 2 * t); }

// Rounds up, so 2.3 seconds shows as 3. Taking the epsilon off first keeps a float error such as
// 3.00005 from showing as 4; a negative rest gives 0.
int WholeSecondsLeft(float seconds) { return std::max(0, static_cast<int>(std::ceil(seconds - kTimeEpsilon))); }

// Searches depth-first below o, which is not tested itself; the first match wins when names
// repeat, and null means none.
GameObject* FindDeep(GameObject& o, std::string_view name) {
    for (GameObject* c : o.children()) {
        if (c->name() == name) return c;
        if (GameObject* d = FindDeep(*c, name)) return d;
    }
    return nullptr;
}

void SetTextIfChanged(Text* t, const std::string& s) {
    if (t && t->text != s) t->text = s;
}

}  // namespace

// --- HouseOrbit ----------------------------------------------------------------

void HouseOrbit::Update() {
    angle = std::fmod(angle + speed * Dt(*this), 360.0f);
    Place();
}

// Spreads the active children evenly: four of them at angle 10 sit at 10, 100, 190 and 280
// degrees. Hidden ones take no slot, so the rest close the gap.
void HouseOrbit::Place() {
    std::vector<RectTransform*> items;
    for (GameObject* c : gameObject().children())
        if (auto* rt = c->GetComponent<RectTransform>(); rt && c->activeSelf()) items.push_back(rt);
    const float step = items.empty() ? 0 : 360.0f / static_cast<float>(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const float a = (angle + step * static_cast<float>(i)) * std::numbers::pi_v<float> / 180.0f;
        items[i]->anchoredPosition = {radius * std::cos(a), radius * std::sin(a)};
    }
}

void HouseOrbit::Register(ComponentRegistry& r) {
    r.Add<HouseOrbit>("HouseOrbit")
        .Field("radius", &HouseOrbit::radius)
        .Field("speed", &HouseOrbit::speed)
        .Field("angle", &HouseOrbit::angle);
}

// --- HousePulse ----------------------------------------------------------------

void HousePulse::Awake() {
    // Apply multiplies these base values, so they must be read before its first call; scaling the
    // current values instead would compound frame after frame.
    if (auto* rt = GetComponent<RectTransform>()) baseSize_ = rt->sizeDelta;
    if (auto* img = GetComponent<Image>()) {
        baseColor_ = img->color;
        baseGradient_ = img->gradientTo;
    }
    t_ = std::clamp(phase, 0.0f, 1.0f) * std::max(period, 0.0f);
    Apply();
}

void HousePulse::Update() {
    // With no period the look stays at the from values Awake applied; fmod by zero would give NaN.
    if (period <= 0) return;
    t_ = std::fmod(t_ + Dt(*this), period);
    Apply();
}

void HousePulse::Apply() {
    float f = period > 0 ? t_ / period : 0;
    // Folds the run into there and back: 0.25 gives 0.5, 0.5 gives 1, and 0.75 gives 0.5 again.
    if (pingPong) f = 1 - std::abs(2 * f - 1);
    f = Smooth(std::clamp(f, 0.0f, 1.0f));
    if (auto* rt = GetComponent<RectTransform>()) {
        const float s = Lerp(fromScale, toScale, f);
        rt->sizeDelta = {baseSize_.x * s, baseSize_.y * s};
    }
    if (auto* img = GetComponent<Image>()) {
        const float a = std::clamp(Lerp(fromAlpha, toAlpha, f), 0.0f, 1.0f);
        img->color.a = baseColor_.a * a;
        // An image shows its gradient only while this alpha is above 0, so the floor keeps a faded
        // one from switching to a plain fill.
        if (baseGradient_.a > 0) img->gradientTo.a = std::max(1e-3f, baseGradient_.a * a);
    }
}

void HousePulse::Register(ComponentRegistry& r) {
    r.Add<HousePulse>("HousePulse")
        .Field("period", &HousePulse::period)
        .Field("phase", &HousePulse::phase)
        .Field("fromScale", &HousePulse::fromScale)
        .Field("toScale", &HousePulse::toScale)
        .Field("fromAlpha", &HousePulse::fromAlpha)
        .Field("toAlpha", &HousePulse::toAlpha)
        .Field("pingPong", &HousePulse::pingPong);
}

// --- HouseBanner ---------------------------------------------------------------

int HouseBanner::offerCount() const { return offers ? static_cast<int>(offers->children().size()) : 0; }

std::string HouseBanner::offerText() const {
    if (!offers || current_ >= offerCount()) return {};
    GameObject& o = *offers->children()[static_cast<size_t>(current_)];
    auto text = [&](const char* name) -> std::string {
        GameObject* t = FindDeep(o, name);
        auto* c = t ? t->GetComponent<Text>() : nullptr;
        return c ? c->text : std::string();
    };
    return text("Name") + " · " + text("Price");
}

// Records the authored colours of each offer's texts and images, one list per child in child
// order, so tints_ and the children share an index. This must precede ShowOffer, which overwrites
// the alphas.
void HouseBanner::Awake() {
    tints_.clear();
    if (offers) {
        for (GameObject* o : offers->children()) {
            std::vector<Tint> tints;
            std::function<void(GameObject&)> walk = [&](GameObject& g) {
                auto* t = g.GetComponent<Text>();
                auto* i = g.GetComponent<Image>();
                if (t) tints.push_back({t, nullptr, t->color, {}});
                if (i) tints.push_back({nullptr, i, i->color, i->gradientTo});
                for (GameObject* c : g.children()) walk(*c);
            };
            walk(*o);
            tints_.push_back(std::move(tints));
        }
    }
    if (glow) glowAlpha_ = glow->color.a;
    ShowOffer(0);
}

void HouseBanner::ShowOffer(int index) {
    const int n = offerCount();
    if (n == 0) return;
    // Wraps in both directions: with 3 offers, 3 gives 0 and -1 gives 2.
    current_ = ((index % n) + n) % n;
    shownFor_ = 0;
    for (int i = 0; i < n; ++i) offers->children()[static_cast<size_t>(i)]->SetActive(i == current_);
    SetOpacity(current_, fade > 0 ? 0.0f : 1.0f);
}

// Scales the recorded alphas, so 1 restores the authored look. An offer added after Awake has no
// recorded tints and is left alone.
void HouseBanner::SetOpacity(int offer, float a) {
    if (offer < 0 || offer >= static_cast<int>(tints_.size())) return;
    for (Tint& t : tints_[static_cast<size_t>(offer)]) {
        if (t.text) t.text->color.a = t.color.a * a;
        if (t.image) {
            t.image->color.a = t.color.a * a;
            if (t.gradient.a > 0) t.image->gradientTo.a = std::max(1e-3f, t.gradient.a * a);
        }
    }
}

void HouseBanner::Update() {
    const float dt = Dt(*this);
    clock_ += dt;
    shownFor_ += dt;
    const int n = offerCount();
    if (n > 1 && shownFor_ >= interval - kTimeEpsilon) ShowOffer(current_ + 1);
    float a = 1;
    if (fade > 0) {
        // Fades in and, with more than one offer, out again before the switch: with interval 5 and
        // fade 0.5, a is 0.5 at both 0.25 s and 4.75 s. A single offer fades in and stays.
        a = std::min(1.0f, shownFor_ / fade);
        if (n > 1) a = std::min(a, std::max(0.0f, (interval - shownFor_) / fade));
    }
    SetOpacity(current_, Smooth(std::clamp(a, 0.0f, 1.0f)));
    if (glow) glow->color.a = glowAlpha_ * (0.7f + 0.3f * std::sin(clock_ * 2 * std::numbers::pi_v<float> / 2.6f));
}

void HouseBanner::Register(ComponentRegistry& r) {
    r.Add<HouseBanner>("HouseBanner")
        .SingleInstancePerObject()
        .Field("offers", &HouseBanner::offers)
        .Field("glow", &HouseBanner::glow)
        .Field("interval", &HouseBanner::interval)
        .Field("fade", &HouseBanner::fade)
        .Readable("offer", &HouseBanner::current_);
}

// --- HouseInterstitial ---------------------------------------------------------

void HouseInterstitial::Begin() {
    remaining_ = std::max(0.0f, closeDelay);
    closed_ = false;
    // -1 is no possible count, so Refresh writes the label even when the count equals the previous
    // run's.
    shownCount_ = -1;
    Refresh();
}

void HouseInterstitial::Close() {
    if (remaining_ > 0 || closed_) return;
    closed_ = true;
    Refresh();
}

void HouseInterstitial::Update() {
    if (remaining_ > 0) {
        remaining_ -= Dt(*this);
        if (remaining_ < kTimeEpsilon) remaining_ = 0;
    }
    Refresh();
}

void HouseInterstitial::Refresh() {
    const int left = WholeSecondsLeft(remaining_);
    // Set before the early return below, because Close changes closed_ without changing the count
    // and the button must still go inactive.
    if (closeButton) closeButton->interactable = left == 0 && !closed_;
    if (left == shownCount_) return;
    shownCount_ = left;
    SetTextIfChanged(closeLabel, left > 0 ? "Close in " + std::to_string(left) : std::string("Close"));
    if (closeLabel) {
        // The count reads as a caption, the ready button as a button.
        if (labelAlpha_ < 0) labelAlpha_ = closeLabel->color.a;
        // Scales the alpha read at first use, so another Begin does not dim an already dimmed
        // label further.
        closeLabel->color.a = labelAlpha_ * (left > 0 ? 0.7f : 1.0f);
    }
}

void HouseInterstitial::Register(ComponentRegistry& r) {
    r.Add<HouseInterstitial>("HouseInterstitial")
        .SingleInstancePerObject()
        .Field("closeButton", &HouseInterstitial::closeButton)
        .Field("closeLabel", &HouseInterstitial::closeLabel)
        .Field("closeDelay", &HouseInterstitial::closeDelay)
        .Readable("remaining", &HouseInterstitial::remaining_)
        .Readable("closed", &HouseInterstitial::closed_)
        .Handler("Close", &HouseInterstitial::Close);
}

// --- HouseVideo ----------------------------------------------------------------

void HouseVideo::Begin(bool waitForNetwork) {
    elapsed_ = 0;
    waiting_ = waitForNetwork;
    outcome_ = Outcome::None;
    // -2 is neither a scene nor the -1 of waiting, so the Refresh that follows sets each scene's
    // visibility.
    scene_ = -2;
    Refresh();
}

void HouseVideo::Play() {
    waiting_ = false;
    Refresh();
}

void HouseVideo::Skip() {
    // The first outcome holds, so a skip after the finish changes nothing. A skip also stops the
    // clock, which Update advances only while the outcome is None.
    if (outcome_ == Outcome::None) outcome_ = Outcome::Skipped;
}

void HouseVideo::Update() {
    if (!waiting_ && outcome_ == Outcome::None) {
        elapsed_ += Dt(*this);
        if (elapsed_ >= duration - kTimeEpsilon) {
            elapsed_ = std::max(duration, 0.0f);
            outcome_ = Outcome::Finished;
        }
    }
    Refresh();
}

void HouseVideo::Refresh() {
    const float p = std::clamp(progress(), 0.0f, 1.0f);
    if (progressFill) {
        if (auto* rt = progressFill->GetComponent<RectTransform>()) {
            // A dot at the start that grows into the bar: never thinner than it is high.
            rt->anchorMax.x = p;
            // With anchorMin.x at 0 the width is p of the parent plus (1 - p) of the bar's height:
            // a parent 800 wide and a bar 20 high at p 0.25 give 200 + 15 = 215. The height is the
            // last layout's.
            rt->sizeDelta.x = (1 - p) * rt->rect().h;
        }
    }
    // Squaring p puts most of the speed change late in the run: at p 0.5 only a quarter of it is
    // done.
    if (rotor) rotor->speed = waiting_ ? rotorFrom * 0.5f : Lerp(rotorFrom, rotorTo, p * p);
    // While it waits the count stands at the whole run; `connecting` says why.
    const int left = WholeSecondsLeft(duration - elapsed_);
    SetTextIfChanged(countdown, left > 0 ? "Reward in " + std::to_string(left) + " s" : std::string("Reward earned"));
    // One scene at a time, each an equal part of the run; none while waiting.
    const int n = scenes ? static_cast<int>(scenes->children().size()) : 0;
    // At p 1 the product is n, one past the last scene, hence the min: with 3 scenes, 0.5 gives 1
    // and 1 gives 2.
    const int scene = waiting_ || n == 0 ? -1 : std::min(n - 1, static_cast<int>(p * static_cast<float>(n)));
    if (connecting && connecting->activeSelf() != waiting_) connecting->SetActive(waiting_);
    if (scene == scene_) return;
    scene_ = scene;
    for (int i = 0; i < n; ++i) scenes->children()[static_cast<size_t>(i)]->SetActive(i == scene);
}

// A ButtonBinding names its component and handler as strings, so a button that skips the video
// must use the names given here.
void HouseVideo::Register(ComponentRegistry& r) {
    r.Add<HouseVideo>("HouseVideo")
        .SingleInstancePerObject()
        .Field("progressFill", &HouseVideo::progressFill)
        .Field("countdown", &HouseVideo::countdown)
        .Field("scenes", &HouseVideo::scenes)
        .Field("connecting", &HouseVideo::connecting)
        .Field("rotor", &HouseVideo::rotor)
        .Field("duration", &HouseVideo::duration)
        .Field("rotorFrom", &HouseVideo::rotorFrom)
        .Field("rotorTo", &HouseVideo::rotorTo)
        .Readable("elapsed", &HouseVideo::elapsed_)
        .Readable("waiting", &HouseVideo::waiting_)
        .Readable("outcome", &HouseVideo::outcome_)
        .Handler("Skip", &HouseVideo::Skip);
}

void RegisterHouseAdComponents(ComponentRegistry& r) {
    HouseOrbit::Register(r);
    HousePulse::Register(r);
    HouseBanner::Register(r);
    HouseInterstitial::Register(r);
    HouseVideo::Register(r);
}

}  // namespace tw
