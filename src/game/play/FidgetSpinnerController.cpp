/*
 * Copies the speed from the preferences once a second and applies the copy at each physics step.
 * The first copy comes a second after Start, so the part stands still until then and follows later
 * changes with up to a second's delay.
 */
#include "game/play/FidgetSpinnerController.h"

#include "game/state/PrefKeys.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

void FidgetSpinnerController::Start() { InvokeRepeating("DecreaseTime", 1.0f, 1.0f); }

void FidgetSpinnerController::DecreaseTime() { rotationSpeed = engine().prefs().GetInt(prefs::kRotationSpeed, 0); }

void FidgetSpinnerController::FixedUpdate() { transform().Rotate({0, static_cast<float>(rotationSpeed), 0}); }

void FidgetSpinnerController::Register(ComponentRegistry& r) {
    r.Add<FidgetSpinnerController>("FidgetSpinnerController")
        .Method("DecreaseTime", &FidgetSpinnerController::DecreaseTime)
        .Readable("rotationSpeed", &FidgetSpinnerController::rotationSpeed);
}

}  // namespace tw
