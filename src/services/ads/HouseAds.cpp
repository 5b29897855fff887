#include "services/ads/HouseAds.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "engine/core/Runtime.h"
#include "services/ads/HouseAdParts.h"

namespace tw {

// A banner view: loaded at the next pump (when banners fill), then shown and hidden as
// the game asks. Its destructor may run while the world that owns it is being freed, so
// it never touches the world: the next pump puts the strip right.
class HouseAds::Banner final : public BannerView {
public:
    explicit Banner(HouseAds& owner) : owner_(&owner) { owner.banners_.push_back(this); }
    ~Banner() override { Detach(); }
    void LoadAd(const AdRequest&) override {
        if (!destroyed_) loading_ = true;
    }
    void Show() override { Set(true); }
    void Hide() override { Set(false); }
    void Destroy() override { destroyed_ = true, wanted_ = loading_ = false; }
    void Detach() {
        if (owner_) std::erase(owner_->banners_, this);
        owner_ = nullptr;
    }
    void Pump() {
        if (!loading_ || !owner_) return;
        loading_ = false;
        loaded_ = loaded_ || owner_->options_.bannerFill;
    }
    bool visible() const { return wanted_ && loaded_ && !destroyed_; }

private:
    void Set(bool shown) {
        if (destroyed_) return;
        wanted_ = shown;
        if (owner_) owner_->SyncBanner();
    }
    HouseAds* owner_;
    bool loading_ = false, loaded_ = false, wanted_ = false, destroyed_ = false;
};

// An interstitial: LoadAd answers at the next pump; Show puts the overlay up at once.
class HouseAds::Interstitial final : public InterstitialAd {
public:
    explicit Interstitial(HouseAds& owner) : owner_(&owner) { owner.interstitials_.push_back(this); }
    ~Interstitial() override { Detach(); }
    void LoadAd(const AdRequest&) override {
        if (!destroyed_) loading_ = true;
    }
    bool IsLoaded() const override { return loaded_ && !destroyed_; }
    void Show() override {
        if (IsLoaded() && owner_) owner_->ShowInterstitial(*this);
    }
    void Destroy() override {
        destroyed_ = true;
        loading_ = loaded_ = false;
        Forget();
    }
    void Detach() {
        Forget();
        if (owner_) std::erase(owner_->interstitials_, this);
        owner_ = nullptr;
    }
    // The next pump takes the overlay down without an event: nobody is left to hear it.
    void Forget() {
        if (owner_ && owner_->onScreen_ == this) owner_->onScreen_ = nullptr;
        shown_ = false;
    }
    void Pump() {
        if (!loading_ || !owner_) return;
        loading_ = false;
        if (owner_->options_.interstitialFill) loaded_ = true;
        else owner_->Guarded([this] { OnAdFailedToLoad.Raise(*this, AdEventArgs{"No fill"}); });
    }

