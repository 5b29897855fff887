#pragma once
// The play scene's controller: one timed game of spinning. The first touch starts
// a twenty-second clock; every touch tops the spin up by one level; a one-second
// tick counts down and lets the spin decay; each pass of the spinner's tagged
// parts through the trigger counts 2 spins; when the time is up and the spin has
// died away, the spins are banked and the game-over popup shows the figures.
//
// The controller never turns the spinner itself: it publishes the speed in the
// preference "rotationSpeed-prefs", which the spinner body polls once a second.
#include <string>

#include "game/state/ClickSound.h"
#include "platform/Physics.h"
#include "platform/UI.h"

namespace tw {

class ComponentRegistry;
class Engine;

// The multiplier a game over offers, from one or two draws of the game's random source:
// 4 or 5 with a third each, 6 with two ninths, 7 with one ninth.
int DrawMultiplier(Engine& engine);

class MainFidgetSpinner : public ClickController {
public:
    // Set by the scene.
    Text* TimeLeftSesondsValue = nullptr;
    Text* TimeLeftMilliSesondsValue = nullptr;
    Text* TotalPoints = nullptr;
    Text* SpinsValue = nullptr;
    Text* TotalSpinsValue = nullptr;
    GameObject* noVideoPopup = nullptr;
    GameObject* watchVideoPopup = nullptr;
    GameObject* HomeButton = nullptr;
    GameObject* ChangeAngleButton = nullptr;
    GameObject* ShareImageButton = nullptr;
    GameObject* UpgradeFidgetButton = nullptr;
    GameObject* gameOverPopUp = nullptr;
    Text* SpinsValuePopUp = nullptr;
    Text* TotalSpinsValuePopUp = nullptr;
    Text* PoinsValuePopUp = nullptr;
    Text* TotalPointsValuePopUp = nullptr;
    Text* CoinsMultipliedText = nullptr;
    // buttonClickClip: the click (ClickController).
    GameObject* adsManagerErrorPopUp = nullptr;
    GameObject* networkNotAvailablePopUp = nullptr;
    GameObject* watchAndMultiplyCoinsUIButton = nullptr;
    Text* randomNumberText = nullptr;

    void Awake() override;
    void Start() override;
    void Update() override;
    void OnTriggerEnter(Collider& other) override;

    // Buttons.
    void ShowGameOverPopUp();
    void SpinAgain();
    void HomeScene();
    void ShopScene();
    // The touch boost without a touch; nothing calls it.
    void Test123();
    // Switches between the normal and the angled view, and starts the scene again.
    void ChangeAngle();
    // The multiply button: checks the connection, then asks for a rewarded video.
    void WatchAndMultiplyCoinsButton();
    void CloseNetworkNotAvailablePopUp();
    void CloseAdsManagerErrorPopUp();

    static void Register(ComponentRegistry& r);

private:
    void DecreaseTime();
    void Boost();
    void PublishSpeed();

    // The selected effect and view: read as the scene is created, the effect's three
    // objects made hidden, and shown or hidden with the spin every tick.
    void ChooseEffectAndView();
    void CreateEffectObjects();
    void SetEffects();
    void ShowEffectsForSpin();

    // The play scene's ads and the point multiplier (in MainFidgetSpinnerAds.cpp).
    void AdsBeforeAudioSource();
    void AdsAfterAudioSource();
    void AdsAtCreationEnd();
    void AdsAtSecondTick();
    void OfferMultiplier() { EnableWatchVideoButton(); }
    void ShowGameOverAd();
    void MultiplierFrame();
    void EnableWatchVideoButton();
    void OnInternetChecked(bool isConnected);

    int globalTime = 21;  // seconds of game left; 21 until the first touch
    int localTime = 0;    // seconds of spin left before the spinner winds down
    int points = 0;
    int rotationSpeed = 0;
    int spins = 0;
    float totalSpins = 0;
    GameObject* fidget = nullptr;
    bool isAngleChange = false;
    std::string effect;
    GameObject* glitterStartsPS = nullptr;
    GameObject* expandingCirclesPS = nullptr;
    GameObject* rotateCirclesPS = nullptr;
    bool isVibrate = true;
    bool isGameover = true;  // true while the game has NOT ended
};

}  // namespace tw
