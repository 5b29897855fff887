/*
 * Runs one game from scene creation to the saved result, driven by two counters: globalTime, the
 * clock, and localTime, the strength of the spin. Touches reach Boost, which raises localTime; a
 * one-second tick lowers both counters, derives the speed and the visible effects from localTime,
 * and publishes the speed through the preferences. Awake has to settle the view first, since the
 * spinner and effect templates are chosen by it. When both counters are at zero the tick banks the
 * spins and opens the popup, after which Update serves the multiplier offer instead of touches.
 */
#include "game/play/MainFidgetSpinner.h"

#include "game/state/Numbers.h"
#include "game/state/PrefKeys.h"
#include "game/state/SceneRefs.h"
#include "game/state/Spinners.h"
#include "platform/Camera.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

namespace {

// The three templates that each effect loads, before the view suffix.
struct EffectRow {
    const char* effect;
    const char* glitterStars;
    const char* expandingCircles;
    const char* rotateCircles;
};
constexpr EffectRow kEffects[] = {
    {"effect1", "Effects/Sparks/SpericalElectricity", "Effects/Effect1/ExpandCirclePS1",
     "Effects/Effect1/RotateCirclePS1"},
    {"effect2", "Effects/Sparks/GitterStarsPS1", "Effects/Effect2/ExpandHexPS1", "Effects/Effect1/RotateCirclePS1"},
    {"effect3", "Effects/Effect3/GitterStarsPS1", "Effects/Effect3/Wind_pulse", "Effects/Effect3/Healing"},
    {"effect4", "Effects/Effect0/EmptyPS0", "Effects/Effect4/ImploadingCircle", "Effects/Effect1/RotateCirclePS1"},
    {"effect5", "Effects/Effect0/EmptyPS0", "Effects/Effect5/MagicCircleSparks", "Effects/Effect5/MagicCircle"},
    {"effect6", "Effects/Effect6/SparksParticles", "Effects/Effect6/Effect10", "Effects/Effect1/RotateCirclePS1"},
    {"effect7", "Effects/Sparks/GitterStarsPS1", "Effects/Effect7/EffectPS", "Effects/Effect7/VerticleSymbola"},
    {"effect8", "Effects/Effect0/EmptyPS0", "Effects/Effect8/ImploadingCircle2", "Effects/Effect1/RotateCirclePS1"},
    {"effect9", "Effects/Effect0/EmptyPS0", "Effects/Effect9/ExploadingCircle", "Effects/Effect1/RotateCirclePS1"},
};

// The angled view: where the camera goes, and the turn it then makes in its own space.
constexpr Vec3 kAngledCameraPosition{4.7f, 7.6f, -2.45f};
constexpr Vec3 kAngledCameraTurn{24.8f, -17.4f, 9.12f};

}  // namespace

// Sets isAngleChange, which picks the template suffix for the spinner and the effects, so it has
// to run before either is created. Any stored value other than "no" gives the angled view.
void MainFidgetSpinner::ChooseEffectAndView() {
    Preferences& prefs = engine().prefs();
    effect = prefs.GetString(prefs::kEffect, "effect1");
    if (prefs.GetString(prefs::kIsAngleChange, "no") == "no") {
        isAngleChange = false;
        return;
    }
    // Without a main camera the move is skipped, but the angled templates are still used.
    if (Camera* cam = engine().mainCamera()) {
        cam->transform().SetPosition(kAngledCameraPosition);
        cam->transform().Rotate(kAngledCameraTurn, Space::Self);
    }
    isAngleChange = true;
}

// Finds the row for the stored effect and loads its three templates. In the angled view "effect2"
// gives "Effects/Sparks/GitterStarsPS1_3D" for the first slot; in the normal view the same path
// has no suffix.
void MainFidgetSpinner::SetEffects() {
    const std::string suffix = isAngleChange ? "_3D" : "";
    for (const EffectRow& row : kEffects) {
        if (effect != row.effect) continue;
        // A slot whose template cannot be loaded stays empty (the loader leaves
        // nothing of it behind), is logged, and the other slots and the rest of
        // the creation go on: a broken effect costs its look, never the game.
        auto create = [&](const std::string& path, GameObject*& slot) {
            try {
                slot = &engine().Instantiate(path);
            } catch (const ContentError& e) {
                slot = nullptr;
                engine().LogError("the effect '" + effect + "' cannot show '" + path + "' (" + e.what() + ")");
            }
        };
        create(row.glitterStars + suffix, glitterStartsPS);
        create(row.expandingCircles + suffix, expandingCirclesPS);
        create(row.rotateCircles + suffix, rotateCirclesPS);
        return;
    }
    // A name outside the table gives no effect objects; showing and hiding then have nothing to do.
}

