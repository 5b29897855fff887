/*
 * Runs the home screen: Awake reads the stored settings and sets the toggles to match, and the
 * button handlers then open popups, store preferences or load scenes. Several actions first ask
 * the connectivity probe and go on in its callback, showing the network popup when there is no
 * connection. Two stored counters steer the longer flows: kRateUs decides when the play button
 * brings up the rating prompt, and kWhatsappShare follows the invitations up to their reward.
 * RateUsController gives the same rating answers for a popup of its own, through the two shared
 * helpers at the top.
 */
#include "game/home/ButtonsControllerForHome.h"

#include <cstdint>

#include "game/ads/ADManager.h"
#include "game/ads/ConnectivityProbe.h"
#include "game/sharing/Screenshots.h"
#include "game/state/GameConstantsController.h"
#include "game/state/Numbers.h"
#include "game/state/PrefKeys.h"
#include "game/state/SceneRefs.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

namespace {

using H = ButtonsControllerForHome;

// The rate-us answers, shared by the home screen and RateUsController.
void RemindLater(Engine& engine, GameObject* popup) {
    // Zero restarts the count of plays, so the prompt returns once PlayerScene has counted up to
    // kRateUsFirstPrompt again.
    engine.prefs().SetInt(prefs::kRateUs, 0);
    SetShown(popup, false);
}

void Rate(Engine& engine, GameObject* popup, const std::string& appUrl) {
    // Replaces the play counter. PlayerScene goes on counting from this value, so its place
    // relative to the prompt range decides whether the prompt comes back.
    engine.prefs().SetInt(prefs::kRateUs, kRateUsRated);
    engine.app().OpenURL(appUrl);
    SetShown(popup, false);
}

}  // namespace

// Steps over one whole encoded space at a time and stops at the first character that isn't one.
// The bytes C2 A0 20 advance by 2 and then 1 and are blank; C2 A9 is not. An empty text is blank,
// since the loop never runs.
bool IsBlank(const std::string& text) {
    // Unicode's white space, UTF-8 encoded: the ASCII ones, U+0085, U+00A0, U+1680,
    // U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 (a name typed on a phone's
    // keyboard may be only no-break or ideographic spaces).
    std::size_t i = 0;
    while (i < text.size()) {
        // Reads without a bounds check. The loop condition covers b(0), and each branch tests left
        // before it reads b(1) or b(2); keep that order in a new branch.
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        const std::size_t left = text.size() - i;
        const unsigned char c = b(0);
        // The range from tab to carriage return also takes in line feed, vertical tab and form
        // feed.
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            i += 1;
        } else if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) {
            i += 2;
        } else if (c == 0xE1 && left >= 3 && b(1) == 0x9A && b(2) == 0x80) {
            i += 3;  // U+1680
        } else if (c == 0xE2 && left >= 3 && b(1) == 0x80 &&
                   ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
            i += 3;  // U+2000-U+200A, U+2028, U+2029, U+202F
        } else if (c == 0xE2 && left >= 3 && b(1) == 0x81 && b(2) == 0x9F) {
            i += 3;  // U+205F
        } else if (c == 0xE3 && left >= 3 && b(1) == 0x80 && b(2) == 0x80) {
            i += 3;  // U+3000
        } else {
            // A sequence cut short at the end of the text lands here too, so a lone C2 counts as
            // text.
            return false;
        }
    }
    return true;
}

void ButtonsControllerForHome::Awake() {
    // The app's store page, as the object is made: a setting of the build.
    APP_URL = engine().settings().storePage;
    Preferences& prefs = engine().prefs();
    musicSource = GetComponent<AudioSource>();
    SetShown(WhatsappButton, false);
    SetShown(usersDetailsPopup, false);
    // Empty means no user id is stored, and ScoreBordButton then asks for a name. It is read once,
    // as the object is made, and not again at the press.
    firebase_user_id = prefs.GetString(prefs::kUserId, "");
    // A missing counter reads as 1, so a new player gets the button; from 2 on it stays hidden as
    // the scene opens.
    if (prefs.GetInt(prefs::kWhatsappShare, 1) <= 1) SetShown(WhatsappButton, true);
    // The sound is on unless the player turned it off; vibration is on unless stored "no"
    // (the play scene's own rule). The settings toggles show what holds.
    const bool soundOn = prefs.GetString(prefs::kAudioSetting, "on") != "off";
    // The flag is static, so it carries over into the scenes loaded after this one.
    GameConstantsController::IS_AUDIO_ENABLED = soundOn;
    // audioOff is the button that turns the sound off, so it shows while the sound is on; audioOn
    // takes the opposite state.
    SetShown(audioOff, soundOn);
    SetShown(audioOn, !soundOn);
    // Only the exact text "yes" counts as on, while for the sound anything but "off" does. A
    // missing value means on for both.
    const bool vibrationOn = prefs.GetString(prefs::kVibrate, "yes") == "yes";
    SetShown(StopVibrateButton, vibrationOn);
    SetShown(VibrateButton, !vibrationOn);
}

