#include "game/navigation/EffectsSelection.h"

#include "game/ads/ADManager.h"
#include "game/navigation/ButtonsController.h"
#include "game/state/Numbers.h"
#include "game/state/PrefKeys.h"
#include "game/state/SceneRefs.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {
namespace {

using E = ButtonsControllerForEffectsSelection;

constexpr const char* kScene = "EffectSelectionScene";
// Until the player first chooses, this scene marks "effect2" as selected (the play scene
// falls back to "effect1"), and a missing pending name counts as "effect2" too.
constexpr const char* kDefaultEffect = "effect2";

// The two effects owned from the start.
constexpr const char* kFreeEffects[] = {"effect1", "effect2"};

// The effects that are bought, in catalogue order. The prices follow no rule.
struct Effect {
    const char* name;
    int price;
    const char* ownedKey;
    const char* priceLabel;
    Text* E::*label;
};

constexpr Effect kEffects[] = {
    {"effect3", 2000, "effect3-owned-prefs", "2000 Coins", &E::effect3},
    {"effect4", 3000, "effect4-owned-prefs", "3000 Coins", &E::effect4},
    {"effect5", 4000, "effect5-owned-prefs", "4000 Coins", &E::effect5},
    {"effect6", 4000, "effect6-owned-prefs", "4000 Coins", &E::effect6},
    {"effect7", 4000, "effect7-owned-prefs", "4000 Coins", &E::effect7},
    {"effect8", 5000, "effect8-owned-prefs", "5000 Coins", &E::effect8},
    {"effect9", 6000, "effect9-owned-prefs", "6000 Coins", &E::effect9},
};

const Effect* FindEffect(const std::string& name) {
    for (const Effect& e : kEffects)
        if (name == e.name) return &e;
    return nullptr;
}

bool IsFree(const std::string& name) {
    for (const char* f : kFreeEffects)
        if (name == f) return true;
    return false;
}

} // namespace

std::optional<int> EffectPrice(const std::string& name) {
    const Effect* e = FindEffect(name);
    return e ? std::optional<int>(e->price) : std::nullopt;
}

void ButtonsControllerForEffectsSelection::Awake() {
    // The banner is asked for once here and stays for the whole visit.
    ADManager::instance->DisplayBannerAd();
    musicSource = GetComponent<AudioSource>();

    Preferences& prefs = engine().prefs();
    points = prefs.GetInt(prefs::kPoints, 0);
    Show(pointsValue, std::to_string(points));

    Show(effect1, "");
    Show(effect2, "");
    for (const Effect& e : kEffects)
        Show(this->*e.label, prefs.GetString(e.ownedKey, "no") == "yes" ? "" : e.priceLabel);

    SelectedEffect(prefs.GetString(prefs::kEffect, kDefaultEffect));
}

void ButtonsControllerForEffectsSelection::Update() { QuitOnEscape(engine()); }

void ButtonsControllerForEffectsSelection::SelectedEffect(std::string effect) {
    if (effect == "effect1") {
        Show(effect1, "Selected");
    } else if (effect == "effect2") {
        Show(effect2, "Selected");
    } else if (const Effect* e = FindEffect(effect)) {
        Show(this->*e->label, "Selected");
    }
}

void ButtonsControllerForEffectsSelection::SelectEffect(std::string effect) {
    PlayAudio();
    Preferences& prefs = engine().prefs();
    if (IsFree(effect)) {
        prefs.SetString(prefs::kEffect, effect);
        engine().LoadScene(kScene);
        return;
    }
    const Effect* e = FindEffect(effect);
    if (!e) return;
    if (prefs.GetString(e->ownedKey, "no") != "no") {
        prefs.SetString(prefs::kEffect, effect);
        engine().LoadScene(kScene);
        return;
    }
    // The banner is already up from the set-up; nothing to ask for here.
    const int balance = prefs.GetInt(prefs::kPoints, 0);
    if (balance < e->price) {
        SetShown(notEnoughPointsPopup, true);
        return;
    }
    SetShown(buyPlayerPopUp, true);
    prefs.SetString(prefs::kBuyPlayer, effect);
}

