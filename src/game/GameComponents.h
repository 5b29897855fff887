#pragma once
// The game's component classes, by name, for the engine's registry.
namespace tw {

class ComponentRegistry;

void RegisterGameComponents(ComponentRegistry& registry);
// Process-wide state back to its launch values (a new launch of the game).
void ResetGameProcessState();

}  // namespace tw
