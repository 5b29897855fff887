/*
 * Fills the home screen from stored preferences and lets a button hide a popup. The three
 * components share no state. The showcase reads its preference once, in Awake, while the stored
 * text is read again every frame and compared with the text last written.
 */
#include "game/home/HomeScenery.h"

#include "game/navigation/PurchaseCaptions.h"
#include "game/state/Numbers.h"
#include "game/state/PrefKeys.h"
#include "game/state/SceneRefs.h"
#include "game/state/Spinners.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

void SpinnerShowcase::Awake() {
    std::string name = engine().prefs().GetString(prefs::kPlayer, kFirstSpinner);
    // The name picks what Instantiate creates, so anything that is not a spinner name is replaced
    // before it gets there.
    if (!IsSpinnerName(name)) name = kFirstSpinner;
    try {
        GameObject& spinner = engine().Instantiate(name);
        spinner.transform().SetParent(&transform(), false);
    } catch (const ContentError& e) {
        engine().LogError("the showcase cannot show '" + name + "' (" + e.what() + ")");
    }
}

void SpinnerShowcase::Register(ComponentRegistry& r) { r.Add<SpinnerShowcase>("SpinnerShowcase"); }

std::string StoredValueText::StoredText() {
    Preferences& prefs = engine().prefs();
    // Any kind other than "float" is read as an int, and a key that was never stored shows as
    // zero.
    if (kind == "float") return FormatFloat(prefs.GetFloat(key, 0.0f));
    return std::to_string(prefs.GetInt(key, 0));
}

void StoredValueText::Awake() {
    shown_ = StoredText();
    Show(target, FillIn(format, {{"value", shown_}}));
}

void StoredValueText::Update() {
    // A value paid or spent while the scene is up (the invitation reward) is shown at once.
    std::string value = StoredText();
    // The formatted texts are compared, not the numbers, so a change that formats to the same text
    // writes nothing.
    if (value == shown_) return;
    // The move empties value, so the line below has to use shown_.
    shown_ = std::move(value);
    Show(target, FillIn(format, {{"value", shown_}}));
}

void StoredValueText::Register(ComponentRegistry& r) {
    using S = StoredValueText;
    r.Add<S>("StoredValueText")
        .Field("target", &S::target)
        .Field("key", &S::key)
        .Field("kind", &S::kind)
        .Field("format", &S::format);
}

void PopupCloser::Close() { SetShown(popup, false); }

void PopupCloser::Register(ComponentRegistry& r) {
    r.Add<PopupCloser>("PopupCloser").Field("popup", &PopupCloser::popup).Handler("Close", &PopupCloser::Close);
}

}  // namespace tw
