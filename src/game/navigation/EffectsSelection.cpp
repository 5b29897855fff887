#include "game/navigation/EffectsSelection.h"

#include <iterator>

#include "game/state/PrefKeys.h"
#include "platform/Registry.h"

namespace tw {
namespace {

using E = ButtonsControllerForEffectsSelection;

// In catalogue order. The first two are owned from the start; the prices of the others
// follow no rule.
constexpr CatalogueItem kEffects[] = {
    {"effect1", 0, nullptr, ""},
    {"effect2", 0, nullptr, ""},
    {"effect3", 2000, "effect3-owned-prefs", "2000 Coins"},
    {"effect4", 3000, "effect4-owned-prefs", "3000 Coins"},
    {"effect5", 4000, "effect5-owned-prefs", "4000 Coins"},
    {"effect6", 4000, "effect6-owned-prefs", "4000 Coins"},
    {"effect7", 4000, "effect7-owned-prefs", "4000 Coins"},
    {"effect8", 5000, "effect8-owned-prefs", "5000 Coins"},
    {"effect9", 6000, "effect9-owned-prefs", "6000 Coins"},
};

// The label of each effect above, in the same order.
constexpr Text* E::*kLabels[] = {&E::effect1, &E::effect2, &E::effect3, &E::effect4, &E::effect5,
                                 &E::effect6, &E::effect7, &E::effect8, &E::effect9};
static_assert(std::size(kLabels) == std::size(kEffects));

// Until the player first chooses, this scene marks "effect2" as selected (the play scene
// falls back to "effect1"), and a missing pending name counts as "effect2" too.
constexpr Catalogue kCatalogue{"EffectSelectionScene", prefs::kEffect, "effect2", kEffects,
                               Catalogue::Banner::WholeVisit};

}  // namespace

std::optional<int> EffectPrice(const std::string& name) { return CataloguePrice(kCatalogue, name); }

ButtonsControllerForEffectsSelection::ButtonsControllerForEffectsSelection() : CatalogueCore(kCatalogue) {}

Text* ButtonsControllerForEffectsSelection::Label(std::size_t index) const { return this->*kLabels[index]; }

void ButtonsControllerForEffectsSelection::SelectEffect(std::string effect) { Select(effect); }
void ButtonsControllerForEffectsSelection::BuyEffect() { Buy(); }
void ButtonsControllerForEffectsSelection::FidgetSceneButton() { ClickToScene("FidgetSelectionScene"); }

void ButtonsControllerForEffectsSelection::Register(ComponentRegistry& r) {
    auto b = r.Add<E>("ButtonsControllerForEffectsSelection");
    RegisterShared(b);
    for (std::size_t i = 0; i < std::size(kEffects); ++i) b.Field(kEffects[i].name, kLabels[i]);
    b.Handler("SelectEffect", &E::SelectEffect)
        .Handler("BuyEffect", &E::BuyEffect)
        .Handler("FidgetSceneButton", &E::FidgetSceneButton);
}

}  // namespace tw
