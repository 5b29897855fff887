#pragma once
// The connectivity probe: one GET of the build's probe address, then one yes or no to
// the caller's callback. Every action that needs the internet asks it first and acts
// only in the callback.
//
//   StartCoroutine(CheckInternetConnection(engine(), [this](bool isConnected) { ... }));
//
// The run belongs to the component that starts it: when that component goes (most
// often because another scene was loaded) the run is dropped and the callback never
// runs. Each call makes a fresh request; there is no cache and no retry.
#include <functional>

#include "platform/Engine.h"
#include "platform/Routine.h"

namespace tw {

// Connected means the request finished without an error text; the reply's status,
// headers and body are not looked at (a captive portal's page counts as connected).
Routine CheckInternetConnection(Engine& engine, std::function<void(bool isConnected)> action);

}  // namespace tw
