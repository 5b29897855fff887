/*
 * Keeps ads as flags and logs the requests made of them in calls_. The caller owns the Banner and
 * Interstitial objects, while the service holds plain pointers to them, so each one enters a list
 * in its constructor and leaves it through Detach. Interstitial loads and rewarded videos wait
 * until Pump settles them by the fill and outcome set at that moment; CloseInterstitial and
 * LoadAskedInterstitialsNow act at once. The state queries are worked out from the flags of the
 * listed ads.
 */
#include "backends/headless/ScriptedAds.h"

#include <algorithm>

namespace tw {

class ScriptedAds::Banner final : public BannerView {
public:
    Banner(ScriptedAds& owner, std::string unit) : owner_(&owner), unit_(std::move(unit)) {
        owner.banners_.push_back(this);
    }
    ~Banner() override { Detach(); }
    void LoadAd(const AdRequest&) override { Note("LoadAd"), loaded_ = true; }
    void Show() override { Note("Show"), shown_ = true; }
    void Hide() override { Note("Hide"), shown_ = false; }
    void Destroy() override { Note("Destroy"), shown_ = false, destroyed_ = true; }
    // Show and LoadAd may come in either order; the banner counts as visible once both have
    // happened, until Hide or Destroy.
    bool visible() const { return shown_ && loaded_ && !destroyed_; }
    // Cuts the link from both sides, whichever of ad and service goes first. A second call finds
    // owner_ null and does nothing, and later calls on the ad are no longer logged.
    void Detach() {
        if (owner_) std::erase(owner_->banners_, this);
        owner_ = nullptr;
    }

private:
    void Note(const char* what) {
        if (owner_) owner_->calls_.push_back(std::string("Banner.") + what);
    }
    ScriptedAds* owner_;
    std::string unit_;
    bool loaded_ = false, shown_ = false, destroyed_ = false;
};

class ScriptedAds::Interstitial final : public InterstitialAd {
public:
    Interstitial(ScriptedAds& owner, std::string unit) : owner_(&owner), unit_(std::move(unit)) {
        owner.interstitials_.push_back(this);
    }
    ~Interstitial() override { Detach(); }
    void LoadAd(const AdRequest&) override {
        Note("LoadAd");
        // loading_ ends with the answer, but asked_ outlives a failed load, which is how LoadNow
        // can still fill it.
        if (!destroyed_) loading_ = asked_ = true;
    }
    bool IsLoaded() const override { return loaded_ && !destroyed_; }
    void Show() override {
        Note("Show");
        if (!IsLoaded()) return;
        loaded_ = asked_ = false;  // the next one is asked for after this one is closed
        shown_ = true;
    }
    // The ad stays in the owner's list until its destructor runs, so the flags are cleared to keep
    // it out of the queries. An ad on screen goes without OnAdClosed.
    void Destroy() override { Note("Destroy"), destroyed_ = true, shown_ = loading_ = loaded_ = asked_ = false; }
    // A load the game asked for, pending or failed, succeeds now; no event is raised.
    bool LoadNow() {
        if (!asked_ || loaded_ || shown_ || destroyed_) return false;
        loading_ = false;
        loaded_ = true;
        return true;
    }
    void Detach() {
        if (owner_) std::erase(owner_->interstitials_, this);
        owner_ = nullptr;
    }
    bool pending() const { return loading_ && owner_; }
    void Pump() {
        if (!pending()) return;
        // Cleared before the event, so a handler that calls LoadAd again starts a new load for a
        // later Pump. A successful load raises nothing; it shows through IsLoaded.
        loading_ = false;
        if (owner_->interstitialFill_) {
            loaded_ = true;
        } else {
            OnAdFailedToLoad.Raise(*this, AdEventArgs{"No fill"});
        }
    }
    bool Close() {
        if (!shown_) return false;
        // Cleared before the event, so a handler already finds the screen free and may ask for the
        // next ad.
        shown_ = false;
        OnAdClosed.Raise(*this, AdEventArgs{});
        return true;
    }
    bool shown() const { return shown_; }

private:
    void Note(const char* what) {
        if (owner_) owner_->calls_.push_back(std::string("Interstitial.") + what);
    }
    ScriptedAds* owner_;
    std::string unit_;
    bool loading_ = false, loaded_ = false, shown_ = false, destroyed_ = false;
    bool asked_ = false;  // LoadAd since the last show
};

ScriptedAds::ScriptedAds() = default;

ScriptedAds::~ScriptedAds() {
    // Detach erases from banners_, so the loop needs a copy. Ads that outlive the service are left
    // with a null owner_.
    for (auto* b : std::vector<Banner*>(banners_)) b->Detach();
    for (auto* i : std::vector<Interstitial*>(interstitials_)) i->Detach();
}

void ScriptedAds::Initialize(const std::string& appId) { calls_.push_back("Initialize " + appId); }

std::unique_ptr<BannerView> ScriptedAds::CreateBanner(const std::string& unitId, AdSize, AdPosition position) {
    calls_.push_back("CreateBanner " + unitId + (position == AdPosition::Top ? " top" : " bottom"));
    return std::make_unique<Banner>(*this, unitId);
}

std::unique_ptr<InterstitialAd> ScriptedAds::CreateInterstitial(const std::string& unitId) {
    calls_.push_back("CreateInterstitial " + unitId);
    return std::make_unique<Interstitial>(*this, unitId);
}

void ScriptedAds::Initialize(const std::string& gameId, bool testMode) {
    calls_.push_back("Rewarded.Initialize " + gameId + (testMode ? " test" : ""));
    rewardedReady_ = true;
}

// Failed still counts as ready: such a video starts and reports its failure at the next Pump,
// while Unavailable makes Show fail on the spot.
bool ScriptedAds::IsReady() const { return rewardedReady_ && rewarded_ != Rewarded::Unavailable && !videoPending_; }
bool ScriptedAds::IsReady(const std::string&) const { return IsReady(); }

void ScriptedAds::Show(const std::string& placementId, ShowOptions options) {
    calls_.push_back("Rewarded.Show " + placementId);
    if (!IsReady()) {
        // Shown while not ready: the service says it failed.
        if (options.resultCallback) options.resultCallback(ShowResult::Failed);
        return;
    }
    videoPending_ = true;
    // The outcome is not chosen yet: a SetRewarded between here and the next Pump still decides
    // it.
    video_ = std::move(options);
}

bool ScriptedAds::CloseInterstitial() {
    for (auto* i : std::vector<Interstitial*>(interstitials_))
        if (i->Close()) return true;
    return false;
}

int ScriptedAds::LoadAskedInterstitialsNow() {
    int n = 0;
    // LoadNow raises no event, so no handler can change the list during the loop and no copy is
    // needed.
    for (auto* i : interstitials_) n += i->LoadNow() ? 1 : 0;
    return n;
}

// Interstitials are answered before the video. Their loop runs over a copy because a failure
// handler may create another interstitial, which adds to interstitials_.
void ScriptedAds::Pump() {
    // Only a load in flight has anything to do: most frames copy nothing.
    if (std::any_of(interstitials_.begin(), interstitials_.end(), [](Interstitial* i) { return i->pending(); }))
        for (auto* i : std::vector<Interstitial*>(interstitials_)) i->Pump();
    if (videoPending_) {
        // The pending state is cleared before the callback, so the callback can call Show again.
        // That video then waits for the next Pump; with the flag still set, it would be refused as
        // not ready.
        videoPending_ = false;
        ShowOptions done = std::move(video_);
        video_ = {};
        // Unavailable ends up as Failed too, when it is set while a video is already waiting.
        const ShowResult r = rewarded_ == Rewarded::Finished  ? ShowResult::Finished
                             : rewarded_ == Rewarded::Skipped ? ShowResult::Skipped
                                                              : ShowResult::Failed;
        if (done.resultCallback) done.resultCallback(r);
    }
}

bool ScriptedAds::bannerShown() const {
    return std::any_of(banners_.begin(), banners_.end(), [](Banner* b) { return b->visible(); });
}
bool ScriptedAds::interstitialShown() const {
    return std::any_of(interstitials_.begin(), interstitials_.end(), [](Interstitial* i) { return i->shown(); });
}
// An interstitial on screen does not count by itself, since Show uses up loaded_; a further load
// must succeed first.
bool ScriptedAds::interstitialLoaded() const {
    return std::any_of(interstitials_.begin(), interstitials_.end(), [](Interstitial* i) { return i->IsLoaded(); });
}

}  // namespace tw
