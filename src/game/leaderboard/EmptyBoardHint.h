#pragma once
// The board's message for a list with no rows on it (every total is still 0): shown while
// the list is empty and neither popup is up, so the board never stands blank. When the
// listing stopped at a record it could not read, the message says the board could not be
// read instead of calling it empty.
#include <string>

#include "platform/Object.h"

namespace tw {

class ComponentRegistry;

class EmptyBoardHint : public Component {
public:
    GameObject* content = nullptr;  // the list's rows
    GameObject* hint = nullptr;
    GameObject* loadingPopUp = nullptr;
    GameObject* errorPopUp = nullptr;
    GameObject* heading = nullptr;  // the message's two texts
    GameObject* message = nullptr;

    static constexpr const char* kUnreadableHeading = "The board could not be read";
    static constexpr const char* kUnreadableMessage = "A record on it is damaged. Try again later.";

    void Update() override;
    static void Register(ComponentRegistry& r);

private:
    std::string emptyHeading_, emptyMessage_;  // the scene's own texts, kept at the first frame
    bool kept_ = false;
};

}  // namespace tw
