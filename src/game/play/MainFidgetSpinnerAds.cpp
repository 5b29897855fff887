// The play scene's advertising and the point multiplier: the banner is hidden while
// the scene opens and shown from the second tick; at game over a multiplier of 4 to 7
// is offered and an interstitial or the banner is shown; a rewarded video watched to
// the end pays the game's spins times the multiplier.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "game/ads/ADManager.h"
#include "game/ads/ConnectivityProbe.h"
#include "game/play/MainFidgetSpinner.h"
#include "game/state/GameConstantsController.h"
#include "game/state/PrefKeys.h"
#include "game/state/SceneRefs.h"
#include "platform/Engine.h"

namespace tw {

namespace {

// Wide arithmetic held at the 32-bit limits: a huge balance or multiplied game never wraps.
std::int32_t Saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The ad manager lives in the launch scene; the play scene relies on it being there. A
// missing one is reported as an error of the callback (Ref throws), never skipped.
ADManager& Ads() { return *ADManager::instance; }

}  // namespace

void MainFidgetSpinner::AdsBeforeAudioSource() { Ads().HideBannerAd(); }

void MainFidgetSpinner::AdsAfterAudioSource() {
    GameConstantsController::RANDOM_NUMBER = 0;
    // A video asked for as an earlier play scene left may have reported since: its outcome
    // belongs to no offer of this game.
    ADManager& ads = Ads();
    ads.IS_VIDEO_WATCHED = false;
    ads.ERROR_LOADING_AD = false;
}

void MainFidgetSpinner::AdsAtCreationEnd() { Ads().HideBannerAd(); }

void MainFidgetSpinner::AdsAtSecondTick() { Ads().DisplayBannerAd(); }

int DrawMultiplier(Engine& engine) {
    // 4 and 5 with a third each; 6 with two ninths, 7 with one.
    switch (engine.RandomRange(0, 3)) {
    case 0: return 4;
    case 1: return 5;
    default: return engine.RandomRange(0, 3) == 1 ? 7 : 6;
    }
}

void MainFidgetSpinner::EnableWatchVideoButton() {
    const int multiplier = DrawMultiplier(engine());
    GameConstantsController::RANDOM_NUMBER = multiplier;
    Show(randomNumberText, std::to_string(multiplier) + " x Coins");
    SetShown(watchAndMultiplyCoinsUIButton, true);
}

void MainFidgetSpinner::ShowGameOverAd() {
    if (engine().RandomRange(0, 5) == 1) Ads().DisplayInterstitialAd(true);
    else Ads().DisplayBannerAd();
}

void MainFidgetSpinner::WatchAndMultiplyCoinsButton() {
    // No click: the video's own sound follows.
    if (watchAndMultiplyCoinsUIButton) {
        if (auto* button = watchAndMultiplyCoinsUIButton->GetComponent<Button>()) button->interactable = false;
        Transform& t = watchAndMultiplyCoinsUIButton->transform();
        if (t.childCount() > 0) t.GetChild(0).gameObject().SetActive(true);
        if (t.childCount() > 1) t.GetChild(1).gameObject().SetActive(false);
    }
    StartCoroutine(CheckInternetConnection(engine(), [this](bool isConnected) { OnInternetChecked(isConnected); }));
}

void MainFidgetSpinner::OnInternetChecked(bool isConnected) {
    if (isConnected) {
        ADManager& ads = Ads();
        // An earlier video's outcome cannot count for this one.
        ads.IS_VIDEO_WATCHED = false;
        ads.ERROR_LOADING_AD = false;
        ads.AD_STATUS = "gift";
        ads.HideBannerAd();
        ads.DisplayRewardedVideoAd();
        return;
    }
    SetShown(watchAndMultiplyCoinsUIButton, false);
    SetShown(networkNotAvailablePopUp, true);
}

void MainFidgetSpinner::MultiplierFrame() {
    const int multiplier = GameConstantsController::RANDOM_NUMBER;
    if (multiplier < 1) return;
    ADManager& ads = Ads();
    if (ads.IS_VIDEO_WATCHED) {
        ads.DisplayBannerAd();
        Show(CoinsMultipliedText, "Coins multiplied :)");
        SetShown(watchAndMultiplyCoinsUIButton, false);
        ads.IS_VIDEO_WATCHED = false;
        // Game over already added the spins once.
        Preferences& prefs = engine().prefs();
        const std::int64_t award = std::int64_t{spins} * multiplier;
        const std::int64_t balance = prefs.GetInt(prefs::kPoints, 0);
        prefs.SetInt(prefs::kPoints, Saturate(balance - spins + award));
        Show(PoinsValuePopUp, std::to_string(Saturate(award)));
        Show(TotalPointsValuePopUp, std::to_string(prefs.GetInt(prefs::kPoints, 0)));
        GameConstantsController::RANDOM_NUMBER = 0;  // paid once
    } else if (ads.ERROR_LOADING_AD) {
        ads.ERROR_LOADING_AD = false;
        SetShown(adsManagerErrorPopUp, true);
    }
}

void MainFidgetSpinner::CloseNetworkNotAvailablePopUp() {
    PlayAudio();
    SetShown(networkNotAvailablePopUp, false);
}

void MainFidgetSpinner::CloseAdsManagerErrorPopUp() {
    PlayAudio();
    SetShown(adsManagerErrorPopUp, false);
}

}  // namespace tw