// The objects start hidden; the tick shows them once localTime is 16 or more.
void MainFidgetSpinner::CreateEffectObjects() {
    SetEffects();
    SetShown(glitterStartsPS, false);
    SetShown(expandingCirclesPS, false);
    SetShown(rotateCirclesPS, false);
}

// Works from localTime after the tick has lowered it. A boost to 20 is seen as 19 on the next tick
// and shows all three; without more touches the stars go at 12, the expanding circles at 10 and
// the rotating circles at 6. Between those values nothing changes, so a boost that only reaches 15
// brings nothing back.
void MainFidgetSpinner::ShowEffectsForSpin() {
    // At the top spin all three show; as the spin decays they go one by one.
    if (localTime == 5 || localTime == 6) SetShown(rotateCirclesPS, false);
    if (localTime == 9 || localTime == 10) SetShown(expandingCirclesPS, false);
    if (localTime == 11 || localTime == 12) SetShown(glitterStartsPS, false);
    if (localTime >= 16 && localTime <= 20) {
        SetShown(glitterStartsPS, true);
        SetShown(expandingCirclesPS, true);
        SetShown(rotateCirclesPS, true);
    }
}

void MainFidgetSpinner::ChangeAngle() {
    PlayAudio();
    Preferences& prefs = engine().prefs();
    // A missing key counts as "no", so the first press stores "yes". The scene is then loaded
    // again because the view is read only in Awake.
    prefs.SetString(prefs::kIsAngleChange, prefs.GetString(prefs::kIsAngleChange, "no") == "yes" ? "no" : "yes");
    engine().LoadScene("PlayerScene");
}

void MainFidgetSpinner::Awake() {
    Preferences& prefs = engine().prefs();
    AdsBeforeAudioSource();
    musicSource = GetComponent<AudioSource>();
    AdsAfterAudioSource();
    // The preference outlives the scene, so a speed left by an earlier game would otherwise reach
    // the new spinner at its first poll.
    prefs.SetInt(prefs::kRotationSpeed, 0);
    points = prefs.GetInt(prefs::kPoints, 0);
    Show(TotalPoints, std::to_string(points));
    Show(TimeLeftSesondsValue, std::to_string(globalTime) + ".");
    Show(TimeLeftMilliSesondsValue, "0");
    Show(SpinsValue, "0");
    totalSpins = prefs.GetFloat(prefs::kTotalSpins, 0.0f);
    Show(TotalSpinsValue, FormatFloat(totalSpins));
    ChooseEffectAndView();

    // The selected spinner; its name is also its template's path.
    const std::string suffix = isAngleChange ? "_3D" : "";
    const std::string selected = prefs.GetString(prefs::kPlayer, kFirstSpinner);
    // A stored name that is no spinner (a damaged or edited store) must not leave
    // the scene without one: play with the first spinner instead.
    std::string problem;
    // The name is checked before it is used as a template path. An empty problem afterwards means
    // that the selected spinner was created.
    if (!IsSpinnerName(selected)) {
        problem = "it is not one of the spinners fidget1 to fidget12";
    } else {
        try {
            engine().Instantiate(selected + suffix);
        } catch (const ContentError& e) {
            problem = e.what();
        }
    }
    if (!problem.empty()) {
        engine().LogError("the selected spinner '" + selected + "' cannot be shown (" + problem + "); playing with " +
                          kFirstSpinner);
        // The fallback keeps the suffix of the current view. If it fails too, the error is logged
        // and the scene opens without a spinner.
        try {
            engine().Instantiate(kFirstSpinner + suffix);
        } catch (const ContentError& e) {
            engine().LogError(std::string("no spinner can be shown: ") + e.what());
        }
    }

    CreateEffectObjects();
    isVibrate = prefs.GetString(prefs::kVibrate, "yes") == "yes";
    AdsAtCreationEnd();
}

// The tick runs from the start of the scene, not from the first touch, so the first counted second
// can be shorter than a full one.
void MainFidgetSpinner::Start() { InvokeRepeating("DecreaseTime", 1.0f, 1.0f); }

void MainFidgetSpinner::Update() {
    if (!isGameover) {
        MultiplierFrame();
        return;
    }
    // Once the clock is at 0 touches no longer boost, which lets the spin run down and the game
    // end.
    if (engine().input().GetPointerDown() && globalTime >= 1) Boost();
}

void MainFidgetSpinner::Test123() {
    if (globalTime >= 1) Boost();
}

