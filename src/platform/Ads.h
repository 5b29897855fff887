#pragma once
// The two advertising services the game reaches through its ad manager:
// - a banner and interstitial service: a banner view at the top of the screen, and a
//   full-screen interstitial that is loaded (or fails to load) and is closed by the player;
// - a rewarded-video service: ready or not, and a shown video that ends finished,
//   skipped or failed.
// The game sees only these interfaces; the desktop build has house ads behind them, the
// headless build scripted ones, a phone build the vendors' SDKs.
//
// Events and result callbacks arrive on the main thread, between frames. A handler
// subscribed for a component runs only while that component lives.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Object.h"

namespace tw {

// An event that a service raises and components subscribe to.
template <class... Args>
class AdEvent {
public:
    // `handler` runs on every raise while `owner` lives; a gone owner's handler is dropped.
    void Subscribe(const Component& owner, std::function<void(Args...)> handler) {
        subscribers_.push_back({Ref<const Component>(&owner), std::move(handler)});
    }
    void Raise(Args... args) {
        std::erase_if(subscribers_, [](const Subscriber& s) { return !s.owner; });
        auto now = subscribers_;  // a handler may subscribe more
        for (auto& s : now)
            if (s.owner) s.handler(args...);
    }
    std::size_t size() const { return subscribers_.size(); }

private:
    struct Subscriber {
        Ref<const Component> owner;
        std::function<void(Args...)> handler;
    };
    std::vector<Subscriber> subscribers_;
};

// A request for an ad. The game sends plain ones: no keywords, no test devices, no targeting.
struct AdRequest {};

enum class AdSize { Banner };  // the service's standard banner
enum class AdPosition { Top, Bottom };

struct AdEventArgs {
    std::string message;  // why a load failed; empty otherwise
};

class BannerView {
public:
    virtual ~BannerView() = default;
    virtual void LoadAd(const AdRequest& request) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;  // the view stays for the next Show
    virtual void Destroy() = 0;
};

class InterstitialAd {
public:
    virtual ~InterstitialAd() = default;
    virtual void LoadAd(const AdRequest& request) = 0;
    virtual bool IsLoaded() const = 0;
    virtual void Show() = 0;  // nothing when not loaded
    virtual void Destroy() = 0;

    AdEvent<InterstitialAd&, const AdEventArgs&> OnAdFailedToLoad;
    AdEvent<InterstitialAd&, const AdEventArgs&> OnAdClosed;
};

class BannerAdService {
public:
    virtual ~BannerAdService() = default;
    virtual void Initialize(const std::string& appId) = 0;
    virtual std::unique_ptr<BannerView> CreateBanner(const std::string& unitId, AdSize size, AdPosition position) = 0;
    virtual std::unique_ptr<InterstitialAd> CreateInterstitial(const std::string& unitId) = 0;
};

enum class ShowResult { Failed, Skipped, Finished };

struct ShowOptions {
    std::function<void(ShowResult)> resultCallback;
};

class RewardedVideoService {
public:
    virtual ~RewardedVideoService() = default;
    virtual void Initialize(const std::string& gameId, bool testMode) = 0;
    // Whether the default placement has a video ready.
    virtual bool IsReady() const = 0;
    virtual bool IsReady(const std::string& placementId) const = 0;
    // Shows a video of the placement; the result callback gets exactly one outcome.
    virtual void Show(const std::string& placementId, ShowOptions options) = 0;
};

// What Engine::ads() gives.
struct AdServices {
    BannerAdService* banners = nullptr;
    RewardedVideoService* rewarded = nullptr;
};

}  // namespace tw
