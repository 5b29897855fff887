#pragma once
// The home screen's scenery: the selected spinner on show, stored values on display, and
// a way to close a popup whose controller has no handler for it. None of them changes
// what is stored.
#include <string>

#include "platform/Object.h"
#include "platform/UI.h"

namespace tw {

class ComponentRegistry;

// Shows the selected spinner ("player-prefs") as a child of its own object, so whatever
// turns the object turns the spinner. A stored name that is no spinner shows the first.
class SpinnerShowcase : public Component {
public:
    void Awake() override;
    static void Register(ComponentRegistry& r);
};

// Shows a stored value as text from the scene's creation on: `format` with "{value}"
// replaced by the value of `key` ("int" or "float", as the game stores it). The text
// is written again only when the stored value changes.
class StoredValueText : public Component {
public:
    Text* target = nullptr;
    std::string key;
    std::string kind = "int";
    std::string format = "{value}";

    void Awake() override;
    void Update() override;
    static void Register(ComponentRegistry& r);

private:
    std::string StoredText();
    std::string shown_;  // the value last written
};

// Hides `popup` when its button is pressed, with no click.
class PopupCloser : public Component {
public:
    GameObject* popup = nullptr;

    void Close();
    static void Register(ComponentRegistry& r);
};

}  // namespace tw
