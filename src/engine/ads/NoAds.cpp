/*
 * Stands in for an ad provider: both factories hand the caller a new object whose calls do
 * nothing, and the interstitial reports itself as not loaded, so a caller that asks IsLoaded
 * before Show skips the ad.
 */
#include "engine/ads/NoAds.h"

namespace tw {

namespace {
class EmptyBanner final : public BannerView {
public:
    void LoadAd(const AdRequest&) override {}
    void Show() override {}
    void Hide() override {}
    void Destroy() override {}
};
class EmptyInterstitial final : public InterstitialAd {
public:
    void LoadAd(const AdRequest&) override {}
    bool IsLoaded() const override { return false; }
    void Show() override {}
    void Destroy() override {}
};
}  // namespace

std::unique_ptr<BannerView> NoAds::CreateBanner(const std::string&, AdSize, AdPosition) {
    return std::make_unique<EmptyBanner>();
}
std::unique_ptr<InterstitialAd> NoAds::CreateInterstitial(const std::string&) {
    return std::make_unique<EmptyInterstitial>();
}

}  // namespace tw
