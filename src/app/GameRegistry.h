#pragma once
#include <functional>
#include <memory>

#include "platform/Registry.h"

namespace tw {

// The engine's components and the game's, plus any a test adds.
std::shared_ptr<ComponentRegistry> MakeGameRegistry(const std::function<void(ComponentRegistry&)>& extra = {});

}  // namespace tw
