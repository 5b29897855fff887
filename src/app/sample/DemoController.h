#pragma once
// The engine's sample scene ("DemoScene"), no part of the game: it exercises the
// engine for its own tests and as a starting point. A tap
// speeds the spinner up and sparks a burst, a one-second clock lets it slow down,
// a popup closes itself after a while, and a name typed into a field is greeted.
#include "platform/Audio.h"
#include "platform/Render.h"
#include "platform/Routine.h"
#include "platform/UI.h"

namespace tw {

class ComponentRegistry;

class DemoController : public Component {
public:
    Text* tapsText = nullptr;
    Text* clockText = nullptr;
    Text* greetingText = nullptr;
    InputField* nameField = nullptr;
    GameObject* popup = nullptr;
    GameObject* spinner = nullptr;    // turned every physics step
    ParticleSystem* burst = nullptr;  // bursts on every tap
    AudioClip buttonClickClip;

    void Awake() override;
    void Start() override;
    void Update() override;
    void FixedUpdate() override;

    void ShowPopup();
    void HidePopup();
    void Greet();

    static void Register(ComponentRegistry& r);

private:
    void PlayAudio();
    void Tick();
    Routine CloseLater(float seconds);

    AudioSource* musicSource = nullptr;
    int taps = 0;
    int seconds = 0;
    int popupGeneration = 0;
    float degreesPerStep = 2;
};

}  // namespace tw
