#pragma once
// The spinner body: sits on the part of a spinner that turns. Once a second it
// reads the published speed, and every physics step it turns by that many
// degrees about its own Y axis.
#include "platform/Object.h"

namespace tw {

class ComponentRegistry;

class FidgetSpinnerController : public Component {
public:
    void Start() override;
    void FixedUpdate() override;
    static void Register(ComponentRegistry& r);

private:
    void DecreaseTime();
    int rotationSpeed = 0;  // degrees per physics step, as last read
};

}  // namespace tw
