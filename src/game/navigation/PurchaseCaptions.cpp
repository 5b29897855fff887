/*
 * Writes the captions of the buy and not-enough-points popups for the item just pressed. Chosen
 * finds the price in either catalogue, compares it with the saved balance and fills the text
 * templates through FillIn. It changes only texts and the picture; opening a popup is left to the
 * catalogue.
 */
#include "game/navigation/PurchaseCaptions.h"

#include <cctype>
#include <optional>
#include <vector>

#include "game/navigation/EffectsSelection.h"
#include "game/navigation/FidgetSelection.h"
#include "game/state/PrefKeys.h"
#include "game/state/SceneRefs.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

// Works in one pass from left to right and never rescans inserted text, so a value containing
// "{price}" appears as written. Unknown tokens and lone braces are copied unchanged.
std::string FillIn(const std::string& format, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string out;
    out.reserve(format.size() + 16);
    for (size_t i = 0; i < format.size();) {
        bool replaced = false;
        if (format[i] == '{') {
            for (auto& [key, value] : values) {
                const std::string token = "{" + key + "}";
                // Near the end of the text compare sees fewer characters, so a cut-off token
                // simply fails to match.
                if (format.compare(i, token.size(), token) == 0) {
                    out += value;
                    i += token.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += format[i++];
    }
    return out;
}

void PurchaseCaptions::Chosen(std::string item) {
    std::optional<int> price = SpinnerPrice(item);
    if (!price) price = EffectPrice(item);
    // Free and unknown items open no popup, so the old captions can stay.
    if (!price) return;
    // Strips trailing digits only: "fidget12" gives 6 and the number "12".
    size_t digits = item.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(item[digits - 1]))) --digits;
    const std::string name = FillIn(itemName, {{"number", item.substr(digits)}});
    // The balance as the controller just tested it; 64 bits, so a negative balance
    // cannot overflow the difference.
    const long long balance = engine().prefs().GetInt(prefs::kPoints, 0);
    // With 1500 points "fidget3" lacks 700; with 2500 the difference is -300 and is shown as 0.
    const long long missing = *price - balance;
    const std::vector<std::pair<std::string, std::string>> values = {
        {"item", name}, {"price", std::to_string(*price)}, {"missing", std::to_string(missing > 0 ? missing : 0)}};
    // Both captions are filled whichever popup opens, so the choice between them is not repeated
    // here.
    Show(buyText, FillIn(buyFormat, values));
    Show(notEnoughText, FillIn(notEnoughFormat, values));
    // The picture's name takes the full item name, not just its number.
    if (picture && !pictureName.empty()) picture->sprite = FillIn(pictureName, {{"name", item}});
}

void PurchaseCaptions::Register(ComponentRegistry& r) {
    using P = PurchaseCaptions;
    r.Add<P>("PurchaseCaptions")
        .Field("buyText", &P::buyText)
        .Field("notEnoughText", &P::notEnoughText)
        .Field("picture", &P::picture)
        .Field("pictureName", &P::pictureName)
        .Field("itemName", &P::itemName)
        .Field("buyFormat", &P::buyFormat)
        .Field("notEnoughFormat", &P::notEnoughFormat)
        .Handler("Chosen", &P::Chosen);
}

}  // namespace tw
