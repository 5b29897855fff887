#pragma once
// A small scene that exercises the engine until the real scenes arrive: it counts
// taps, runs a one-second clock, opens a popup that closes itself after a while,
// and greets the name typed into a field.
#include "platform/Audio.h"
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
    AudioClip buttonClickClip;

    void Awake() override;
    void Start() override;
    void Update() override;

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
};

} // namespace tw
