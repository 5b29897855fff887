#pragma once
#include "platform/Object.h"

namespace tw {

// A perspective camera. The object tagged "MainCamera" is the scene's main camera.
class Camera : public Component {
public:
    float fieldOfView = 60.0f;  // vertical, degrees
    float nearClip = 0.1f;
    float farClip = 200.0f;
    Color background{0.02f, 0.02f, 0.08f, 1};     // the backdrop at the bottom of the screen
    Color backgroundTop{0.10f, 0.04f, 0.22f, 1};  // and at the top; the backdrop also has stars
};

}  // namespace tw
