/*
 * Sets the shared static flags back and exposes them by name to the registry.
 */
#include "game/state/GameConstantsController.h"

#include "platform/Registry.h"

namespace tw {

// Repeats the header's initial values by hand, so a new flag needs a line here too.
void GameConstantsController::ResetForLaunch() {
    IS_DB_ERROR = false;
    IS_DB_DATA_FETCHED = false;
    IS_AUDIO_ENABLED = false;
    RANDOM_NUMBER = 0;
}

void GameConstantsController::Register(ComponentRegistry& r) {
    using G = GameConstantsController;
    r.Add<G>("GameConstantsController")
        .ReadableStatic("IS_DB_ERROR", &G::IS_DB_ERROR)
        .ReadableStatic("IS_DB_DATA_FETCHED", &G::IS_DB_DATA_FETCHED)
        .ReadableStatic("IS_AUDIO_ENABLED", &G::IS_AUDIO_ENABLED)
        .ReadableStatic("RANDOM_NUMBER", &G::RANDOM_NUMBER);
}

}  // namespace tw