    HouseAds* owner_;
    bool loading_ = false, loaded_ = false, shown_ = false, destroyed_ = false;
};

HouseAds::HouseAds(HouseAdsOptions options) : options_(options) {}

HouseAds::~HouseAds() {
    // Views the game still holds outlive the service: they stop reporting here.
    for (auto* b : std::vector<Banner*>(banners_)) b->Detach();
    for (auto* i : std::vector<Interstitial*>(interstitials_)) i->Detach();
}

void HouseAds::Attach(Runtime& runtime) {
    Detach();
    runtime_ = &runtime;
}

void HouseAds::Detach() {
    runtime_ = nullptr;
    banner_.reset();
    interstitial_.reset();
    video_.reset();
    bannerFailed_ = interstitialFailed_ = videoFailed_ = false;
    interstitialUp_ = closeWithoutOverlay_ = false;
    if (onScreen_) onScreen_->Forget();
    onScreen_ = nullptr;
    rewardedInitialized_ = false;
    videoState_ = VideoState::Idle;
    showing_ = {};
    probe_.reset();
    failures_.clear();
}

void HouseAds::Guarded(const std::function<void()>& fn) {
    // A listener that throws is reported like any callback, and the others still hear.
    if (runtime_) runtime_->world().Callback(fn);
    else fn();
}

template <class C>
C* HouseAds::Overlay(Ref<GameObject>& slot, const char* templatePath, bool& failed) {
    if (GameObject* o = slot.get()) return o->GetComponent<C>();
    if (!runtime_ || failed) return nullptr;
    try {
        GameObject& o = runtime_->Instantiate(templatePath);
        runtime_->world().MarkSurvivor(o);
        slot = Ref<GameObject>(o);
        if (C* c = o.GetComponent<C>()) return c;
        failed = true;
        runtime_->LogError(std::string("house ads: the template '") + templatePath +
                           "' lacks the component that drives it on its root");
    } catch (const std::exception& e) {
        // Said once a launch; the ad then behaves as one that cannot be shown.
        failed = true;
        runtime_->LogError(std::string("house ads: ") + e.what());
    }
    return nullptr;
}

void HouseAds::Hide(const Ref<GameObject>& slot) {
    if (GameObject* o = slot.get(); o && o->activeSelf()) o->SetActive(false);
}

// --- The banner ------------------------------------------------------------------

void HouseAds::Initialize(const std::string&) {}

std::unique_ptr<BannerView> HouseAds::CreateBanner(const std::string&, AdSize, AdPosition) {
    // The strip is at the top whatever is asked, as the game wants it.
    return std::make_unique<Banner>(*this);
}

void HouseAds::SyncBanner() {
    const bool wanted = std::any_of(banners_.begin(), banners_.end(), [](Banner* b) { return b->visible(); });
    if (!runtime_) return;
    if (!wanted) return Hide(banner_);
    if (auto* b = Overlay<HouseBanner>(banner_, kBannerTemplate, bannerFailed_); b && !b->gameObject().activeSelf())
        b->gameObject().SetActive(true);
}

bool HouseAds::bannerShown() const {
    GameObject* o = banner_.get();
    return o && o->activeInHierarchy();
}

std::string HouseAds::bannerOffer() const {
    GameObject* o = banner_.get();
    auto* b = o ? o->GetComponent<HouseBanner>() : nullptr;
    return b ? b->offerText() : std::string();
}

// --- The interstitial --------------------------------------------------------------

std::unique_ptr<InterstitialAd> HouseAds::CreateInterstitial(const std::string&) {
    return std::make_unique<Interstitial>(*this);
}

void HouseAds::ShowInterstitial(Interstitial& ad) {
    if (interstitialUp_ || closeWithoutOverlay_ || !runtime_) return;  // one at a time; this one stays loaded
    ad.loaded_ = false;
    ad.shown_ = true;
    onScreen_ = &ad;
    auto* overlay = Overlay<HouseInterstitial>(interstitial_, kInterstitialTemplate, interstitialFailed_);
    if (!overlay) {
        // Nothing to show it on: it closes at once, so the game goes on as after any close.
        closeWithoutOverlay_ = true;
        return;
    }
    interstitialUp_ = true;
    overlay->gameObject().SetActive(true);
    overlay->Begin();
}

bool HouseAds::interstitialShown() const {
    GameObject* o = interstitial_.get();
    return interstitialUp_ && o && o->activeInHierarchy();
}

void HouseAds::PumpInterstitials() {
    for (auto* i : std::vector<Interstitial*>(interstitials_))
        if (std::find(interstitials_.begin(), interstitials_.end(), i) != interstitials_.end()) i->Pump();
    if (!interstitialUp_ && !closeWithoutOverlay_) return;
    GameObject* o = interstitial_.get();
    auto* overlay = o ? o->GetComponent<HouseInterstitial>() : nullptr;
    // Closed by the player, gone with its objects, or its view let go of.
    if (!closeWithoutOverlay_ && overlay && !overlay->closed() && onScreen_) return;
    Hide(interstitial_);
    interstitialUp_ = closeWithoutOverlay_ = false;
    Interstitial* ad = onScreen_;
    onScreen_ = nullptr;
    if (!ad) return;
    ad->shown_ = false;
    Guarded([ad] { ad->OnAdClosed.Raise(*ad, AdEventArgs{}); });
}

// --- The rewarded video ------------------------------------------------------------

void HouseAds::Initialize(const std::string&, bool) { rewardedInitialized_ = true; }

bool HouseAds::IsReady() const {
    return runtime_ && rewardedInitialized_ && options_.rewardedFill && videoState_ == VideoState::Idle;
}

bool HouseAds::IsReady(const std::string&) const { return IsReady(); }

void HouseAds::Show(const std::string&, ShowOptions options) {
    if (!IsReady()) {
        failures_.push_back(std::move(options));
        return;
    }
    auto* overlay = Overlay<HouseVideo>(video_, kVideoTemplate, videoFailed_);
    if (!overlay) {
        failures_.push_back(std::move(options));
        return;
    }
    showing_ = std::move(options);
    overlay->gameObject().SetActive(true);
    if (options_.requireNetwork) {
        videoState_ = VideoState::Waiting;
        overlay->Begin(true);
        probe_ = runtime_->web().Get(runtime_->settings().probeUrl);
    } else {
        videoState_ = VideoState::Playing;
        overlay->Begin(false);
    }
}

bool HouseAds::videoShown() const {
    GameObject* o = video_.get();
    return videoState_ != VideoState::Idle && o && o->activeInHierarchy();
}

void HouseAds::EndVideo(ShowResult result) {
    Hide(video_);
    videoState_ = VideoState::Idle;
    probe_.reset();
    auto done = std::move(showing_.resultCallback);
    showing_ = {};
    // Ready again before the listener hears, so it may show the next one at once.
    if (done) Guarded([&] { done(result); });
}

void HouseAds::PumpVideo() {
    for (ShowOptions& f : std::exchange(failures_, {}))
        if (f.resultCallback) Guarded([&] { f.resultCallback(ShowResult::Failed); });
    if (videoState_ == VideoState::Idle) return;
    GameObject* o = video_.get();
    auto* overlay = o && o->activeInHierarchy() ? o->GetComponent<HouseVideo>() : nullptr;
    if (!overlay) return EndVideo(ShowResult::Failed);  // its objects went away
    if (overlay->outcome() == HouseVideo::Outcome::Skipped) return EndVideo(ShowResult::Skipped);
    if (videoState_ == VideoState::Waiting) {
        if (!probe_ || !probe_->isDone()) return;
        const bool connected = probe_->error().empty();
        probe_.reset();
        if (!connected) return EndVideo(ShowResult::Failed);
        videoState_ = VideoState::Playing;
        overlay->Play();
        return;
    }
    if (overlay->outcome() == HouseVideo::Outcome::Finished) EndVideo(ShowResult::Finished);
}

// --- Every frame -------------------------------------------------------------------

void HouseAds::Pump() {
    if (!runtime_) return;
    for (auto* b : std::vector<Banner*>(banners_)) b->Pump();
    SyncBanner();
    PumpInterstitials();
    PumpVideo();
}

}  // namespace tw
