/*
 * Runs the leaderboard scene's popups, its home button and the ads on entry. UserListController
 * raises static flags when rows arrive or the database fails; Update here polls them, clears each
 * one it acts on and switches the popups.
 */
#include "game/leaderboard/FirebaseButtonsController.h"

#include "game/ads/ADManager.h"
#include "game/state/ClickSound.h"
#include "game/state/GameConstantsController.h"
#include "game/state/SceneRefs.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

void FirebaseButtonsController::Awake() {
    musicSource = GetComponent<AudioSource>();
    ADManager* ads = ADManager::instance.get();  // absent only when a scene is opened on its own
    if (ads) ads->HideBannerAd();
    // About one visit in three opens with an interstitial, if one is loaded.
    if (engine().RandomRange(0, 3) == 1 && ads) ads->DisplayInterstitialAd();
    // The flag is static and outlives the scene, so one left over from an earlier visit would hide
    // the loading popup before this visit's rows came.
    GameConstantsController::IS_DB_DATA_FETCHED = false;
}

void FirebaseButtonsController::Update() {
    using G = GameConstantsController;
    if (G::IS_DB_DATA_FETCHED) {
        // Clearing the flag makes each arrival act once.
        G::IS_DB_DATA_FETCHED = false;
        SetShown(loadingPopUp, false);
    }
    // Checked after the arrival flag, so if both are set in one frame the error popup still comes
    // up.
    if (G::IS_DB_ERROR) {
        G::IS_DB_ERROR = false;
        G::IS_DB_DATA_FETCHED = false;
        SetShown(loadingPopUp, false);
        SetShown(UnableToConnectPopUp, true);
    }
}

void FirebaseButtonsController::HomeButton() {
    PlayClick(musicSource, buttonClickClip);
    engine().LoadScene("HomeScene");
}

void FirebaseButtonsController::Register(ComponentRegistry& r) {
    using F = FirebaseButtonsController;
    r.Add<F>("FirebaseButtonsController")
        .Field("loadingPopUp", &F::loadingPopUp)
        .Field("UnableToConnectPopUp", &F::UnableToConnectPopUp)
        .Field("buttonClickClip", &F::buttonClickClip)
        .Readable("musicSource", &F::musicSource)
        .Handler("HomeButton", &F::HomeButton);
}

}  // namespace tw
