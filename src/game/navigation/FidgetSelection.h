#pragma once
// The spinner catalogue ("FidgetSelectionScene"): buy spinners with points and choose the
// one the play scene uses. Nothing is kept between visits: ownership, the selection, the
// spinner waiting in the buy popup and the balance all live in the preferences, and every
// change reloads the scene so the labels are built again from them.
#include <optional>
#include <string>

#include "game/state/ClickSound.h"
#include "platform/Object.h"
#include "platform/UI.h"

namespace tw {

class ComponentRegistry;

class ButtonsControllerForFidgetSelection : public ClickController {
public:
    GameObject* notEnoughPointsPopup = nullptr;
    GameObject* buyPlayerPopUp = nullptr;
    GameObject* noVideoPopup = nullptr;
    GameObject* watchVideoPopup = nullptr;

private:
    int points = 0;  // the balance as the scene opened, for the balance label only

public:
    Text* pointsValue = nullptr;
    Text* fidget1 = nullptr;
    Text* fidget2 = nullptr;
    Text* fidget3 = nullptr;
    Text* fidget4 = nullptr;
    Text* fidget5 = nullptr;
    Text* fidget6 = nullptr;
    Text* fidget7 = nullptr;
    Text* fidget8 = nullptr;
    Text* fidget9 = nullptr;
    Text* fidget10 = nullptr;
    Text* fidget11 = nullptr;
    Text* fidget12 = nullptr;

    void Awake() override;
    void Update() override;

    void SelectPlayer(std::string player);
    void BuyPlayer();
    void CloseBuyPlayerPopUp();
    void CloseNotEnoughPointsPopup();
    void WatchVideo();
    void Video();
    void CloseWatchVideoPopup();
    void CloseNoVideoPopup();
    void HomeScene();
    void ShopScene();
    void EffectsSceneButton();
    void PlayerScene();

    static void Register(ComponentRegistry& r);

private:
    void SelectedPlayer(std::string player);
    void HideBuyPlayerPopUp(std::string player);
    void ShowBannerAd();
};

// The price of a spinner that is bought ("fidget2" to "fidget12"); nothing for the free
// spinner and for any other name.
std::optional<int> SpinnerPrice(const std::string& name);

} // namespace tw
