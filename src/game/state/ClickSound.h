#pragma once
// The button click that the scene controllers play.
#include "platform/Audio.h"
#include "platform/Object.h"

namespace tw {

// Plays `clip` once on `source` while the sound flag is on. One-shots overlap
// whatever already plays on the source. Nothing happens without a source.
void PlayClick(AudioSource* source, const AudioClip& clip);

// A scene controller whose buttons click: the clip the scene sets ("buttonClickClip"),
// played on the object's own AudioSource, which the controller finds in its Awake.
class ClickController : public Component {
public:
    AudioClip buttonClickClip;

protected:
    AudioSource* musicSource = nullptr;

    void PlayAudio() { PlayClick(musicSource, buttonClickClip); }
    // The click, then `scene` loaded: a button that only leads to another scene.
    void ClickToScene(const char* scene);
};

}  // namespace tw