void ButtonsControllerForHome::Start() {
    // The launch scene's ad manager is always there.
    ADManager::instance->HideBannerAd();
}

// The tw:: is needed: inside the class the plain name finds this member, which takes one argument.
// Starting the run on this component lets callbacks capture this, because the run is dropped when
// the component goes.
void ButtonsControllerForHome::CheckInternetConnection(std::function<void(bool)> action) {
    StartCoroutine(tw::CheckInternetConnection(engine(), std::move(action)));
}

void ButtonsControllerForHome::PlayerScene() {
    PlayAudio();
    Preferences& prefs = engine().prefs();
    const int n = prefs.GetInt(prefs::kRateUs, 0);
    // Inside the range a press neither counts nor loads the scene, so each further press prompts
    // again until an answer stores a new value. Closing the popup alone stores nothing.
    if (n >= kRateUsFirstPrompt && n <= kRateUsLastPrompt) {
        SetShown(RateUsPopUp, true);
        return;
    }
    // Past the int range the counter stays where it is rather than wrapping into the prompt.
    prefs.SetInt(prefs::kRateUs, n == INT32_MAX ? n : n + 1);
    engine().LoadScene("PlayerScene");
}

void ButtonsControllerForHome::ShopScene() { ClickToScene("ShopScene"); }

void ButtonsControllerForHome::SettingsPopupButton() {
    PlayAudio();
    SetShown(settingsPopup, true);
}

void ButtonsControllerForHome::CloseSettingsPopupButton() {
    PlayAudio();
    SetShown(settingsPopup, false);
}

void ButtonsControllerForHome::AudioOnButton() {
    PlayAudio();  // heard only if the sound was already on
    GameConstantsController::IS_AUDIO_ENABLED = true;
    SetShown(audioOn, false);
    SetShown(audioOff, true);
    // The static flag serves the current run; the stored text is what Awake reads next time.
    engine().prefs().SetString(prefs::kAudioSetting, "on");
}

void ButtonsControllerForHome::AudioOffButton() {
    PlayAudio();  // the last click before the silence
    GameConstantsController::IS_AUDIO_ENABLED = false;
    SetShown(audioOn, true);
    SetShown(audioOff, false);
    engine().prefs().SetString(prefs::kAudioSetting, "off");
}

void ButtonsControllerForHome::Vibrate1Button() {
    PlayAudio();
    SetShown(VibrateButton, false);
    SetShown(StopVibrateButton, true);
    // Vibration has no static flag here, so the stored text alone is the setting. It has to be
    // exactly "yes" to match the test in Awake.
    engine().prefs().SetString(prefs::kVibrate, "yes");
}

void ButtonsControllerForHome::StopVibrate1Button() {
    PlayAudio();
    SetShown(VibrateButton, true);
    SetShown(StopVibrateButton, false);
    engine().prefs().SetString(prefs::kVibrate, "no");
}

void ButtonsControllerForHome::RateUsButton() { SetShown(RateUsPopUp, true); }
void ButtonsControllerForHome::CloseRateUsButton() { SetShown(RateUsPopUp, false); }
// rateusPopup and RateUsPopUp are two separate fields that differ only in case. PlayerScene and
// the two handlers above use RateUsPopUp; this handler and the two answers below use rateusPopup.
void ButtonsControllerForHome::OpenRateUsPopUp() { SetShown(rateusPopup, true); }
void ButtonsControllerForHome::RemindMeLater() { RemindLater(engine(), rateusPopup); }
void ButtonsControllerForHome::RateFidgetSpinner() { Rate(engine(), rateusPopup, APP_URL); }

