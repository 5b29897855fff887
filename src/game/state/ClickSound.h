#pragma once
// The button click that every scene controller plays through its private PlayAudio.
#include "platform/Audio.h"

namespace tw {

// Plays `clip` once on `source` while the sound flag is on. One-shots overlap
// whatever already plays on the source. Nothing happens without a source.
void PlayClick(AudioSource* source, const AudioClip& clip);

} // namespace tw
