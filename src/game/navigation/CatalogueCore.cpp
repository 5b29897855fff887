/*
 * Runs a catalogue scene from a table of items. Awake reads the preferences and writes the labels.
 * Select either stores an owned item as the choice or leaves an affordable one's name pending and
 * opens the buy popup. Buy takes that name up, charges for it, marks it owned and chooses it. Both
 * paths end by loading the same scene again, so Awake is the one place that has to turn saved
 * state into labels.
 */
#include "game/navigation/CatalogueCore.h"

#include "game/ads/ADManager.h"
#include "game/navigation/ButtonsController.h"
#include "game/state/Numbers.h"
#include "game/state/PrefKeys.h"
#include "game/state/SceneRefs.h"
#include "platform/Engine.h"

namespace tw {
namespace {

// The index of the item called `name`, free or bought; nothing for any other name.
std::optional<std::size_t> FindItem(const Catalogue& c, const std::string& name) {
    for (std::size_t i = 0; i < c.items.size(); ++i)
        if (name == c.items[i].name) return i;
    return std::nullopt;
}

bool IsFree(const CatalogueItem& item) { return item.ownedKey == nullptr; }

// The launch scene's ad manager is always there.
ADManager& Ads() { return *ADManager::instance; }

}  // namespace

// Having no price for an unknown name lets a caller try one catalogue after the other: "effect3"
// yields nothing from the spinners, then 3000... from the effects' own table.
std::optional<int> CataloguePrice(const Catalogue& catalogue, const std::string& name) {
    const std::optional<std::size_t> i = FindItem(catalogue, name);
    if (!i || IsFree(catalogue.items[*i])) return std::nullopt;
    return catalogue.items[*i].price;
}

void CatalogueCore::Awake() {
    if (catalogue_->banner == Catalogue::Banner::WholeVisit) Ads().DisplayBannerAd();
    else Ads().HideBannerAd();
    musicSource = GetComponent<AudioSource>();

    Preferences& prefs = engine().prefs();
    points = prefs.GetInt(prefs::kPoints, 0);
    Show(pointsValue, std::to_string(points));

    for (std::size_t i = 0; i < catalogue_->items.size(); ++i) {
        const CatalogueItem& item = catalogue_->items[i];
        // A key never written reads as "no", so an item shows its price until Buy stores "yes".
        const bool owned = IsFree(item) || prefs.GetString(item.ownedKey, "no") == "yes";
        Show(Label(i), owned ? "" : item.priceLabel);
    }

    // Must follow the loop, which would otherwise overwrite "Selected" with an empty text or a
    // price.
    ShowSelected(prefs.GetString(catalogue_->selectionKey, catalogue_->defaultSelection));
}

void CatalogueCore::Update() { QuitOnEscape(engine()); }

void CatalogueCore::ShowSelected(const std::string& name) {
    // A stored name that is not in this table marks no label.
    if (const std::optional<std::size_t> i = FindItem(*catalogue_, name)) Show(Label(*i), "Selected");
}

void CatalogueCore::Select(const std::string& name) {
    PlayAudio();
    Preferences& prefs = engine().prefs();
    const std::optional<std::size_t> i = FindItem(*catalogue_, name);
    if (!i) return;
    const CatalogueItem& item = catalogue_->items[*i];
    // Owned items go straight to the choice; the balance and the popups matter only past this
    // block.
    if (IsFree(item) || prefs.GetString(item.ownedKey, "no") != "no") {
        prefs.SetString(catalogue_->selectionKey, name);
        engine().LoadScene(catalogue_->scene);
        return;
    }
    // Comes before the balance test because either popup may open next, and both show the banner.
    if (catalogue_->banner == Catalogue::Banner::WithPopups) Ads().DisplayBannerAd();
    // Read afresh, since the points member is only a snapshot for the label.
    const int balance = prefs.GetInt(prefs::kPoints, 0);
    // An exact balance is enough: 2000 points open the buy popup for a 2000 item, 1999 the other
    // one.
    if (balance < item.price) {
        SetShown(notEnoughPointsPopup, true);
        return;
    }
    SetShown(buyPlayerPopUp, true);
    // Buy takes no argument, so the item's name reaches it through this preference, which both
    // catalogues share.
    prefs.SetString(prefs::kBuyPlayer, name);
}

void CatalogueCore::Buy() {
    PlayAudio();
    Preferences& prefs = engine().prefs();
    // With nothing pending this falls back to the default selection, "fidget1" or "effect2". Both
    // are free, so the test below returns before anything is charged.
    const std::string pending = prefs.GetString(prefs::kBuyPlayer, catalogue_->defaultSelection);
    const int balance = prefs.GetInt(prefs::kPoints, 0);
    // A free item and an item left pending by the other catalogue are not ours to buy.
    const std::optional<std::size_t> i = FindItem(*catalogue_, pending);
    if (!i || IsFree(catalogue_->items[*i])) return;
    const CatalogueItem& item = catalogue_->items[*i];
    // The popup only opens after the balance was tested; it is not tested again.
    prefs.SetInt(prefs::kPoints, SaturatingAdd(balance, -item.price));
    // Ownership and balance must be stored before the reload, as the new labels are built from
    // them. Buying "fidget2" with 5000 points leaves 3000.
    prefs.SetString(item.ownedKey, "yes");
    HideBuyPlayerPopUp(pending);
}

// Does more than hide the popup: it also makes the bought item the choice and reloads the scene.
void CatalogueCore::HideBuyPlayerPopUp(const std::string& name) {
    SetShown(buyPlayerPopUp, false);
    engine().prefs().SetString(catalogue_->selectionKey, name);
    engine().LoadScene(catalogue_->scene);
}

// The pending name stays in the preferences until Select overwrites it. The banner test keeps a
// whole-visit banner on screen.
void CatalogueCore::CloseBuyPlayerPopUp() {
    PlayAudio();
    SetShown(buyPlayerPopUp, false);
    if (catalogue_->banner == Catalogue::Banner::WithPopups) Ads().HideBannerAd();
}

void CatalogueCore::CloseNotEnoughPointsPopup() {
    PlayAudio();
    SetShown(notEnoughPointsPopup, false);
    if (catalogue_->banner == Catalogue::Banner::WithPopups) Ads().HideBannerAd();
}

// The video popups leave the banner alone, so their close handlers have no banner to hide.
void CatalogueCore::WatchVideo() {
    PlayAudio();
    SetShown(watchVideoPopup, true);
}

// The watch-video popup's action does nothing in the catalogues; videos pay out only
// in the play scene.
void CatalogueCore::Video() {}

void CatalogueCore::CloseWatchVideoPopup() {
    PlayAudio();
    SetShown(watchVideoPopup, false);
}

void CatalogueCore::CloseNoVideoPopup() {
    PlayAudio();
    SetShown(noVideoPopup, false);
}

// Leaving needs no saving step, because each choice and purchase is already in the preferences.
void CatalogueCore::HomeScene() { ClickToScene("HomeScene"); }
void CatalogueCore::ShopScene() { ClickToScene("ShopScene"); }
void CatalogueCore::PlayerScene() { ClickToScene("PlayerScene"); }

}  // namespace tw
