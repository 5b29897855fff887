#pragma once
// The ad services of a runtime that was given none: banners that never fill, an
// interstitial that never loads and a rewarded-video service that is never ready.
// The game runs as it would with no ads to be had.
#include "platform/Ads.h"

namespace tw {

class NoAds final : public BannerAdService, public RewardedVideoService {
public:
    void Initialize(const std::string&) override {}
    std::unique_ptr<BannerView> CreateBanner(const std::string&, AdSize, AdPosition) override;
    std::unique_ptr<InterstitialAd> CreateInterstitial(const std::string&) override;
    void Initialize(const std::string&, bool) override {}
    bool IsReady() const override { return false; }
    bool IsReady(const std::string&) const override { return false; }
    void Show(const std::string&, ShowOptions) override {}
};

}  // namespace tw
