#pragma once
#include <functional>
#include <string>

#include "app/Harness.h"
#include "platform/Registry.h"

namespace tw::test {

// Options for a harness over the test content in tests/data/assets.
inline HarnessOptions TestAssets(std::function<void(ComponentRegistry&)> extra = {}) {
    HarnessOptions o;
    o.assetDir = std::string(TW_TEST_DATA_DIR) + "/assets";
    o.extraComponents = std::move(extra);
    return o;
}

// Options for a harness over the game's own content.
inline HarnessOptions GameAssets(std::function<void(ComponentRegistry&)> extra = {}) {
    HarnessOptions o;
    o.extraComponents = std::move(extra);
    return o;
}

}  // namespace tw::test
