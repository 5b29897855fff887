#pragma once
// The board's message for a list with no rows on it (every total is still 0): shown while
// the list is empty and neither popup is up, so the board never stands blank.
#include "platform/Object.h"

namespace tw {

class ComponentRegistry;

class EmptyBoardHint : public Component {
public:
    GameObject* content = nullptr;  // the list's rows
    GameObject* hint = nullptr;
    GameObject* loadingPopUp = nullptr;
    GameObject* errorPopUp = nullptr;

    void Update() override;
    static void Register(ComponentRegistry& r);
};

}  // namespace tw
