/*
 * Turns button presses into scene loads. Register binds each handler to a text name, and each
 * handler passes one fixed scene name to the engine or, in the shop, to the click helper. The
 * Escape rule stands apart as a free function so that the catalogues' Update can call it too.
 */
#include "game/navigation/ButtonsController.h"

#include "game/ads/ADManager.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

void QuitOnEscape(Engine& engine) {
    if (engine.input().GetKeyDown(Key::Escape)) engine.app().Quit();
}

void ButtonsController::Update() { QuitOnEscape(engine()); }

// No click is played and no state is kept, so these can be called in any order.
void ButtonsController::ShopScene() { engine().LoadScene("ShopScene"); }
void ButtonsController::PlayerScene() { engine().LoadScene("PlayerScene"); }
void ButtonsController::PlayerSceneTime() { engine().LoadScene("PlayerScene"); }
void ButtonsController::HomeScene() { engine().LoadScene("HomeScene"); }
void ButtonsController::FidgetSelectionScene() { engine().LoadScene("FidgetSelectionScene"); }
void ButtonsController::EffectSelectionScene() { engine().LoadScene("EffectSelectionScene"); }

void ButtonsController::Register(ComponentRegistry& r) {
    using B = ButtonsController;
    // PlayerSceneTime stays registered beside PlayerScene: a button bound to that name would lose
    // its handler without it.
    r.Add<B>("ButtonsController")
        .Handler("ShopScene", &B::ShopScene)
        .Handler("PlayerScene", &B::PlayerScene)
        .Handler("PlayerSceneTime", &B::PlayerSceneTime)
        .Handler("HomeScene", &B::HomeScene)
        .Handler("FidgetSelectionScene", &B::FidgetSelectionScene)
        .Handler("EffectSelectionScene", &B::EffectSelectionScene);
}

// The ad manager is dereferenced without a test, so it must exist before this scene opens.
void ShopSceneController::Awake() {
    musicSource = GetComponent<AudioSource>();
    // The shop relies on the launch scene's ad manager, as every scene does.
    ADManager::instance->DisplayBannerAd();
}

void ShopSceneController::FidgetSelectionScene() { ClickToScene("FidgetSelectionScene"); }
void ShopSceneController::EffectSelectionScene() { ClickToScene("EffectSelectionScene"); }

void ShopSceneController::Register(ComponentRegistry& r) {
    using S = ShopSceneController;
    // The source is Readable rather than a Field because Awake fills it from the object's own
    // component.
    r.Add<S>("ShopSceneController")
        .Field("buttonClickClip", &S::buttonClickClip)
        .Readable("musicSource", &S::musicSource)
        .Handler("FidgetSelectionScene", &S::FidgetSelectionScene)
        .Handler("EffectSelectionScene", &S::EffectSelectionScene);
}

}  // namespace tw