void ButtonsControllerForHome::PrivicyPolicyButton() {
    // The page opens only after the probe has answered, so nothing happens at the moment of the
    // press.
    CheckInternetConnection([this](bool isConnected) {
        if (isConnected) engine().app().OpenURL(engine().settings().privacyPage);
        else SetShown(networkNotavailablePopup, true);
    });
}

void ButtonsControllerForHome::OpenMoreGamesPopup() { SetShown(moreGamesPopup, true); }
void ButtonsControllerForHome::CloseMoreGamesPopup() { SetShown(moreGamesPopup, false); }

void ButtonsControllerForHome::MoreGamesButton() {
    PlayAudio();
    CheckInternetConnection([this](bool isConnected) {
        if (isConnected) {
            // Closed only when connected; otherwise the popup stays as it was and the network
            // popup is shown as well.
            SetShown(moreGamesPopup, false);
            engine().app().OpenURL(engine().settings().developerPage);
        } else {
            SetShown(networkNotavailablePopup, true);
        }
    });
}

void ButtonsControllerForHome::ScoreBordButton() {
    PlayAudio();
    CheckInternetConnection([this](bool isConnected) {
        if (!isConnected) {
            SetShown(networkNotavailablePopup, true);
        } else if (firebase_user_id.empty()) {
            // The form's SaveUserDetailsButton goes on to the same leaderboard scene once a name
            // is entered.
            SetShown(usersDetailsPopup, true);
        } else {
            engine().LoadScene("AllTimesTopScorersScene");
        }
    });
}

void ButtonsControllerForHome::SaveUserDetailsButton() {
    PlayAudio();
    // Clears the message left by an earlier attempt before the name is checked again.
    Show(errorMessage, "");
    // Without an input field the name is empty, which ends in the same message as a blank one.
    const std::string name = nameInputField ? nameInputField->text() : std::string();
    if (IsBlank(name)) {
        Show(errorMessage, "Please enter your name...");
        return;
    }
    Show(errorMessage, name);
    engine().prefs().SetString(prefs::kUserName, name);  // as typed, spaces and all
    engine().LoadScene("AllTimesTopScorersScene");
}

void ButtonsControllerForHome::CloseNetworkNotavailablePopup() {
    PlayAudio();
    SetShown(networkNotavailablePopup, false);
}

// The counter starts at 1 with nothing sent, so it runs one ahead of the invitations: 1 gives
// "Invited 0/4" and 3 gives "Invited 2/4". Widening to long long keeps the subtraction from
// overflowing at the smallest int.
std::string InvitedText(int counter) { return "Invited " + std::to_string(static_cast<long long>(counter) - 1) + "/4"; }

void ButtonsControllerForHome::WhatsappInvitationButton() {
    PlayAudio();
    Preferences& prefs = engine().prefs();
    const int c = prefs.GetInt(prefs::kWhatsappShare, 1);
    // Anything but "no" means the picture was already asked for, so the popup opens at once with
    // the current count.
    if (prefs.GetString(prefs::kIsScreenShot, "no") != "no") {
        ShowInviteNowPopUp(c);
        return;
    }
    // The first press ever: the picture every invitation sends, taken without the
    // leaderboard button (hidden until the scene is made again) and without the popup.
    SetShown(scoreBoardButton, false);
    SetShown(whatsAppMessagePopup, false);
    // Stored before the capture starts, so another press in the meantime takes the branch above
    // instead of capturing again.
    prefs.SetString(prefs::kIsScreenShot, "yes");
    StartCoroutine(TakeScreenshotAndSave());
}

void ButtonsControllerForHome::ShowInviteNowPopUp(int counter) {
    Show(shareButtonText, InvitedText(counter));
    SetShown(whatsAppMessagePopup, true);
}

