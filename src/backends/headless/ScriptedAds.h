#pragma once
// Ad services for headless runs, whose fill, readiness and every outcome a test or a
// script sets. Nothing is drawn; what would be on screen is kept as state to read.
//
// Events and results are delivered by Pump(), which the harness calls once a frame at
// the engine's web step: an interstitial load answers at the next pump, and a shown
// rewarded video reports its outcome at the next pump.
#include <string>
#include <vector>

#include "platform/Ads.h"

namespace tw {

class ScriptedAds final : public BannerAdService, public RewardedVideoService {
public:
    enum class Rewarded { Finished, Skipped, Failed, Unavailable };

    ScriptedAds();
    ~ScriptedAds() override;

    // What the next rewarded videos do (until set again). Unavailable: not ready.
    void SetRewarded(Rewarded r) { rewarded_ = r; }
    // Whether interstitial loads succeed (until set again). A loaded one stays loaded, and
    // a load already asked for is answered at the next pump by the fill of that moment.
    void SetInterstitialFill(bool loads) { interstitialFill_ = loads; }
    // Loads at once every interstitial that the game asked to load and that is neither
    // loaded nor on screen: a load waiting for its answer, or one that failed (the game
    // hears no failure then). One not asked for since it was last shown stays as it is.
    // Returns how many were loaded.
    int LoadAskedInterstitialsNow();
    // The player closes the interstitial on screen; false when none is shown.
    bool CloseInterstitial();
    void Pump();

    bool bannerShown() const;
    bool interstitialShown() const;
    bool interstitialLoaded() const;
    bool rewardedShown() const { return videoPending_; }
    // Every call the game made, in order ("Initialize app-id", "Banner.Show", ...).
    const std::vector<std::string>& calls() const { return calls_; }

    // BannerAdService
    void Initialize(const std::string& appId) override;
    std::unique_ptr<BannerView> CreateBanner(const std::string& unitId, AdSize size, AdPosition position) override;
    std::unique_ptr<InterstitialAd> CreateInterstitial(const std::string& unitId) override;
    // RewardedVideoService
    void Initialize(const std::string& gameId, bool testMode) override;
    bool IsReady() const override;
    bool IsReady(const std::string& placementId) const override;
    void Show(const std::string& placementId, ShowOptions options) override;

private:
    class Banner;
    class Interstitial;
    friend class Banner;
    friend class Interstitial;

    Rewarded rewarded_ = Rewarded::Finished;
    bool interstitialFill_ = true;
    bool rewardedReady_ = false;  // after Initialize
    bool videoPending_ = false;
    ShowOptions video_;
    std::vector<Banner*> banners_;
    std::vector<Interstitial*> interstitials_;
    std::vector<std::string> calls_;
};

}  // namespace tw
