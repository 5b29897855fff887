#pragma once
// The ad manager: the one object that carries out every scene's advertising. It keeps
// the banner and the interstitial of the banner/interstitial service, shows rewarded
// videos from the rewarded-video service, and holds the reward flags through which the
// play scene learns that a video was watched to the end or failed.
//
// One instance per process: it marks its object to survive scene loads, and every scene
// reaches it through `instance`. Its object is in the first scene of a launch; a copy
// made when that scene is entered again removes itself as it wakes.
//
// Before its first frame the banner view and the interstitial do not exist yet. The
// last banner show or hide asked for then is remembered and carried out when the banner
// is made; an interstitial asked for then has nothing to show (DisplayInterstitialAd(bool)
// still remembers its flag).
#include <memory>
#include <string>

#include "platform/Ads.h"
#include "platform/Object.h"

namespace tw {

class ComponentRegistry;

// An ad object the manager owns. A copy of the manager (a clone of its object) starts
// with none: the ads belong to the instance that made them.
template <class T>
class AdSlot : public std::unique_ptr<T> {
public:
    AdSlot() = default;
    AdSlot(const AdSlot&) : std::unique_ptr<T>() {}
    AdSlot& operator=(std::unique_ptr<T> p) {
        std::unique_ptr<T>::operator=(std::move(p));
        return *this;
    }
};

class ADManager : public Component {
public:
    static inline Ref<ADManager> instance;
    static inline std::string APP_ID;
    static inline std::string banner_ID;
    static inline std::string interstitial_ID;

    AdSlot<BannerView> bannerAd;
    AdSlot<InterstitialAd> interstitialAd;
    std::string AD_STATUS;  // a finished video earns a reward only while this is "gift"
    bool IS_VIDEO_WATCHED = false;
    bool ERROR_LOADING_AD = false;

    void Awake() override;
    void Start() override;
    void OnDisable() override;
    void OnDestroy() override;

    void DisplayBannerAd();
    // The banner stays at the top whatever is asked.
    void DisplayBannerAd(bool isAdAtBottom);
    void HideBannerAd();
    void DisplayInterstitialAd();
    void DisplayInterstitialAd(bool showBannerAd);
    void DisplayRewardedVideoAd();
    void ShowRewardedVideoAd();
    void HandleOnAdFailedToLoad(InterstitialAd& sender, const AdEventArgs& args);
    void HandleOnAdClosed(InterstitialAd& sender, const AdEventArgs& args);

    // Back to the launch state: no instance, the identifiers unset.
    static void ResetForLaunch();
    static void Register(ComponentRegistry& r);

private:
    void RequestBanner();
    void RequestInterstitial();
    void HandleRewardedVideoAdResult(ShowResult result);
    void DestroyAds();

    std::string playerStore_id;
    std::string rewardedAdPlacementId = "rewardedVideo";
    bool testMode = false;
    bool showBannerAd = false;
    enum class BannerWish { None, Show, Hide };
    BannerWish bannerWish_ = BannerWish::None;  // asked for before the banner existed
};

}  // namespace tw