void ButtonsControllerForHome::ShareInWhatsAppButton() {
    PlayAudio();
    CheckInternetConnection([this](bool isConnected) {
        if (!isConnected) {
            SetShown(networkNotavailablePopup, true);
            return;
        }
        Preferences& prefs = engine().prefs();
        // Read afresh in the callback and kept in the member, because InvitedCount raises it a
        // second later.
        count = prefs.GetInt(prefs::kWhatsappShare, 1);
        // This test and the next overlap at exactly kInvitationsForReward: that press adds the
        // points, swaps the popups and still sends its invitation. Lower counts from 1 up only
        // share.
        if (count >= kInvitationsForReward) {
            prefs.SetInt(prefs::kPoints, SaturatingAdd(prefs.GetInt(prefs::kPoints, 0), kInvitationReward));
            SetShown(whatsAppMessagePopup, false);
            SetShown(WhatsappButton, false);
            SetShown(congratsPopup, true);
        }
        if (count >= 1 && count <= kInvitationsForReward) {
            // Button::Press ignores a button that isn't interactable, so presses do nothing until
            // InvitedCount turns it on again.
            if (whatsappInvitedButton) whatsappInvitedButton->interactable = false;
            StartCoroutine(TakeSSAndShare());
            // The method is named by text, so renaming it means changing this string and its entry
            // in Register too.
            Invoke("InvitedCount", 1.0f);
        }
    });
}

// Counts an invitation by the time passed since sharing began, not by an answer from the share
// sheet. From count 1 it stores 2 and shows "Invited 1/4".
void ButtonsControllerForHome::InvitedCount() {
    if (whatsappInvitedButton) whatsappInvitedButton->interactable = true;
    // Stays at the largest int, since adding to it would overflow, which is undefined for a signed
    // int.
    count = count == INT32_MAX ? count : count + 1;
    engine().prefs().SetInt(prefs::kWhatsappShare, count);
    Show(shareButtonText, InvitedText(count));
}

void ButtonsControllerForHome::ShareImage() { StartCoroutine(TakeSSAndShare()); }

// Shares nothing itself: it takes the picture and then opens the invitation popup, whose sharing
// is a separate step.
void ButtonsControllerForHome::TakeScreenShotAndShare() { StartCoroutine(TakeScreenshotAndSave()); }

void ButtonsControllerForHome::CloseWhatsAppMessagePopup() { SetShown(whatsAppMessagePopup, false); }

void ButtonsControllerForHome::CloseCongratsPopupPopup() {
    PlayAudio();
    SetShown(congratsPopup, false);
}

// Not a coroutine itself; it hands back the routine CaptureScreen makes. The lambdas outlive this
// call, which works because e refers to the engine and not to a local object. The popup opens with
// counter 1, so it reads "Invited 0/4".
Routine ButtonsControllerForHome::TakeScreenshotAndSave() {
    Engine& e = engine();
    return CaptureScreen(
        e, [&e] { return InvitationPicturePath(e); }, [this](const std::string&) { ShowInviteNowPopUp(1); });
}

Routine ButtonsControllerForHome::TakeSSAndShare() {
    co_await WaitForEndOfFrame{};  // nothing is captured: the picture was taken once
    // The file comes from InvitationPicturePath, the same function that names the capture's
    // target, so both keep to one place. APP_URL was set in Awake and goes on its own line after
    // the sentence.
    engine()
        .shareSheet()
        .NewShare()
        ->AddFile(InvitationPicturePath(engine()))
        .SetSubject("Twirlaxy 3D")
        .SetText(std::string(kInvitationSentence) + "\n" + APP_URL)
        .Share();
}

