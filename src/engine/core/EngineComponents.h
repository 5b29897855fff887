#pragma once
#include "platform/Registry.h"

namespace tw {
// Registers the engine's own components: UI widgets, camera, colliders, audio source.
void RegisterEngineComponents(ComponentRegistry& registry);
}  // namespace tw