// Lifts the spin to the next of four levels, whatever is left of the current one: from rest, four
// quick touches give localTime 5, 10, 15 and 20, and a touch at 7 gives 15.
void MainFidgetSpinner::Boost() {
    // The tick leaves 21 alone and counts down from 20, so this assignment releases the clock.
    if (globalTime == 21) globalTime = 20;  // the first touch starts the game
    if (localTime == 0) {
        localTime = 5;
        rotationSpeed = 5;
    } else if (localTime <= 5) {
        localTime = 10;
        rotationSpeed = 10;
    } else if (localTime <= 10) {
        localTime = 15;
        rotationSpeed = 20;
    } else if (localTime <= 15) {
        localTime = 20;
        rotationSpeed = 40;
    }
    // From 16 on the spin is at its top: nothing changes, and the speed is written again.
    PublishSpeed();
}

void MainFidgetSpinner::PublishSpeed() { engine().prefs().SetInt(prefs::kRotationSpeed, rotationSpeed); }

// Lowers localTime first, so that the end check, the speed and the effects below all see the new
// value. PublishSpeed comes last to send the speed this tick settled on.
void MainFidgetSpinner::DecreaseTime() {
    if (localTime >= 1) --localTime;
    // Tested before the countdown below, so it holds for one tick in a game: the first tick after
    // the opening touch goes from 20 to 19, and the second finds 19 here.
    if (globalTime == 19) {
        SetShown(HomeButton, true);
        SetShown(ChangeAngleButton, false);
        SetShown(ShareImageButton, false);
        SetShown(UpgradeFidgetButton, false);
        AdsAtSecondTick();
    }
    if (globalTime >= 1 && globalTime <= 20) {
        --globalTime;
        Show(TimeLeftSesondsValue, std::to_string(globalTime) + ".");
    } else if (globalTime == 0 && localTime == 0 && isGameover) {
        // The game ends only when the spin has died as well: a boost to 20 with one second on the
        // clock still takes twenty ticks. Clearing isGameover keeps this branch from running again
        // and turns Update over to the multiplier.
        rotationSpeed = 0;
        isGameover = false;
        ShowGameOverPopUp();
    }
    // The spin decays in steps: 40, 20, 15, 11, 8, 6, then 4, 3, 2, 1.
    if (localTime >= 1 && localTime <= 4) {
        // No branch covers localTime 0, so while the clock is still running a spent spin keeps the
        // speed 1 from the tick before.
        rotationSpeed = localTime;
    } else if (localTime <= 6 && localTime >= 5) {
        rotationSpeed = 6;
    } else if (localTime >= 7 && localTime <= 8) {
        rotationSpeed = 8;
    } else if (localTime >= 9 && localTime <= 10) {
        rotationSpeed = 11;
    } else if (localTime >= 11 && localTime <= 12) {
        rotationSpeed = 15;
    } else if (localTime >= 13 && localTime <= 15) {
        if (isVibrate) rotationSpeed = 20;
    } else if (localTime >= 16) {
        if (isVibrate) rotationSpeed = 40;
    }
    ShowEffectsForSpin();
    PublishSpeed();
}

void MainFidgetSpinner::OnTriggerEnter(Collider& other) {
    if (!other.gameObject().CompareTag("Fidget")) return;
    // The running counts stay in memory until ShowGameOverPopUp writes them to the preferences.
    spins = SaturatingAdd(spins, 2);
    Show(SpinsValue, std::to_string(spins));
    totalSpins += 2;
    Show(TotalSpinsValue, FormatFloat(totalSpins));
}

// Banks the result and fills the popup before showing it. Each call adds the spins to the points,
// so it must run once per game; the tick ensures that through isGameover.
void MainFidgetSpinner::ShowGameOverPopUp() {
    Preferences& prefs = engine().prefs();
    points = SaturatingAdd(points, spins);
    // The spins have to be saved before the multiplier is offered, because MultiplierFrame takes
    // them off the stored balance again before adding the award. With 100 points, 30 spins and a
    // multiplier of 4, 130 is stored here and 130 - 30 + 120 = 220 after the video.
    prefs.SetInt(prefs::kPoints, points);
    prefs.SetFloat(prefs::kTotalSpins, totalSpins);
    Show(SpinsValuePopUp, std::to_string(spins));
    Show(TotalSpinsValuePopUp, FormatFloat(totalSpins));
    // One spin earns one point, so the same number appears twice; a watched video later replaces
    // this one with the multiplied award.
    Show(PoinsValuePopUp, std::to_string(spins));
    Show(TotalPointsValuePopUp, std::to_string(points));
    int restarts = prefs.GetInt(prefs::kTotalRestarts, 0);
    // The count goes from 0 to 5 and then back to 0, a cycle of six games.
    prefs.SetInt(prefs::kTotalRestarts, restarts == 5 ? 0 : SaturatingAdd(restarts, 1));
    // Sets the multiplier that makes MultiplierFrame start looking for a video's outcome.
    OfferMultiplier();
    SetShown(HomeButton, false);
    SetShown(ChangeAngleButton, true);
    SetShown(ShareImageButton, true);
    SetShown(UpgradeFidgetButton, true);
    ShowGameOverAd();
    SetShown(gameOverPopUp, true);
}

