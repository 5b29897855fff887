#pragma once
// The words of a catalogue's two buy popups. The catalogue controller only shows and hides
// them; this component, bound to each item's button after the controller, writes which
// item was chosen, its price, and how many coins are still missing, from formats set in
// the scene, and shows the item's picture in the buy popup: "{item}" is the item's display name ("Spinner 3"), "{price}" its price and
// "{missing}" the price minus the balance.
#include <string>
#include <utility>
#include <vector>

#include "platform/Object.h"
#include "platform/UI.h"

namespace tw {

class ComponentRegistry;

class PurchaseCaptions : public Component {
public:
    Text* buyText = nullptr;
    Text* notEnoughText = nullptr;
    Image* picture = nullptr;                // the buy popup's picture of the item
    std::string pictureName;                 // its sprite, "{name}" the item's name; empty leaves it
    std::string itemName = "Item {number}";  // "{number}" is the item's number in its catalogue
    std::string buyFormat = "Buy {item} for {price} Coins?";
    std::string notEnoughFormat = "You need {missing} more Coins for {item}.";

    // An item's button was pressed: a spinner or an effect name. Names that cost nothing
    // or are no item leave the texts as they are.
    void Chosen(std::string item);

    static void Register(ComponentRegistry& r);
};

// `format` with every "{key}" replaced by its value; unknown keys stay as written.
std::string FillIn(const std::string& format, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace tw
