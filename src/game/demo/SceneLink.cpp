/*
 * Turns the shared sound flag on at creation when soundOn is set, never off, and loads whichever
 * scene name is passed to Load.
 */
#include "game/demo/SceneLink.h"

#include "game/state/GameConstantsController.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

void SceneLink::Awake() {
    if (soundOn) GameConstantsController::IS_AUDIO_ENABLED = true;
}

void SceneLink::Load(std::string scene) { engine().LoadScene(scene); }

void SceneLink::Register(ComponentRegistry& r) {
    r.Add<SceneLink>("SceneLink").Field("soundOn", &SceneLink::soundOn).Handler("Load", &SceneLink::Load);
}

} // namespace tw
