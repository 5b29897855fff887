// The ad manager over scripted ad services: start-up in order, one instance per
// process, the reward flags for every outcome of a rewarded video, and the interstitial's
// load, show and close.
#include <gtest/gtest.h>

#include "backends/headless/ScriptedAds.h"
#include "game/ads/ADManager.h"
#include "support/Support.h"

namespace tw {
namespace {

// Drives the ad manager through a scripted ad backend and checks the effect in two ways: the
// backend's ordered call log and the manager's public flags. The fixture sets ad ids, loads the
// launch scene and runs two frames, so its tests begin with start-up finished; the tests at the
// end build their own harness to act before the first frame. The manager is reached through one
// static instance that outlives scene loads, so flags set by one step stay until something resets
// them.
class AdManager : public ::testing::Test {
protected:
    AdManager() {
        HarnessOptions o = test::TestAssets();
        o.settings.adAppId = "ca-app-pub-1111111111111111~2222222222";
        o.settings.bannerAdId = "ca-app-pub-1111111111111111/3333333333";
        o.settings.interstitialAdId = "ca-app-pub-1111111111111111/4444444444";
        o.settings.rewardedAdId = "5555555";
        h = std::make_unique<Harness>(o);
        h->Load("AdHome");
        h->Frames(2);
    }
    ADManager& M() { return *ADManager::instance; }
    // Matches whole log entries, arguments included, over everything logged so far; a test that
    // wants one step's calls subtracts an earlier count.
    int Count(const std::string& call) const {
        auto& c = h->Ads().calls();
        return static_cast<int>(std::count(c.begin(), c.end(), call));
    }
    // A pointer, because the harness is built from options that the constructor body fills in
    // first.
    std::unique_ptr<Harness> h;
};

TEST_F(AdManager, StartsUpOnceInOrderAndSurvivesSceneLoads) {
    EXPECT_EQ(h->Ads().calls(), (std::vector<std::string>{
                                    "Initialize ca-app-pub-1111111111111111~2222222222",
                                    "CreateBanner ca-app-pub-1111111111111111/3333333333 top",
                                    "CreateInterstitial ca-app-pub-1111111111111111/4444444444",
                                    "Banner.LoadAd",
                                    "Interstitial.LoadAd",
                                    "Rewarded.Initialize 5555555",
                                }));
    ASSERT_TRUE(ADManager::instance);
    ADManager* first = ADManager::instance.get();
    // Marks the first manager, so a copy that took over or reset the state would show below.
    first->AD_STATUS = "gift";
    first->IS_VIDEO_WATCHED = true;
    h->Load("Empty");
    h->Frames(1);
    EXPECT_EQ(ADManager::instance.get(), first);

    // Entering the launch scene again: the copy removes itself and touches nothing.
    h->Load("AdHome");
    h->Frames(2);
    EXPECT_EQ(ADManager::instance.get(), first);
    EXPECT_EQ(first->AD_STATUS, "gift");
    EXPECT_TRUE(first->IS_VIDEO_WATCHED);
    EXPECT_NE(first->bannerAd, nullptr);
    EXPECT_NE(first->interstitialAd, nullptr);
    // The copy's removal must not tear down the banner that the first manager still uses.
    EXPECT_EQ(Count("Banner.Destroy"), 0);
    EXPECT_EQ(Count("Initialize ca-app-pub-1111111111111111~2222222222"), 1);
    int managers = 0;
    for (auto& r : h->runtime().world().roots()) managers += r->GetComponent<ADManager>() ? 1 : 0;
    EXPECT_EQ(managers, 1);
}

TEST_F(AdManager, RewardFlagsForEveryOutcome) {
    const struct {
        const char* name;
        ScriptedAds::Rewarded outcome;
        const char* status;
        // The two finished rows differ in status alone, and just the one with "gift" counts as
        // watched. A failed video was shown and sets the error flag; for an unavailable one
        // neither is true.
        bool watched, error, shown;
    } cases[] = {
        {"finished for a gift", ScriptedAds::Rewarded::Finished, "gift", true, false, true},
        {"finished without the tag", ScriptedAds::Rewarded::Finished, "", false, false, true},
        {"skipped", ScriptedAds::Rewarded::Skipped, "gift", false, false, true},
        {"failed", ScriptedAds::Rewarded::Failed, "gift", false, true, true},
        {"not ready", ScriptedAds::Rewarded::Unavailable, "gift", false, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        M().AD_STATUS = c.status;
        M().IS_VIDEO_WATCHED = M().ERROR_LOADING_AD = false;
        h->Ads().SetRewarded(c.outcome);
        // The log keeps growing across rows, so the difference tells whether this row showed a
        // video.
        const int shows = Count("Rewarded.Show rewardedVideo");
        M().DisplayRewardedVideoAd();
        h->Frames(2);
        EXPECT_EQ(M().IS_VIDEO_WATCHED, c.watched);
        EXPECT_EQ(M().ERROR_LOADING_AD, c.error);
        EXPECT_EQ(Count("Rewarded.Show rewardedVideo") - shows, c.shown ? 1 : 0);
    }
}

TEST_F(AdManager, TheBannerShowsAtTheTopHowEverItIsAsked) {
    for (bool bottom : {false, true}) {
        M().HideBannerAd();
        EXPECT_FALSE(h->Ads().bannerShown());
        M().DisplayBannerAd(bottom);
        EXPECT_TRUE(h->Ads().bannerShown());
    }
    // The bottom argument makes no difference: after both rounds the log holds the single start-up
    // creation, at the top.
    EXPECT_EQ(Count("CreateBanner ca-app-pub-1111111111111111/3333333333 top"), 1);
}

TEST_F(AdManager, AClosedInterstitialBringsTheBannerBackOnlyWhenAskedAndLoadsTheNext) {
    ASSERT_TRUE(h->Ads().interstitialLoaded());
    M().HideBannerAd();
    M().DisplayInterstitialAd();  // from the leaderboard: the banner is not asked back
    EXPECT_TRUE(h->Ads().interstitialShown());
    ASSERT_TRUE(h->Ads().CloseInterstitial());
    EXPECT_FALSE(h->Ads().bannerShown());
    // One load from start-up plus one made on closing, which supplies the interstitial shown next.
    EXPECT_EQ(Count("Interstitial.LoadAd"), 2);
    h->Frames(1);
    M().DisplayInterstitialAd(true);
    ASSERT_TRUE(h->Ads().CloseInterstitial());
    EXPECT_TRUE(h->Ads().bannerShown());
}

TEST_F(AdManager, AFailedInterstitialIsNeverAskedForAgainButTheBannerWishIsKept) {
    h->Load("Empty");
    h->Relaunch();  // a launch whose interstitial gets no fill
    // Set before the scene loads, because the manager asks for its interstitial during start-up.
    h->Ads().SetInterstitialFill(false);
    h->Load("AdHome");
    h->Frames(3);
    EXPECT_FALSE(h->Ads().interstitialLoaded());
    M().HideBannerAd();
    M().DisplayInterstitialAd(true);  // nothing to show
    EXPECT_FALSE(h->Ads().interstitialShown());
    // With fill back, a second request could succeed, so the count staying at 1 over five more
    // frames shows that none was made.
    h->Ads().SetInterstitialFill(true);
    h->Frames(5);
    EXPECT_EQ(Count("Interstitial.LoadAd"), 1) << "a failed load was asked for again";
    EXPECT_FALSE(h->Ads().bannerShown());
}

TEST(AdManagerBeforeStart, TheLastBannerWishBeforeTheFirstFrameIsCarriedOut) {
    for (bool show : {true, false}) {
        Harness h(test::TestAssets());
        h.Load("AdHome");
        // Neither wish reaches the ad service yet; the later one decides what the first frame
        // does: hide then display shows the banner, hide alone leaves it hidden.
        ADManager::instance->HideBannerAd();
        if (show) ADManager::instance->DisplayBannerAd();
        EXPECT_EQ(h.Ads().calls(), std::vector<std::string>{});
        h.Frames(1);
        EXPECT_EQ(h.Ads().bannerShown(), show);
    }
}

TEST(AdManagerBeforeStart, OperationsBeforeTheFirstFrameDoNothing) {
    Harness h(test::TestAssets());
    h.Load("AdHome");  // created, not started
    ADManager& m = *ADManager::instance;
    m.DisplayBannerAd();
    m.HideBannerAd();
    // Unlike the banner wishes, these two requests are dropped, not kept for later: the first
    // frame logs six start-up calls and one Banner.Hide, seven in all.
    m.DisplayInterstitialAd(true);
    m.DisplayRewardedVideoAd();
    EXPECT_EQ(h.Ads().calls(), std::vector<std::string>{});
    h.Frames(1);
    EXPECT_FALSE(h.Ads().bannerShown());
    // The six start-up calls, then the last banner wish (the hide); nothing else.
    ASSERT_EQ(h.Ads().calls().size(), 7u);
    EXPECT_EQ(h.Ads().calls().back(), "Banner.Hide");
}

}  // namespace
}  // namespace tw
