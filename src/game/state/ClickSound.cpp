/*
 * Plays a button's click when the sound flag allows it, and starts that click before asking for a
 * new scene.
 */
#include "game/state/ClickSound.h"

#include "game/state/GameConstantsController.h"
#include "platform/Engine.h"

namespace tw {

void PlayClick(AudioSource* source, const AudioClip& clip) {
    if (!GameConstantsController::IS_AUDIO_ENABLED || !source) return;
    source->PlayOneShot(clip);
}

void ClickController::ClickToScene(const char* scene) {
    PlayAudio();
    engine().LoadScene(scene);
}

}  // namespace tw
