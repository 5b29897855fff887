/*
 * Gives the registry the game's component classes and puts their process-wide state back for a new
 * launch. Each class describes itself in its own Register, as ADManager does with its fields and
 * handlers, and Button::Press later finds components and handlers by those names.
 */
#include "game/GameComponents.h"

#include "game/ads/ADManager.h"
#include "game/ads/BannerRequest.h"
#include "game/home/ButtonsControllerForHome.h"
#include "game/home/HomeScenery.h"
#include "game/leaderboard/EmptyBoardHint.h"
#include "game/leaderboard/FirebaseButtonsController.h"
#include "game/leaderboard/UserListController.h"
#include "game/navigation/ButtonsController.h"
#include "game/navigation/EffectsSelection.h"
#include "game/navigation/FidgetSelection.h"
#include "game/navigation/PurchaseCaptions.h"
#include "game/play/FidgetSpinnerController.h"
#include "game/play/HintFader.h"
#include "game/play/MainFidgetSpinner.h"
#include "game/play/RotationControllers.h"
#include "game/sharing/ShareImage.h"
#include "game/state/ControleEffectsAudio.h"
#include "game/state/GameConstantsController.h"
#include "platform/Registry.h"

namespace tw {

// A new component class needs its own line here. RateUsController has one although it is
// implemented beside ButtonsControllerForHome.
void RegisterGameComponents(ComponentRegistry& r) {
    GameConstantsController::Register(r);
    ADManager::Register(r);
    BannerRequest::Register(r);
    ButtonsControllerForHome::Register(r);
    RateUsController::Register(r);
    SpinnerShowcase::Register(r);
    StoredValueText::Register(r);
    PopupCloser::Register(r);
    ButtonsController::Register(r);
    ShopSceneController::Register(r);
    ButtonsControllerForFidgetSelection::Register(r);
    ButtonsControllerForEffectsSelection::Register(r);
    PurchaseCaptions::Register(r);
    ControleEffectsAudio::Register(r);
    AudioManager::Register(r);
    MainFidgetSpinner::Register(r);
    ShareImage::Register(r);
    FidgetSpinnerController::Register(r);
    RotationController::Register(r);
    HintFader::Register(r);
    RotationConrollerZ::Register(r);
    UserListUser::Register(r);
    UserListController::Register(r);
    FirebaseButtonsController::Register(r);
    EmptyBoardHint::Register(r);
}

// Static members outlive objects and scenes, so a second launch in the same process would
// otherwise begin with the old ones, such as the ad manager's instance and identifiers.
void ResetGameProcessState() {
    GameConstantsController::ResetForLaunch();
    ADManager::ResetForLaunch();
    UserListController::ResetForLaunch();
}

}  // namespace tw
