#include "game/navigation/FidgetSelection.h"

#include "game/ads/ADManager.h"
#include "game/navigation/ButtonsController.h"
#include "game/state/Numbers.h"
#include "game/state/PrefKeys.h"
#include "game/state/SceneRefs.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {
namespace {

using F = ButtonsControllerForFidgetSelection;

constexpr const char* kScene = "FidgetSelectionScene";
constexpr const char* kFreeSpinner = "fidget1";  // owned from the start, costs nothing

// The spinners that are bought, in catalogue order. The price in the label is the amount
// tested and the amount charged.
struct Spinner {
    const char* name;
    int price;
    const char* ownedKey;
    const char* priceLabel;
    Text* F::*label;
};

constexpr Spinner kSpinners[] = {
    {"fidget2", 2000, "fidget2-owned-prefs", "2000 Coins", &F::fidget2},
    {"fidget3", 2200, "fidget3-owned-prefs", "2200 Coins", &F::fidget3},
    {"fidget4", 2400, "fidget4-owned-prefs", "2400 Coins", &F::fidget4},
    {"fidget5", 2600, "fidget5-owned-prefs", "2600 Coins", &F::fidget5},
    {"fidget6", 2800, "fidget6-owned-prefs", "2800 Coins", &F::fidget6},
    {"fidget7", 3000, "fidget7-owned-prefs", "3000 Coins", &F::fidget7},
    {"fidget8", 3200, "fidget8-owned-prefs", "3200 Coins", &F::fidget8},
    {"fidget9", 3400, "fidget9-owned-prefs", "3400 Coins", &F::fidget9},
    {"fidget10", 3600, "fidget10-owned-prefs", "3600 Coins", &F::fidget10},
    {"fidget11", 3800, "fidget11-owned-prefs", "3800 Coins", &F::fidget11},
    {"fidget12", 4000, "fidget12-owned-prefs", "4000 Coins", &F::fidget12},
};

const Spinner* FindSpinner(const std::string& name) {
    for (const Spinner& s : kSpinners)
        if (name == s.name) return &s;
    return nullptr;
}

} // namespace

std::optional<int> SpinnerPrice(const std::string& name) {
    const Spinner* s = FindSpinner(name);
    return s ? std::optional<int>(s->price) : std::nullopt;
}

void ButtonsControllerForFidgetSelection::Awake() {
    // The catalogue opens without a banner; the launch scene's ad manager is always there.
    ADManager::instance->HideBannerAd();
    musicSource = GetComponent<AudioSource>();

    Preferences& prefs = engine().prefs();
    points = prefs.GetInt(prefs::kPoints, 0);
    Show(pointsValue, std::to_string(points));

    Show(fidget1, "");
    for (const Spinner& s : kSpinners)
        Show(this->*s.label, prefs.GetString(s.ownedKey, "no") == "yes" ? "" : s.priceLabel);

    SelectedPlayer(prefs.GetString(prefs::kPlayer, kFreeSpinner));
}

void ButtonsControllerForFidgetSelection::Update() { QuitOnEscape(engine()); }

void ButtonsControllerForFidgetSelection::SelectedPlayer(std::string player) {
    if (player == kFreeSpinner) {
        Show(fidget1, "Selected");
        return;
    }
    if (const Spinner* s = FindSpinner(player)) Show(this->*s->label, "Selected");
}

void ButtonsControllerForFidgetSelection::SelectPlayer(std::string player) {
    PlayAudio();
    Preferences& prefs = engine().prefs();
    if (player == kFreeSpinner) {
        prefs.SetString(prefs::kPlayer, player);
        engine().LoadScene(kScene);
        return;
    }
    const Spinner* s = FindSpinner(player);
    if (!s) return;
    if (prefs.GetString(s->ownedKey, "no") != "no") {
        prefs.SetString(prefs::kPlayer, player);
        engine().LoadScene(kScene);
        return;
    }
    ShowBannerAd();
    const int balance = prefs.GetInt(prefs::kPoints, 0);
    if (balance < s->price) {
        SetShown(notEnoughPointsPopup, true);
        return;
    }
    SetShown(buyPlayerPopUp, true);
    prefs.SetString(prefs::kBuyPlayer, player);
}

