#include "platform/Audio.h"
#include "platform/Engine.h"

namespace tw {

void AudioSource::Start() {
    if (playOnAwake && !stoppedBeforeStart_) Play();
}

void AudioSource::Play() {
    if (!clip.valid()) return;
    playing_ = true;
    engine().audio().Play(*this, clip, loop, volume);
}

void AudioSource::PlayOneShot(const AudioClip& c) {
    if (!c.valid()) return;
    engine().audio().PlayOneShot(*this, c, volume);
}

void AudioSource::Stop() {
    stoppedBeforeStart_ = true;
    if (!playing_) return;
    playing_ = false;
    engine().audio().Stop(*this);
}

void AudioSource::OnDisable() { Stop(); }
void AudioSource::OnDestroy() { Stop(); }

} // namespace tw
