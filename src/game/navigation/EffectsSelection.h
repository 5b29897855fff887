#pragma once
// The effect catalogue ("EffectSelectionScene"): buy particle effects with points and
// choose the one the play scene shows. Built like the spinner catalogue: every state lives
// in the preferences and every change reloads the scene. Unlike it, the banner is shown
// as the scene opens and stays for the whole visit.
#include <optional>
#include <string>

#include "game/state/ClickSound.h"
#include "platform/Object.h"
#include "platform/UI.h"

namespace tw {

class ComponentRegistry;

class ButtonsControllerForEffectsSelection : public ClickController {
public:
    GameObject* notEnoughPointsPopup = nullptr;
    GameObject* buyPlayerPopUp = nullptr;
    GameObject* noVideoPopup = nullptr;
    GameObject* watchVideoPopup = nullptr;

private:
    int points = 0;  // the balance as the scene opened, for the balance label only

public:
    Text* pointsValue = nullptr;
    Text* effect1 = nullptr;
    Text* effect2 = nullptr;
    Text* effect3 = nullptr;
    Text* effect4 = nullptr;
    Text* effect5 = nullptr;
    Text* effect6 = nullptr;
    Text* effect7 = nullptr;
    Text* effect8 = nullptr;
    Text* effect9 = nullptr;

    void Awake() override;
    void Update() override;

    void SelectEffect(std::string effect);
    void BuyEffect();
    void CloseBuyPlayerPopUp();
    void CloseNotEnoughPointsPopup();
    void WatchVideo();
    void Video();
    void CloseWatchVideoPopup();
    void CloseNoVideoPopup();
    void HomeScene();
    void ShopScene();
    void FidgetSceneButton();
    void PlayerScene();

    static void Register(ComponentRegistry& r);

private:
    void SelectedEffect(std::string effect);
    void HideBuyPlayerPopUp(std::string player);
};

// The price of an effect that is bought ("effect3" to "effect9"); nothing for the two
// free effects and for any other name.
std::optional<int> EffectPrice(const std::string& name);

} // namespace tw