void ButtonsControllerForFidgetSelection::BuyPlayer() {
    PlayAudio();
    Preferences& prefs = engine().prefs();
    const std::string pending = prefs.GetString(prefs::kBuyPlayer, kFreeSpinner);
    const int balance = prefs.GetInt(prefs::kPoints, 0);
    // "fidget1" and an effect left by the effect catalogue are not ours to buy.
    const Spinner* s = FindSpinner(pending);
    if (!s) return;
    // The popup only opens after the balance was tested; it is not tested again.
    prefs.SetInt(prefs::kPoints, SaturatingAdd(balance, -s->price));
    prefs.SetString(s->ownedKey, "yes");
    HideBuyPlayerPopUp(pending);
}

void ButtonsControllerForFidgetSelection::HideBuyPlayerPopUp(std::string player) {
    SetShown(buyPlayerPopUp, false);
    engine().prefs().SetString(prefs::kPlayer, player);
    engine().LoadScene(kScene);
}

void ButtonsControllerForFidgetSelection::CloseBuyPlayerPopUp() {
    PlayAudio();
    SetShown(buyPlayerPopUp, false);
    ADManager::instance->HideBannerAd();
}

void ButtonsControllerForFidgetSelection::CloseNotEnoughPointsPopup() {
    PlayAudio();
    SetShown(notEnoughPointsPopup, false);
    ADManager::instance->HideBannerAd();
}

void ButtonsControllerForFidgetSelection::WatchVideo() {
    PlayAudio();
    SetShown(watchVideoPopup, true);
}

// The watch-video popup's action does nothing in the catalogue; videos pay out only
// in the play scene.
void ButtonsControllerForFidgetSelection::Video() {}

void ButtonsControllerForFidgetSelection::CloseWatchVideoPopup() {
    PlayAudio();
    SetShown(watchVideoPopup, false);
}

void ButtonsControllerForFidgetSelection::CloseNoVideoPopup() {
    PlayAudio();
    SetShown(noVideoPopup, false);
}

void ButtonsControllerForFidgetSelection::HomeScene() { ClickToScene("HomeScene"); }
void ButtonsControllerForFidgetSelection::ShopScene() { ClickToScene("ShopScene"); }
void ButtonsControllerForFidgetSelection::EffectsSceneButton() { ClickToScene("EffectSelectionScene"); }
void ButtonsControllerForFidgetSelection::PlayerScene() { ClickToScene("PlayerScene"); }

void ButtonsControllerForFidgetSelection::ShowBannerAd() { ADManager::instance->DisplayBannerAd(); }

void ButtonsControllerForFidgetSelection::Register(ComponentRegistry& r) {
    r.Add<F>("ButtonsControllerForFidgetSelection")
        .Field("notEnoughPointsPopup", &F::notEnoughPointsPopup)
        .Field("buyPlayerPopUp", &F::buyPlayerPopUp)
        .Field("noVideoPopup", &F::noVideoPopup)
        .Field("watchVideoPopup", &F::watchVideoPopup)
        .Readable("points", &F::points)
        .Field("pointsValue", &F::pointsValue)
        .Field("fidget1", &F::fidget1)
        .Field("fidget2", &F::fidget2)
        .Field("fidget3", &F::fidget3)
        .Field("fidget4", &F::fidget4)
        .Field("fidget5", &F::fidget5)
        .Field("fidget6", &F::fidget6)
        .Field("fidget7", &F::fidget7)
        .Field("fidget8", &F::fidget8)
        .Field("fidget9", &F::fidget9)
        .Field("fidget10", &F::fidget10)
        .Field("fidget11", &F::fidget11)
        .Field("fidget12", &F::fidget12)
        .Field("buttonClickClip", &F::buttonClickClip)
        .Readable("musicSource", &F::musicSource)
        .Handler("SelectPlayer", &F::SelectPlayer)
        .Handler("BuyPlayer", &F::BuyPlayer)
        .Handler("CloseBuyPlayerPopUp", &F::CloseBuyPlayerPopUp)
        .Handler("CloseNotEnoughPointsPopup", &F::CloseNotEnoughPointsPopup)
        .Handler("WatchVideo", &F::WatchVideo)
        .Handler("Video", &F::Video)
        .Handler("CloseWatchVideoPopup", &F::CloseWatchVideoPopup)
        .Handler("CloseNoVideoPopup", &F::CloseNoVideoPopup)
        .Handler("HomeScene", &F::HomeScene)
        .Handler("ShopScene", &F::ShopScene)
        .Handler("EffectsSceneButton", &F::EffectsSceneButton)
        .Handler("PlayerScene", &F::PlayerScene);
}

} // namespace tw
