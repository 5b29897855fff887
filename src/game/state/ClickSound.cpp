/*
 * Reads the shared sound flag on each call, so a change applies from the next click.
 */
#include "game/state/ClickSound.h"

#include "game/state/GameConstantsController.h"

namespace tw {

void PlayClick(AudioSource* source, const AudioClip& clip) {
    if (!GameConstantsController::IS_AUDIO_ENABLED || !source) return;
    source->PlayOneShot(clip);
}

} // namespace tw
