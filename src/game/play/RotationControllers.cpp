/*
 * Applies one fixed turn per Update, in whole degrees about Y or fractional degrees about Z, with
 * the rate open to the scene as a field.
 */
#include "game/play/RotationControllers.h"

#include "platform/Registry.h"

namespace tw {

// The default of 2 makes 120 degrees a second at 60 frames per second.
void RotationController::Update() { transform().Rotate({0, static_cast<float>(rotationSpeed), 0}, Space::Self); }

void RotationConrollerZ::Update() { transform().Rotate({0, 0, rotationSpeed}, Space::Self); }

void RotationController::Register(ComponentRegistry& r) {
    r.Add<RotationController>("RotationController").Field("rotationSpeed", &RotationController::rotationSpeed);
}

void RotationConrollerZ::Register(ComponentRegistry& r) {
    r.Add<RotationConrollerZ>("RotationConrollerZ").Field("rotationSpeed", &RotationConrollerZ::rotationSpeed);
}

}  // namespace tw
