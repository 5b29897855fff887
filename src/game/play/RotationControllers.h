#pragma once
// Decorative rotators: turn their object about one of its own axes by a fixed
// number of degrees every frame (no time scaling: the rate follows the frame rate).
#include "platform/Object.h"

namespace tw {

class ComponentRegistry;

// Turns about the object's own Y axis.
class RotationController : public Component {
public:
    void Update() override;
    static void Register(ComponentRegistry& r);

private:
    int rotationSpeed = 2;  // degrees per frame; set per object in the scene or template
};

// Turns about the object's own Z axis.
class RotationConrollerZ : public Component {
public:
    void Update() override;
    static void Register(ComponentRegistry& r);

private:
    float rotationSpeed = -2.0f;  // degrees per frame; negative turns the other way
};

}  // namespace tw
