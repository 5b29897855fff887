/*
 * Carries the game's ad requests to the banner service and the rewarded video service. Awake
 * claims the shared instance and reads the identifiers from the build settings; Start then creates
 * the banner and the interstitial, asks for both to load and opens the rewarded service. Events
 * from the services come back through the handlers, which load the next interstitial or raise the
 * reward flags. Disabling or destroying the component gives up both ads.
 */
#include "game/ads/ADManager.h"

#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

// An instance left set could make the next launch's manager remove itself in Awake.
void ADManager::ResetForLaunch() {
    instance.reset();
    APP_ID.clear();
    banner_ID.clear();
    interstitial_ID.clear();
}

void ADManager::Awake() {
    // An instance whose object was destroyed reads as absent.
    if (instance) {
        // Leaves before touching the statics, so the first manager and its identifiers stay in
        // force.
        DestroySelf();
        return;
    }
    instance = this;
    DontDestroyOnLoad();
    // Start passes these identifiers to the services, so they have to be in place before it runs.
    const BuildSettings& s = engine().settings();
    APP_ID = s.adAppId;
    banner_ID = s.bannerAdId;
    interstitial_ID = s.interstitialAdId;
    playerStore_id = s.rewardedAdId;
}

void ADManager::Start() {
    BannerAdService& banners = engine().bannerAds();
    banners.Initialize(APP_ID);
    bannerAd = banners.CreateBanner(banner_ID, AdSize::Banner, AdPosition::Top);
    interstitialAd = banners.CreateInterstitial(interstitial_ID);
    // Both handlers are attached before the first request, so an early answer already finds them.
    interstitialAd->OnAdFailedToLoad.Subscribe(*this, [this](InterstitialAd& sender, const AdEventArgs& args) {
        HandleOnAdFailedToLoad(sender, args);
    });
    interstitialAd->OnAdClosed.Subscribe(*this, [this](InterstitialAd& sender, const AdEventArgs& args) {
        HandleOnAdClosed(sender, args);
    });
    RequestBanner();
    RequestInterstitial();
    engine().rewardedAds().Initialize(playerStore_id, testMode);
    // A scene woken in the same frame as the launch may have asked already.
    if (bannerWish_ == BannerWish::Show) bannerAd->Show();
    if (bannerWish_ == BannerWish::Hide) bannerAd->Hide();
    // The wish is spent; with the banner made, show and hide now act on it directly.
    bannerWish_ = BannerWish::None;
}

void ADManager::RequestBanner() {
    if (bannerAd) bannerAd->LoadAd(AdRequest{});
}

void ADManager::RequestInterstitial() {
    if (interstitialAd) interstitialAd->LoadAd(AdRequest{});
}

void ADManager::DisplayBannerAd() {
    if (bannerAd) bannerAd->Show();
    else bannerWish_ = BannerWish::Show;
}

void ADManager::DisplayBannerAd(bool) { DisplayBannerAd(); }

void ADManager::HideBannerAd() {
    if (bannerAd) bannerAd->Hide();
    else bannerWish_ = BannerWish::Hide;
}

// An interstitial that is still loading is skipped, not shown later; only the banner has a
// remembered wish.
void ADManager::DisplayInterstitialAd() {
    if (interstitialAd && interstitialAd->IsLoaded()) interstitialAd->Show();
}

// HandleOnAdClosed reads the flag when the interstitial closes. It keeps its value, so it also
// governs a later call without an argument.
void ADManager::DisplayInterstitialAd(bool showBanner) {
    showBannerAd = showBanner;
    DisplayInterstitialAd();
}

void ADManager::DisplayRewardedVideoAd() {
    RewardedVideoService& rewarded = engine().rewardedAds();
    // Returning here means no callback, so neither reward flag changes.
    if (!rewarded.IsReady()) return;
    ShowOptions options;
    // The service may answer after this manager is gone; the answer is then dropped.
    options.resultCallback = [self = Ref<ADManager>(this)](ShowResult result) {
        if (ADManager* m = self.get()) m->HandleRewardedVideoAdResult(result);
    };
    rewarded.Show(rewardedAdPlacementId, std::move(options));
}

void ADManager::ShowRewardedVideoAd() { DisplayRewardedVideoAd(); }

// AD_STATUS is compared when the answer arrives, not when the video starts. Neither flag is
// lowered here.
void ADManager::HandleRewardedVideoAdResult(ShowResult result) {
    switch (result) {
    case ShowResult::Failed: ERROR_LOADING_AD = true; break;
    case ShowResult::Skipped: break;
    case ShowResult::Finished:
        if (AD_STATUS == "gift") IS_VIDEO_WATCHED = true;
        break;
    }
}

void ADManager::HandleOnAdFailedToLoad(InterstitialAd&, const AdEventArgs&) {
    // Not requested again: the next request follows a shown and closed interstitial.
}

// The same interstitial object is loaded again after each close, ready for the next display.
void ADManager::HandleOnAdClosed(InterstitialAd&, const AdEventArgs&) {
    if (showBannerAd) DisplayBannerAd();
    RequestInterstitial();
}

// OnDisable and OnDestroy both lead here; the emptied slots make a second call do nothing. Destroy
// comes before reset because reset frees the object.
void ADManager::DestroyAds() {
    if (bannerAd) {
        bannerAd->Destroy();
        bannerAd.reset();
    }
    if (interstitialAd) {
        interstitialAd->Destroy();
        interstitialAd.reset();
    }
}

void ADManager::OnDisable() { DestroyAds(); }
void ADManager::OnDestroy() { DestroyAds(); }

void ADManager::Register(ComponentRegistry& r) {
    using A = ADManager;
    // The casts pick the overloads without arguments, as an overloaded name alone would be
    // ambiguous.
    r.Add<A>("ADManager")
        .SingleInstancePerObject()
        .ReadableStatic("instance", &A::instance)
        .ReadableStatic("APP_ID", &A::APP_ID)
        .ReadableStatic("banner_ID", &A::banner_ID)
        .ReadableStatic("interstitial_ID", &A::interstitial_ID)
        .Readable("bannerAd", &A::bannerAd)
        .Readable("interstitialAd", &A::interstitialAd)
        .Readable("AD_STATUS", &A::AD_STATUS)
        .Readable("IS_VIDEO_WATCHED", &A::IS_VIDEO_WATCHED)
        .Readable("ERROR_LOADING_AD", &A::ERROR_LOADING_AD)
        .Readable("playerStore_id", &A::playerStore_id)
        .Readable("rewardedAdPlacementId", &A::rewardedAdPlacementId)
        .Readable("testMode", &A::testMode)
        .Readable("showBannerAd", &A::showBannerAd)
        .Handler("DisplayBannerAd", static_cast<void (A::*)()>(&A::DisplayBannerAd))
        .Handler("HideBannerAd", &A::HideBannerAd)
        .Handler("DisplayInterstitialAd", static_cast<void (A::*)()>(&A::DisplayInterstitialAd))
        .Handler("DisplayRewardedVideoAd", &A::DisplayRewardedVideoAd)
        .Handler("ShowRewardedVideoAd", &A::ShowRewardedVideoAd);
}

}  // namespace tw
