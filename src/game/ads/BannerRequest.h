#pragma once
// A scene's banner request as it opens, for the scenes whose controller makes none of its
// own yet (the home screen and the leaderboard): shows or hides the ad manager's banner
// once, as the object is created.
#include "platform/Object.h"

namespace tw {

class ComponentRegistry;

class BannerRequest : public Component {
public:
    bool shown = false;  // show the banner (true) or hide it (false)

    void Awake() override;
    static void Register(ComponentRegistry& r);
};

}  // namespace tw
