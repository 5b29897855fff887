#pragma once
// Audio clips and audio sources. Clips are made by code from parameters in the
// asset files under assets/audio/.
#include <memory>
#include <string>

#include "platform/Object.h"

namespace tw {

struct ClipData;  // samples, owned by the engine

struct AudioClip {
    std::string name;                      // asset path, "audio/click"
    std::shared_ptr<const ClipData> data;  // null for "no clip"
    bool valid() const { return data != nullptr; }
};

class AudioSource : public Component {
public:
    AudioClip clip;
    bool loop = false;
    bool playOnAwake = false;
    float volume = 1.0f;

    void Play();                           // plays `clip` from the start (looping if `loop`)
    void PlayOneShot(const AudioClip& c);  // overlaps whatever is playing on this source
    void Stop();                           // stops `clip`; one-shots already started run out
    bool isPlaying() const { return playing_; }

    // With playOnAwake the clip starts before the object's first frame, and again
    // whenever the object is shown after being hidden, unless something stopped the
    // source on purpose (as a sound-off setting does while the object is created).
    void Start() override;
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

private:
    void Halt();
    bool playing_ = false;
    bool started_ = false;
    bool stoppedOnPurpose_ = false;
};

// Where audio goes: the mixer of the window backend, or the headless recorder.
class AudioOut {
public:
    virtual ~AudioOut() = default;
    virtual void PlayOneShot(const AudioSource& source, const AudioClip& clip, float volume) = 0;
    virtual void Play(const AudioSource& source, const AudioClip& clip, bool loop, float volume) = 0;
    virtual void Stop(const AudioSource& source) = 0;
};

}  // namespace tw
