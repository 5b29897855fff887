#pragma once
// What the spinner and the effect catalogues share. Nothing is kept between visits:
// ownership, the selection, the item waiting in the buy popup and the balance all live
// in the preferences, and every change reloads the scene so the labels are built again
// from them. The two catalogues differ only by their items, the preference that holds
// the choice, the default choice and when the banner shows (the Catalogue below), and
// by the names of the handlers that choose and buy.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "game/state/ClickSound.h"
#include "platform/Object.h"
#include "platform/Registry.h"
#include "platform/UI.h"

namespace tw {

// One item, in catalogue order. A free item is owned from the start: it has no price
// and no ownership key. A bought item's key holds "yes" once it is paid for.
struct CatalogueItem {
    const char* name;
    int price;               // charged as it is bought; 0 for a free item
    const char* ownedKey;    // nullptr for a free item
    const char* priceLabel;  // what the item's label shows until it is owned
};

struct Catalogue {
    const char* scene;         // reloaded after every change
    const char* selectionKey;  // the preference that holds the chosen item
    // Shown as selected until the player first chooses, and the pending item when the
    // buy popup's preference holds none.
    const char* defaultSelection;
    std::span<const CatalogueItem> items;
    enum class Banner {
        // Hidden as the scene opens, shown when an item that is not owned is chosen,
        // hidden again by the two popups' close buttons.
        WithPopups,
        // Shown as the scene opens and kept for the whole visit.
        WholeVisit,
    } banner;
};

// The price of an item that is bought; nothing for a free item and for any other name.
std::optional<int> CataloguePrice(const Catalogue& catalogue, const std::string& name);

class CatalogueCore : public ClickController {
public:
    GameObject* notEnoughPointsPopup = nullptr;
    GameObject* buyPlayerPopUp = nullptr;
    GameObject* noVideoPopup = nullptr;
    GameObject* watchVideoPopup = nullptr;
    Text* pointsValue = nullptr;

    void Awake() override;
    void Update() override;

    void CloseBuyPlayerPopUp();
    void CloseNotEnoughPointsPopup();
    void WatchVideo();
    void Video();
    void CloseWatchVideoPopup();
    void CloseNoVideoPopup();
    void HomeScene();
    void ShopScene();
    void PlayerScene();

protected:
    explicit CatalogueCore(const Catalogue& catalogue) : catalogue_(&catalogue) {}

    // The label of catalogue().items[index], one of the derived class's fields.
    virtual Text* Label(std::size_t index) const = 0;

    // An item's button: a free or owned item becomes the choice; for one that is not
    // owned, the buy popup opens if the balance covers the price, else the
    // not-enough-points popup.
    void Select(const std::string& name);
    // The buy popup's confirm button: pays for the pending item, owns and chooses it.
    void Buy();

    // The fields, readings and handlers both catalogues register under the same names.
    template <class T>
    static void RegisterShared(ComponentBuilder<T>& b);

private:
    const Catalogue* catalogue_;
    int points = 0;  // the balance as the scene opened, for the balance label only

    void ShowSelected(const std::string& name);
    void HideBuyPlayerPopUp(const std::string& name);
};

template <class T>
void CatalogueCore::RegisterShared(ComponentBuilder<T>& b) {
    using C = CatalogueCore;
    b.Field("notEnoughPointsPopup", &C::notEnoughPointsPopup)
        .Field("buyPlayerPopUp", &C::buyPlayerPopUp)
        .Field("noVideoPopup", &C::noVideoPopup)
        .Field("watchVideoPopup", &C::watchVideoPopup)
        .Readable("points", &C::points)
        .Field("pointsValue", &C::pointsValue)
        .Field("buttonClickClip", &C::buttonClickClip)
        .Readable("musicSource", &C::musicSource)
        .Handler("CloseBuyPlayerPopUp", &C::CloseBuyPlayerPopUp)
        .Handler("CloseNotEnoughPointsPopup", &C::CloseNotEnoughPointsPopup)
        .Handler("WatchVideo", &C::WatchVideo)
        .Handler("Video", &C::Video)
        .Handler("CloseWatchVideoPopup", &C::CloseWatchVideoPopup)
        .Handler("CloseNoVideoPopup", &C::CloseNoVideoPopup)
        .Handler("HomeScene", &C::HomeScene)
        .Handler("ShopScene", &C::ShopScene)
        .Handler("PlayerScene", &C::PlayerScene);
}

}  // namespace tw
