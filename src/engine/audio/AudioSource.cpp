/*
 * Turns component lifecycle calls into play and stop requests to the engine's audio. OnEnable acts
 * only after Start has run, and a deliberate Stop blocks automatic starts until Play is called
 * again, whereas a halt on disable does not.
 */
#include "platform/Audio.h"
#include "platform/Engine.h"

namespace tw {

void AudioSource::Start() {
    started_ = true;
    if (playOnAwake && !stoppedOnPurpose_) Play();
}

void AudioSource::OnEnable() {
    if (started_ && playOnAwake && !stoppedOnPurpose_ && !playing_) Play();
}

void AudioSource::Play() {
    // Returns before the flags change, so a missing clip leaves an earlier Stop in force.
    if (!clip.valid()) return;
    stoppedOnPurpose_ = false;
    playing_ = true;
    engine().audio().Play(*this, clip, loop, volume);
}

void AudioSource::PlayOneShot(const AudioClip& c) {
    if (!c.valid()) return;
    engine().audio().PlayOneShot(*this, c, volume);
}

void AudioSource::Stop() {
    stoppedOnPurpose_ = true;
    Halt();
}

void AudioSource::Halt() {
    if (!playing_) return;
    playing_ = false;
    engine().audio().Stop(*this);
}

void AudioSource::OnDisable() { Halt(); }
void AudioSource::OnDestroy() { Halt(); }

}  // namespace tw
