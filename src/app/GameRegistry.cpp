#include "app/GameRegistry.h"

#include "app/sample/DemoController.h"
#include "engine/core/EngineComponents.h"
#include "game/GameComponents.h"
#include "services/ads/HouseAdParts.h"
#include "services/share/ShareSheetPanel.h"

namespace tw {

std::shared_ptr<ComponentRegistry> MakeGameRegistry(const std::function<void(ComponentRegistry&)>& extra) {
    auto r = std::make_shared<ComponentRegistry>();
    RegisterEngineComponents(*r);
    RegisterHouseAdComponents(*r);     // the overlays of the desktop's house ads
    RegisterShareSheetComponents(*r);  // the desktop's share sheet
    RegisterGameComponents(*r);
    DemoController::Register(*r);  // the engine's sample scene
    if (extra) extra(*r);
    return r;
}

}  // namespace tw
