#pragma once
// Navigation with no state: each handler loads one scene, with no click. Every frame a
// press of Escape (Android's back button) quits the game at once.
#include "game/state/ClickSound.h"
#include "platform/Object.h"

namespace tw {

class ComponentRegistry;

class ButtonsController : public Component {
public:
    void Update() override;

    void ShopScene();
    void PlayerScene();
    void PlayerSceneTime();  // the same as PlayerScene
    void HomeScene();
    void FidgetSelectionScene();
    void EffectSelectionScene();

    static void Register(ComponentRegistry& r);
};

// The shop's controller: shows the banner as the scene opens, and leads to the two
// catalogues with a click.
class ShopSceneController : public ClickController {
public:
    void Awake() override;
    void FidgetSelectionScene();
    void EffectSelectionScene();

    static void Register(ComponentRegistry& r);
};

// Escape went down this frame: quit at once, nothing saved or asked first. The
// catalogues run the same rule.
void QuitOnEscape(Engine& engine);

}  // namespace tw
