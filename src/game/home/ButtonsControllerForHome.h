#pragma once
// The home screen ("HomeScene"): Play (through the rate-us rule) and Shop, the settings
// popup with its sound and vibration toggles, the rate-us prompt, the leaderboard with a
// name entry the first time, and the outside links. The links that need the internet ask
// the connectivity probe first and act only in its callback.
//
// Each toggle is a pair of buttons: pressing one hides it and shows the other, so the
// button on screen offers the opposite of the current state. Creating the scene leaves
// the pairs as the scene content has them.
#include <functional>
#include <string>

#include "game/state/ClickSound.h"
#include "platform/Object.h"
#include "platform/Routine.h"
#include "platform/UI.h"

namespace tw {

class ComponentRegistry;

class ButtonsControllerForHome : public ClickController {
public:
    GameObject* usersDetailsPopup = nullptr;
    InputField* nameInputField = nullptr;
    Text* errorMessage = nullptr;

private:
    std::string firebase_user_id;  // read once, as the scene is created

public:
    GameObject* RateUsPopUp = nullptr;  // opened by Play
    GameObject* VibrateButton = nullptr;
    GameObject* StopVibrateButton = nullptr;
    GameObject* WhatsappButton = nullptr;
    GameObject* networkNotavailablePopup = nullptr;
    GameObject* whatsAppMessagePopup = nullptr;
    GameObject* congratsPopup = nullptr;
    Button* whatsappInvitedButton = nullptr;
    Text* shareButtonText = nullptr;
    GameObject* scoreBoardButton = nullptr;
    GameObject* settingsPopup = nullptr;
    // buttonClickClip: the click (ClickController).
    GameObject* moreGamesPopup = nullptr;

private:
    int count = 0;  // the invitation counter while an invitation is sent

public:
    GameObject* audioOn = nullptr;
    GameObject* audioOff = nullptr;
    GameObject* rateusPopup = nullptr;  // closed by the two rate-us answers

private:
    std::string APP_URL;  // the app's own store page

public:
    void Awake() override;
    void Start() override;

    void PlayerScene();
    void ShopScene();
    void SettingsPopupButton();
    void CloseSettingsPopupButton();
    void AudioOnButton();
    void AudioOffButton();
    void Vibrate1Button();
    void StopVibrate1Button();
    void RateUsButton();
    void CloseRateUsButton();
    void OpenRateUsPopUp();
    void RemindMeLater();
    void RateFidgetSpinner();
    void PrivicyPolicyButton();
    void OpenMoreGamesPopup();
    void CloseMoreGamesPopup();
    void MoreGamesButton();
    void ScoreBordButton();
    void SaveUserDetailsButton();
    void CloseNetworkNotavailablePopup();

    // The invitation flow. The first press of the invite button takes the picture every
    // invitation sends, then opens the invite popup at 0/4; later presses open it with the
    // stored count. Sharing (online only) sends the picture and the message and counts the
    // invitation a second later; the press that finds the counter at 4 pays the reward.
    // The scene binds the invite, share and close buttons; ShowInviteNowPopUp,
    // InvitedCount, ShareImage and TakeScreenShotAndShare are bound by no button.
    void WhatsappInvitationButton();
    void ShowInviteNowPopUp(int counter);
    void ShareInWhatsAppButton();
    void InvitedCount();
    void ShareImage();
    void TakeScreenShotAndShare();
    void CloseWhatsAppMessagePopup();
    void CloseCongratsPopupPopup();

    static void Register(ComponentRegistry& r);

private:
    void CheckInternetConnection(std::function<void(bool)> action);
    Routine TakeScreenshotAndSave();  // the invitation picture, then the popup at 0/4
    Routine TakeSSAndShare();         // the invitation message through the share sheet
};

// The rate-us prompt for any scene: the same three operations as the home screen's, on
// its own popup, with no click.
class RateUsController : public Component {
public:
    GameObject* rateusPopup = nullptr;

private:
    std::string APP_URL;

public:
    void Awake() override;
    void OpenRateUsPopUp();
    void RemindMeLater();
    void RateFidgetSpinner();

    static void Register(ComponentRegistry& r);
};

// A rate-us counter at or above this opens the prompt instead of a game, up to the upper
// bound; the rate answer stores a value far above it.
inline constexpr int kRateUsFirstPrompt = 5;
inline constexpr int kRateUsLastPrompt = 100;
inline constexpr int kRateUsRated = 2000;

// The invitations: the press that finds the counter at 4 pays the reward.
inline constexpr int kInvitationsForReward = 4;
inline constexpr int kInvitationReward = 10000;
inline constexpr const char* kInvitationSentence =
    "Download this awesome visual effects 3D Fidget Spinner game from play store.";
// "Invited n/4" for the stored counter (1 + the invitations counted).
std::string InvitedText(int counter);

// Whether `text` is empty once white space (Unicode's, as UTF-8) is taken from both ends.
bool IsBlank(const std::string& text);

}  // namespace tw
