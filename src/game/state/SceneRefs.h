#pragma once
// The scene references a controller is given, used null-safely: a text or an object
// that the scene left unset is skipped instead of crashing the controller.
#include <string>

#include "platform/UI.h"

namespace tw {

inline void Show(Text* t, const std::string& s) {
    if (t) t->SetText(s);
}

inline void SetShown(GameObject* o, bool shown) {
    if (o) o->SetActive(shown);
}

}  // namespace tw
