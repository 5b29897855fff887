#include "game/ads/BannerRequest.h"

#include "game/ads/ADManager.h"
#include "platform/Registry.h"

namespace tw {

void BannerRequest::Awake() {
    // The launch scene's ad manager is always there; before its first frame it keeps the
    // wish and carries it out when the banner is made.
    if (shown) ADManager::instance->DisplayBannerAd();
    else ADManager::instance->HideBannerAd();
}

void BannerRequest::Register(ComponentRegistry& r) {
    r.Add<BannerRequest>("BannerRequest").Field("shown", &BannerRequest::shown);
}

}  // namespace tw