void ButtonsControllerForEffectsSelection::BuyEffect() {
    PlayAudio();
    Preferences& prefs = engine().prefs();
    const std::string pending = prefs.GetString(prefs::kBuyPlayer, kDefaultEffect);
    const int balance = prefs.GetInt(prefs::kPoints, 0);
    // "effect1", "effect2" and a spinner left by the spinner catalogue are not ours to buy.
    const Effect* e = FindEffect(pending);
    if (!e) return;
    // The popup only opens after the balance was tested; it is not tested again.
    prefs.SetInt(prefs::kPoints, SaturatingAdd(balance, -e->price));
    prefs.SetString(e->ownedKey, "yes");
    HideBuyPlayerPopUp(pending);
}

void ButtonsControllerForEffectsSelection::HideBuyPlayerPopUp(std::string player) {
    SetShown(buyPlayerPopUp, false);
    engine().prefs().SetString(prefs::kEffect, player);
    engine().LoadScene(kScene);
}

void ButtonsControllerForEffectsSelection::CloseBuyPlayerPopUp() {
    PlayAudio();
    SetShown(buyPlayerPopUp, false);
}

void ButtonsControllerForEffectsSelection::CloseNotEnoughPointsPopup() {
    PlayAudio();
    SetShown(notEnoughPointsPopup, false);
}

void ButtonsControllerForEffectsSelection::WatchVideo() {
    PlayAudio();
    SetShown(watchVideoPopup, true);
}

// The watch-video popup's action does nothing in the catalogue; videos pay out only
// in the play scene.
void ButtonsControllerForEffectsSelection::Video() {}

void ButtonsControllerForEffectsSelection::CloseWatchVideoPopup() {
    PlayAudio();
    SetShown(watchVideoPopup, false);
}

void ButtonsControllerForEffectsSelection::CloseNoVideoPopup() {
    PlayAudio();
    SetShown(noVideoPopup, false);
}

void ButtonsControllerForEffectsSelection::HomeScene() { ClickToScene("HomeScene"); }
void ButtonsControllerForEffectsSelection::ShopScene() { ClickToScene("ShopScene"); }
void ButtonsControllerForEffectsSelection::FidgetSceneButton() { ClickToScene("FidgetSelectionScene"); }
void ButtonsControllerForEffectsSelection::PlayerScene() { ClickToScene("PlayerScene"); }

void ButtonsControllerForEffectsSelection::Register(ComponentRegistry& r) {
    r.Add<E>("ButtonsControllerForEffectsSelection")
        .Field("notEnoughPointsPopup", &E::notEnoughPointsPopup)
        .Field("buyPlayerPopUp", &E::buyPlayerPopUp)
        .Field("noVideoPopup", &E::noVideoPopup)
        .Field("watchVideoPopup", &E::watchVideoPopup)
        .Readable("points", &E::points)
        .Field("pointsValue", &E::pointsValue)
        .Field("effect1", &E::effect1)
        .Field("effect2", &E::effect2)
        .Field("effect3", &E::effect3)
        .Field("effect4", &E::effect4)
        .Field("effect5", &E::effect5)
        .Field("effect6", &E::effect6)
        .Field("effect7", &E::effect7)
        .Field("effect8", &E::effect8)
        .Field("effect9", &E::effect9)
        .Field("buttonClickClip", &E::buttonClickClip)
        .Readable("musicSource", &E::musicSource)
        .Handler("SelectEffect", &E::SelectEffect)
        .Handler("BuyEffect", &E::BuyEffect)
        .Handler("CloseBuyPlayerPopUp", &E::CloseBuyPlayerPopUp)
        .Handler("CloseNotEnoughPointsPopup", &E::CloseNotEnoughPointsPopup)
        .Handler("WatchVideo", &E::WatchVideo)
        .Handler("Video", &E::Video)
        .Handler("CloseWatchVideoPopup", &E::CloseWatchVideoPopup)
        .Handler("CloseNoVideoPopup", &E::CloseNoVideoPopup)
        .Handler("HomeScene", &E::HomeScene)
        .Handler("ShopScene", &E::ShopScene)
        .Handler("FidgetSceneButton", &E::FidgetSceneButton)
        .Handler("PlayerScene", &E::PlayerScene);
}

} // namespace tw
