#include "game/state/GameConstantsController.h"

#include "platform/Registry.h"

namespace tw {

void GameConstantsController::ResetForLaunch() {
    IS_DB_ERROR = false;
    IS_DB_DATA_FETCHED = false;
    IS_AUDIO_ENABLED = false;
    RANDOM_NUMBER = 0;
}

void GameConstantsController::Register(ComponentRegistry& r) { r.Add<GameConstantsController>("GameConstantsController"); }

} // namespace tw
