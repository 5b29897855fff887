#include "game/ads/ConnectivityProbe.h"

namespace tw {

Routine CheckInternetConnection(Engine& engine, std::function<void(bool isConnected)> action) {
    // No headers, no body and no time limit of its own: the platform's limits apply.
    std::shared_ptr<WebRequest> request = engine.web().Get(engine.settings().probeUrl);
    co_await WaitForRequest(request);
    const bool isConnected = request->error().empty();
    action(isConnected);
}

}  // namespace tw