void MainFidgetSpinner::SpinAgain() {
    PlayAudio();
    SetShown(gameOverPopUp, false);
    engine().prefs().SetInt(prefs::kRotationSpeed, 0);
    engine().LoadScene("PlayerScene");
}

void MainFidgetSpinner::HomeScene() { ClickToScene("HomeScene"); }
void MainFidgetSpinner::ShopScene() { ClickToScene("ShopScene"); }

void MainFidgetSpinner::Register(ComponentRegistry& r) {
    using M = MainFidgetSpinner;
    // The method name "DecreaseTime" must stay the same as the string that Start passes to
    // InvokeRepeating.
    r.Add<M>("MainFidgetSpinner")
        .Field("TimeLeftSesondsValue", &M::TimeLeftSesondsValue)
        .Field("TimeLeftMilliSesondsValue", &M::TimeLeftMilliSesondsValue)
        .Field("TotalPoints", &M::TotalPoints)
        .Field("SpinsValue", &M::SpinsValue)
        .Field("TotalSpinsValue", &M::TotalSpinsValue)
        .Field("noVideoPopup", &M::noVideoPopup)
        .Field("watchVideoPopup", &M::watchVideoPopup)
        .Field("HomeButton", &M::HomeButton)
        .Field("ChangeAngleButton", &M::ChangeAngleButton)
        .Field("ShareImageButton", &M::ShareImageButton)
        .Field("UpgradeFidgetButton", &M::UpgradeFidgetButton)
        .Field("gameOverPopUp", &M::gameOverPopUp)
        .Field("SpinsValuePopUp", &M::SpinsValuePopUp)
        .Field("TotalSpinsValuePopUp", &M::TotalSpinsValuePopUp)
        .Field("PoinsValuePopUp", &M::PoinsValuePopUp)
        .Field("TotalPointsValuePopUp", &M::TotalPointsValuePopUp)
        .Field("CoinsMultipliedText", &M::CoinsMultipliedText)
        .Field("buttonClickClip", &M::buttonClickClip)
        .Field("adsManagerErrorPopUp", &M::adsManagerErrorPopUp)
        .Field("networkNotAvailablePopUp", &M::networkNotAvailablePopUp)
        .Field("watchAndMultiplyCoinsUIButton", &M::watchAndMultiplyCoinsUIButton)
        .Field("randomNumberText", &M::randomNumberText)
        .Handler("ShowGameOverPopUp", &M::ShowGameOverPopUp)
        .Handler("SpinAgain", &M::SpinAgain)
        .Handler("HomeScene", &M::HomeScene)
        .Handler("ShopScene", &M::ShopScene)
        .Handler("Test123", &M::Test123)
        .Handler("ChangeAngle", &M::ChangeAngle)
        .Handler("WatchAndMultiplyCoinsButton", &M::WatchAndMultiplyCoinsButton)
        .Handler("CloseNetworkNotAvailablePopUp", &M::CloseNetworkNotAvailablePopUp)
        .Handler("CloseAdsManagerErrorPopUp", &M::CloseAdsManagerErrorPopUp)
        .Readable("musicSource", &M::musicSource)
        .Readable("globalTime", &M::globalTime)
        .Readable("localTime", &M::localTime)
        .Readable("points", &M::points)
        .Readable("rotationSpeed", &M::rotationSpeed)
        .Readable("spins", &M::spins)
        .Readable("totalSpins", &M::totalSpins)
        .Readable("isAngleChange", &M::isAngleChange)
        .Readable("effect", &M::effect)
        .Readable("glitterStartsPS", &M::glitterStartsPS)
        .Readable("expandingCirclesPS", &M::expandingCirclesPS)
        .Readable("rotateCirclesPS", &M::rotateCirclesPS)
        .Readable("isVibrate", &M::isVibrate)
        .Readable("isGameover", &M::isGameover)
        .Method("DecreaseTime", &M::DecreaseTime);
}

}  // namespace tw
