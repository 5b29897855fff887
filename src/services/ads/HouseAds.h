#pragma once
// The desktop's house ads: both advertising services of platform/Ads.h, drawn by the
// engine itself, advertising the game's own shop.
//
// - The banner is a rounded, glowing strip along the top of the screen, 164 of the 1920
//   reference units high (a phone banner's share of the screen), that turns through a few
//   of the shop's spinners and effects with their prices. BannerView::Show and Hide show
//   and hide it (once its LoadAd has answered, at the next pump); it takes the touches
//   that land on it and no others.
// - The interstitial covers the screen. Its close button counts down ("Close in 3") before
//   it can be pressed; closing raises OnAdClosed. LoadAd answers at the next pump: loaded,
//   or OnAdFailedToLoad ("No fill") when interstitial fill is off.
// - The rewarded video is five seconds of animation with a progress bar and a Skip button.
//   Its result is Finished when it runs to the end and Skipped on Skip. It is Failed when it
//   cannot be shown: before Initialize, with rewarded fill off, while another video is on
//   screen, when its overlay cannot be built or goes away. With requireNetwork the video
//   first makes one GET of the build's probe address (BuildSettings::probeUrl, a plain
//   http:// page) through Engine::web(), showing "Connecting…" meanwhile; a request that
//   ends with an error (no network, no answer, an HTTP error) makes it Failed. IsReady is
//   true after Initialize while fill is on and no video is on screen.
//
// The overlays are objects of the engine's world, built from assets/templates/Ads/ when
// first needed and marked to survive scene loads, on canvases above the game's. The
// interstitial's and the video's canvases are modal (Canvas::modal): while one is up the
// scene below gets no pointer at all. HouseAds holds them by Ref and builds again whatever
// is gone.
//
// Two phases: construct it, give it to the Runtime (RuntimeServices::bannerAds and
// rewardedAds), then Attach(runtime). Call Pump() once a frame at the runtime's web step,
// after the web client's own pump: it answers loads and raises every event and result, on
// the main thread, each as a guarded callback of the frame loop. Call Detach() before the
// runtime goes (or Attach another): whatever is on screen or in flight is dropped without
// a word, since its listeners went with the old world.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Ads.h"
#include "platform/Object.h"

namespace tw {

class Runtime;
class WebRequest;
class HouseBanner;
class HouseInterstitial;
class HouseVideo;

struct HouseAdsOptions {
    bool bannerFill = true;        // banner loads fill (off: the strip never shows)
    bool interstitialFill = true;  // interstitial loads succeed (off: OnAdFailedToLoad)
    bool rewardedFill = true;      // videos are to be had (off: not ready, a Show fails)
    bool requireNetwork = false;   // a video needs a positive probe first (see above)
};

class HouseAds final : public BannerAdService, public RewardedVideoService {
public:
    static constexpr const char* kBannerTemplate = "Ads/HouseBanner";
    static constexpr const char* kInterstitialTemplate = "Ads/HouseInterstitial";
    static constexpr const char* kVideoTemplate = "Ads/HouseVideo";

    explicit HouseAds(HouseAdsOptions options = {});
    ~HouseAds() override;
    HouseAds(const HouseAds&) = delete;
    HouseAds& operator=(const HouseAds&) = delete;

    void Attach(Runtime& runtime);
    void Detach();
    void Pump();

    // Fill and the network rule, until set again. A loaded interstitial stays loaded.
    void SetInterstitialFill(bool loads) { options_.interstitialFill = loads; }
    void SetRewardedFill(bool available) { options_.rewardedFill = available; }
    void SetRequireNetwork(bool required) { options_.requireNetwork = required; }
    const HouseAdsOptions& options() const { return options_; }

    // What is on screen.
    bool bannerShown() const;
    std::string bannerOffer() const;  // "Gold Star · 2400 Coins"; empty when none is built
    bool interstitialShown() const;
    bool videoShown() const;
    // The overlays' roots, or null when not built (or gone).
    GameObject* bannerObject() const { return banner_.get(); }
    GameObject* videoObject() const { return video_.get(); }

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
    enum class VideoState { Idle, Waiting, Playing };

    template <class C>
    C* Overlay(Ref<GameObject>& slot, const char* templatePath, bool& failed);
    void SyncBanner();
    void ShowInterstitial(Interstitial& ad);
    void PumpInterstitials();
    void PumpVideo();
    void EndVideo(ShowResult result);
    void Hide(const Ref<GameObject>& slot);
    void Guarded(const std::function<void()>& fn);

    HouseAdsOptions options_;
    Runtime* runtime_ = nullptr;
    std::vector<Banner*> banners_;
    std::vector<Interstitial*> interstitials_;
    Ref<GameObject> banner_, interstitial_, video_;
    bool bannerFailed_ = false, interstitialFailed_ = false, videoFailed_ = false;  // built in vain this launch
    // The interstitial overlay is up (for `onScreen_`, or for a view that went away).
    bool interstitialUp_ = false;
    Interstitial* onScreen_ = nullptr;
    bool closeWithoutOverlay_ = false;  // shown with no overlay to be had: closed at the next pump
    bool rewardedInitialized_ = false;
    VideoState videoState_ = VideoState::Idle;
    ShowOptions showing_;
    std::shared_ptr<WebRequest> probe_;
    std::vector<ShowOptions> failures_;  // shows that fail at the next pump
};

}  // namespace tw