void ButtonsControllerForHome::Register(ComponentRegistry& r) {
    // Button bindings look handlers up by these texts, so spellings such as "ScoreBordButton" have
    // to stay as the scenes use them; a name that isn't found makes Button::Press throw.
    // InvitedCount is entered both as a method and as a handler.
    r.Add<H>("ButtonsControllerForHome")
        .Field("usersDetailsPopup", &H::usersDetailsPopup)
        .Field("nameInputField", &H::nameInputField)
        .Field("errorMessage", &H::errorMessage)
        .Readable("firebase_user_id", &H::firebase_user_id)
        .Field("RateUsPopUp", &H::RateUsPopUp)
        .Field("VibrateButton", &H::VibrateButton)
        .Field("StopVibrateButton", &H::StopVibrateButton)
        .Field("WhatsappButton", &H::WhatsappButton)
        .Field("networkNotavailablePopup", &H::networkNotavailablePopup)
        .Field("whatsAppMessagePopup", &H::whatsAppMessagePopup)
        .Field("congratsPopup", &H::congratsPopup)
        .Field("whatsappInvitedButton", &H::whatsappInvitedButton)
        .Field("shareButtonText", &H::shareButtonText)
        .Field("scoreBoardButton", &H::scoreBoardButton)
        .Field("settingsPopup", &H::settingsPopup)
        .Field("buttonClickClip", &H::buttonClickClip)
        .Readable("musicSource", &H::musicSource)
        .Field("moreGamesPopup", &H::moreGamesPopup)
        .Readable("count", &H::count)
        .Field("audioOn", &H::audioOn)
        .Field("audioOff", &H::audioOff)
        .Field("rateusPopup", &H::rateusPopup)
        .Readable("APP_URL", &H::APP_URL)
        .Handler("PlayerScene", &H::PlayerScene)
        .Handler("ShopScene", &H::ShopScene)
        .Handler("SettingsPopupButton", &H::SettingsPopupButton)
        .Handler("CloseSettingsPopupButton", &H::CloseSettingsPopupButton)
        .Handler("AudioOnButton", &H::AudioOnButton)
        .Handler("AudioOffButton", &H::AudioOffButton)
        .Handler("Vibrate1Button", &H::Vibrate1Button)
        .Handler("StopVibrate1Button", &H::StopVibrate1Button)
        .Handler("RateUsButton", &H::RateUsButton)
        .Handler("CloseRateUsButton", &H::CloseRateUsButton)
        .Handler("OpenRateUsPopUp", &H::OpenRateUsPopUp)
        .Handler("RemindMeLater", &H::RemindMeLater)
        .Handler("RateFidgetSpinner", &H::RateFidgetSpinner)
        .Handler("PrivicyPolicyButton", &H::PrivicyPolicyButton)
        .Handler("OpenMoreGamesPopup", &H::OpenMoreGamesPopup)
        .Handler("CloseMoreGamesPopup", &H::CloseMoreGamesPopup)
        .Handler("MoreGamesButton", &H::MoreGamesButton)
        .Handler("ScoreBordButton", &H::ScoreBordButton)
        .Handler("SaveUserDetailsButton", &H::SaveUserDetailsButton)
        .Handler("CloseNetworkNotavailablePopup", &H::CloseNetworkNotavailablePopup)
        .Handler("WhatsappInvitationButton", &H::WhatsappInvitationButton)
        .Handler("ShowInviteNowPopUp", &H::ShowInviteNowPopUp)
        .Method("InvitedCount", &H::InvitedCount)
        .Handler("ShareInWhatsAppButton", &H::ShareInWhatsAppButton)
        .Handler("InvitedCount", &H::InvitedCount)
        .Handler("ShareImage", &H::ShareImage)
        .Handler("TakeScreenShotAndShare", &H::TakeScreenShotAndShare)
        .Handler("CloseWhatsAppMessagePopup", &H::CloseWhatsAppMessagePopup)
        .Handler("CloseCongratsPopupPopup", &H::CloseCongratsPopupPopup);
}

// Sets its own copy of the store address, which RateFidgetSpinner opens, so it doesn't depend on
// the home controller.
void RateUsController::Awake() { APP_URL = engine().settings().storePage; }
void RateUsController::OpenRateUsPopUp() { SetShown(rateusPopup, true); }
// Writes the same stored counter as the home screen, so an answer given in either popup holds for
// both.
void RateUsController::RemindMeLater() { RemindLater(engine(), rateusPopup); }
void RateUsController::RateFidgetSpinner() { Rate(engine(), rateusPopup, APP_URL); }

void RateUsController::Register(ComponentRegistry& r) {
    using R = RateUsController;
    // Only these three handlers can be bound to buttons; the popup is a field, while the address
    // can be read but comes from Awake.
    r.Add<R>("RateUsController")
        .Field("rateusPopup", &R::rateusPopup)
        .Readable("APP_URL", &R::APP_URL)
        .Handler("OpenRateUsPopUp", &R::OpenRateUsPopUp)
        .Handler("RemindMeLater", &R::RemindMeLater)
        .Handler("RateFidgetSpinner", &R::RateFidgetSpinner);
}

}  // namespace tw
