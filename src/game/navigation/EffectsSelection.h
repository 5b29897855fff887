#pragma once
// The effect catalogue ("EffectSelectionScene"): buy particle effects with points and
// choose the one the play scene shows. The catalogue's work is CatalogueCore's; this
// class names the effects, their labels and the handlers that choose and buy. Unlike
// the spinner catalogue, the banner is shown as the scene opens and stays for the whole
// visit.
#include <cstddef>
#include <optional>
#include <string>

#include "game/navigation/CatalogueCore.h"
#include "platform/UI.h"

namespace tw {

class ComponentRegistry;

class ButtonsControllerForEffectsSelection : public CatalogueCore {
public:
    // One label per effect, each field named after its effect.
    Text* effect1 = nullptr;
    Text* effect2 = nullptr;
    Text* effect3 = nullptr;
    Text* effect4 = nullptr;
    Text* effect5 = nullptr;
    Text* effect6 = nullptr;
    Text* effect7 = nullptr;
    Text* effect8 = nullptr;
    Text* effect9 = nullptr;

    ButtonsControllerForEffectsSelection();

    void SelectEffect(std::string effect);
    void BuyEffect();
    void FidgetSceneButton();

    static void Register(ComponentRegistry& r);

private:
    Text* Label(std::size_t index) const override;
};

// The price of an effect that is bought ("effect3" to "effect9"); nothing for the two
// free effects and for any other name.
std::optional<int> EffectPrice(const std::string& name);

}  // namespace tw
