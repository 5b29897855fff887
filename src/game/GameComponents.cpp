#include "game/GameComponents.h"

#include "game/demo/DemoController.h"
#include "game/state/ControleEffectsAudio.h"
#include "game/state/GameConstantsController.h"
#include "platform/Registry.h"

namespace tw {

void RegisterGameComponents(ComponentRegistry& r) {
    GameConstantsController::Register(r);
    ControleEffectsAudio::Register(r);
    AudioManager::Register(r);
    DemoController::Register(r);
}

void ResetGameProcessState() { GameConstantsController::ResetForLaunch(); }

} // namespace tw
