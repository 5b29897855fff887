/*
 * Supplies the shared catalogue code with the spinners' table and labels. Buttons send a spinner's
 * name to the handlers, which pass it on to the base class; the base class calls back through
 * Label to reach the text of a row. Rows and labels are matched by index alone, so a new spinner
 * needs a row, a field and a label pointer at the same position.
 */
#include "game/navigation/FidgetSelection.h"

#include <iterator>

#include "game/state/PrefKeys.h"
#include "platform/Registry.h"

namespace tw {
namespace {

using F = ButtonsControllerForFidgetSelection;

// In catalogue order. "fidget1" is owned from the start and costs nothing; the price in
// a label is the amount tested and the amount charged.
constexpr CatalogueItem kSpinners[] = {
    {"fidget1", 0, nullptr, ""},
    {"fidget2", 2000, "fidget2-owned-prefs", "2000 Coins"},
    {"fidget3", 2200, "fidget3-owned-prefs", "2200 Coins"},
    {"fidget4", 2400, "fidget4-owned-prefs", "2400 Coins"},
    {"fidget5", 2600, "fidget5-owned-prefs", "2600 Coins"},
    {"fidget6", 2800, "fidget6-owned-prefs", "2800 Coins"},
    {"fidget7", 3000, "fidget7-owned-prefs", "3000 Coins"},
    {"fidget8", 3200, "fidget8-owned-prefs", "3200 Coins"},
    {"fidget9", 3400, "fidget9-owned-prefs", "3400 Coins"},
    {"fidget10", 3600, "fidget10-owned-prefs", "3600 Coins"},
    {"fidget11", 3800, "fidget11-owned-prefs", "3800 Coins"},
    {"fidget12", 4000, "fidget12-owned-prefs", "4000 Coins"},
};

// The label of each spinner above, in the same order.
constexpr Text* F::*kLabels[] = {&F::fidget1, &F::fidget2, &F::fidget3, &F::fidget4,  &F::fidget5,  &F::fidget6,
                                 &F::fidget7, &F::fidget8, &F::fidget9, &F::fidget10, &F::fidget11, &F::fidget12};
// Checks the count, not the order: two swapped labels would still compile and show each other's
// price.
static_assert(std::size(kLabels) == std::size(kSpinners));

// The default must remain a free row, because Buy falls back to it when nothing is pending.
constexpr Catalogue kCatalogue{"FidgetSelectionScene", prefs::kPlayer, "fidget1", kSpinners,
                               Catalogue::Banner::WithPopups};

}  // namespace

// "fidget3" gives 2200, "fidget1" nothing.
std::optional<int> SpinnerPrice(const std::string& name) { return CataloguePrice(kCatalogue, name); }

// The base keeps a pointer to the catalogue, so it has to be a constant that outlives the
// component.
ButtonsControllerForFidgetSelection::ButtonsControllerForFidgetSelection() : CatalogueCore(kCatalogue) {}

// The index is not checked here; callers take it from the item table, whose length equals that of
// the labels. Index 2 is the label of "fidget3".
Text* ButtonsControllerForFidgetSelection::Label(std::size_t index) const { return this->*kLabels[index]; }

// A name missing from the table plays the click and changes nothing.
void ButtonsControllerForFidgetSelection::SelectPlayer(std::string player) { Select(player); }
void ButtonsControllerForFidgetSelection::BuyPlayer() { Buy(); }
void ButtonsControllerForFidgetSelection::EffectsSceneButton() { ClickToScene("EffectSelectionScene"); }

void ButtonsControllerForFidgetSelection::Register(ComponentRegistry& r) {
    auto b = r.Add<F>("ButtonsControllerForFidgetSelection");
    RegisterShared(b);
    // The item's name doubles as the field's registered name, so renaming a row also changes the
    // name its label is bound by.
    for (std::size_t i = 0; i < std::size(kSpinners); ++i) b.Field(kSpinners[i].name, kLabels[i]);
    b.Handler("SelectPlayer", &F::SelectPlayer)
        .Handler("BuyPlayer", &F::BuyPlayer)
        .Handler("EffectsSceneButton", &F::EffectsSceneButton);
}

}  // namespace tw
