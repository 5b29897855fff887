#pragma once
// The leaderboard scene's buttons and popups: the loading popup goes once rows have
// arrived, the unable-to-connect popup comes when the database reports an error. It
// learns both from the process-wide flags that the list sets, once a frame.
#include "platform/Audio.h"
#include "platform/Object.h"

namespace tw {

class ComponentRegistry;

class FirebaseButtonsController : public Component {
public:
    GameObject* loadingPopUp = nullptr;
    GameObject* UnableToConnectPopUp = nullptr;
    AudioClip buttonClickClip;

    void Awake() override;
    void Update() override;
    void HomeButton();

    static void Register(ComponentRegistry& r);

private:
    AudioSource* musicSource = nullptr;
};

}  // namespace tw
