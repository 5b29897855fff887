#pragma once
// The spinner catalogue ("FidgetSelectionScene"): buy spinners with points and choose the
// one the play scene uses. The catalogue's work is CatalogueCore's; this class names the
// spinners, their labels and the handlers that choose and buy. The banner shows only
// while the buy or the not-enough-points popup of a spinner not yet owned is open.
#include <cstddef>
#include <optional>
#include <string>

#include "game/navigation/CatalogueCore.h"
#include "platform/UI.h"

namespace tw {

class ComponentRegistry;

class ButtonsControllerForFidgetSelection : public CatalogueCore {
public:
    // One label per spinner, each field named after its spinner.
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

    ButtonsControllerForFidgetSelection();

    void SelectPlayer(std::string player);
    void BuyPlayer();
    void EffectsSceneButton();

    static void Register(ComponentRegistry& r);

private:
    Text* Label(std::size_t index) const override;
};

// The price of a spinner that is bought ("fidget2" to "fidget12"); nothing for the free
// spinner and for any other name.
std::optional<int> SpinnerPrice(const std::string& name);

}  // namespace tw
