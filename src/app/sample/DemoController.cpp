/*
 * Taps, a one-second clock and physics steps meet in one number, degreesPerStep: Update raises it,
 * Tick shrinks it, and FixedUpdate turns the spinner by it. Start schedules Tick by name, so the
 * string there must match the one in Register. The three handlers play the click first and then
 * check their scene references, so an unset popup or text still leaves the sound.
 */
#include "app/sample/DemoController.h"

#include <algorithm>

#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

void DemoController::Awake() {
    musicSource = GetComponent<AudioSource>();
    if (tapsText) tapsText->SetText("Taps: 0");
    if (clockText) clockText->SetText("0 s");
}

void DemoController::Start() { InvokeRepeating("Tick", 1.0f, 1.0f); }

void DemoController::Update() {
    if (!engine().input().GetPointerDown()) return;
    ++taps;
    if (tapsText) tapsText->SetText("Taps: " + std::to_string(taps));
    // Five taps between two ticks take the starting 2 to 10, 18, 26, 34 and then 40, where the cap
    // cuts off 42.
    degreesPerStep = std::min(40.0f, degreesPerStep + 8.0f);
    if (burst) burst->Burst(60);
}

void DemoController::FixedUpdate() {
    if (spinner) spinner->transform().Rotate({0, degreesPerStep, 0});
}

void DemoController::Tick() {
    ++seconds;
    // A fifth of the speed goes each second, but the spinner does not stop: 40 falls to 32, then
    // 25.6, while 2.4 would give 1.92 and is held at 2.
    degreesPerStep = std::max(2.0f, degreesPerStep * 0.8f);
    if (clockText) clockText->SetText(std::to_string(seconds) + " s");
}

// The sample is no part of the game, so the game's sound setting does not apply to it.
void DemoController::PlayAudio() {
    if (musicSource) musicSource->PlayOneShot(buttonClickClip);
}

void DemoController::ShowPopup() {
    PlayAudio();
    if (!popup) return;
    popup->SetActive(true);
    StartCoroutine(CloseLater(6.0f));
}

void DemoController::HidePopup() {
    PlayAudio();
    // Makes a CloseLater still waiting stale, so it cannot close a popup that is shown again
    // before its delay ends.
    ++popupGeneration;
    if (popup) popup->SetActive(false);
}

Routine DemoController::CloseLater(float delay) {
    // The local copy survives the wait and tells whether this showing is still the latest. Shown
    // at 0 s and again at 4 s, the first routine wakes at 6 s with 1 against 2 and leaves; the
    // second closes the popup at 10 s.
    int generation = ++popupGeneration;
    co_await WaitForSeconds(delay);
    if (generation != popupGeneration || !popup || !popup->activeSelf()) co_return;
    popup->SetActive(false);
    engine().Log("popup closed by itself");
}

void DemoController::Greet() {
    PlayAudio();
    if (!greetingText || !nameField) return;
    std::string name = nameField->text();
    greetingText->SetText(name.empty() ? "Type a name first" : "Hello, " + name + "!");
}

void DemoController::Register(ComponentRegistry& r) {
    r.Add<DemoController>("DemoController")
        .Field("tapsText", &DemoController::tapsText)
        .Field("clockText", &DemoController::clockText)
        .Field("greetingText", &DemoController::greetingText)
        .Field("nameField", &DemoController::nameField)
        .Field("popup", &DemoController::popup)
        .Field("spinner", &DemoController::spinner)
        .Field("burst", &DemoController::burst)
        .Field("buttonClickClip", &DemoController::buttonClickClip)
        .Handler("ShowPopup", &DemoController::ShowPopup)
        .Handler("HidePopup", &DemoController::HidePopup)
        .Handler("Greet", &DemoController::Greet)
        .Method("Tick", &DemoController::Tick);
}

}  // namespace tw
