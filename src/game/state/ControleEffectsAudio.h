#pragma once
// Silences the sound an effect object starts by itself when the sound flag is
// off. It decides once, when the object is created.
#include "platform/Audio.h"

namespace tw {

class ComponentRegistry;

class ControleEffectsAudio : public Component {
public:
    void Awake() override;
    static void Register(ComponentRegistry& r);

private:
    AudioSource* musicSource = nullptr;
};

// Has no fields and does nothing, at start or on any frame.
class AudioManager : public Component {
public:
    static void Register(ComponentRegistry& r);
};

}  // namespace tw
