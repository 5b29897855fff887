#pragma once
// Stand-in navigation for the home and shop scenes until their real
// controllers arrive: a button loads a scene by name.
#include <string>

#include "platform/Object.h"

namespace tw {

class ComponentRegistry;

class SceneLink : public Component {
public:
    bool soundOn = false;  // like the home scene, turns the sound flag on when created

    void Awake() override;
    void Load(std::string scene);
    static void Register(ComponentRegistry& r);
};

} // namespace tw
