/*
 * Stops an effect object's own AudioSource at creation while sound is off, and registers both
 * components by name.
 */
#include "game/state/ControleEffectsAudio.h"

#include "game/state/GameConstantsController.h"
#include "platform/Registry.h"

namespace tw {

void ControleEffectsAudio::Awake() {
    // With sound on, the source is not looked up and musicSource stays null.
    if (GameConstantsController::IS_AUDIO_ENABLED) return;
    musicSource = GetComponent<AudioSource>();
    if (musicSource) musicSource->Stop();
}

void ControleEffectsAudio::Register(ComponentRegistry& r) {
    r.Add<ControleEffectsAudio>("ControleEffectsAudio").Readable("musicSource", &ControleEffectsAudio::musicSource);
}

void AudioManager::Register(ComponentRegistry& r) { r.Add<AudioManager>("AudioManager"); }

}  // namespace tw
