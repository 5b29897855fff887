// The desktop's house ads, headless through the harness with the house providers and the
// real game (its ad manager, its scenes): the banner strip and its offers, the
// interstitial's count and close, its loads, the rewarded video's three outcomes, the
// scene below getting no touch while an ad covers it, scene loads and relaunches.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/WindowApp.h"
#include "backends/sdl/SdlHost.h"
#include "game/ads/ADManager.h"
#include "services/ads/HouseAdParts.h"
#include "services/ads/HouseAds.h"
#include "support/Support.h"

namespace tw {
namespace {

// Takes the options by value, so each caller passes its own asset set and gets a changed copy
// back. The probe address has to stay the same string as in
// AVideoThatCannotBeShownOrHasNoNetworkFails, which scripts the answers for it and counts the
// requests to it.
HarnessOptions WithHouseAds(HarnessOptions o) {
    o.houseAds = true;
    o.settings.probeUrl = "http://probe.test/";
    return o;
}

// Starts each test in the play scene with the house ads on. The two frames after the load matter:
// an interstitial load is answered at a later pump, and several tests assert at their first line
// that the manager's interstitial is loaded.
class HouseAdsTest : public ::testing::Test {
protected:
    HouseAdsTest() : h(WithHouseAds(test::GameAssets())) {
        h.Load("DemoScene");  // through the launch scene, which holds the ad manager
        h.Frames(2);
    }
    // Reads the static instance at each call, so after a Relaunch it gives the new launch's
    // manager. A reference kept from before the relaunch would point into the old world.
    ADManager& M() { return *ADManager::instance; }
    HouseAds& A() { return h.House(); }
    RewardedVideoService& Rewarded() { return h.runtime().rewardedAds(); }
    // The callback holds the vector by reference, so the vector must outlive each frame in which
    // the video may still report. Results are appended, never replaced: a test that compares the
    // whole vector checks the outcome and that it came once.
    void ShowVideo(std::vector<ShowResult>& results) {
        Rewarded().Show("rewardedVideo", ShowOptions{[&results](ShowResult r) { results.push_back(r); }});
    }
    // A field of the play scene's controller, as scripts read it.
    std::string PlayField(const std::string& field) {
        // The reader gives the field as text, which is why callers compare with "0" and "5" and
        // not with numbers.
        const ComponentType* type = h.runtime().registry().Find("MainFidgetSpinner");
        return type->readers.at(field)(h.Object("@MainFidgetSpinner").GetComponentByTypeName("MainFidgetSpinner"));
    }
    // Counts hidden roots as well as active ones, so it catches a second copy of an overlay even
    // when neither is on screen.
    int RootsNamed(const std::string& name) {
        int n = 0;
        for (auto& r : h.runtime().world().roots()) n += r->name() == name ? 1 : 0;
        return n;
    }
    Harness h;
};

using Results = std::vector<ShowResult>;

TEST_F(HouseAdsTest, TheBannerIsAStripAlongTheTopThatTurnsThroughTheShopsOffers) {
    EXPECT_FALSE(A().bannerShown());
    M().DisplayBannerAd();
    ASSERT_TRUE(A().bannerShown());
    const Rect strip = h.RectOf("HouseBanner/Strip");
    EXPECT_GE(strip.y, 0);
    EXPECT_LE(strip.y + strip.h, 200);  // the play scene's top bar starts at 210
    EXPECT_GE(strip.h, 150);
    EXPECT_LE(strip.h, 170);
    EXPECT_GT(strip.w, 1000);

    // Each offer for four seconds, with the shop's own prices, then round again.
    const char* offers[] = {"Gold Star · 2400 Coins",     "Magic Circle · 4000 Coins", "Cyan Glow · 3400 Coins",
                            "Glitter Stars · 2000 Coins", "Rose Flower · 2600 Coins",  "Exploding Circle · 6000 Coins"};
    // Half a second in, each check falls well inside its offer's four seconds and not on the
    // change: 0.5, 4.5, 8.5 and so on. Six offers make 24 seconds, so the second round's first
    // check, at 24.5, must find the first offer again.
    h.Seconds(0.5);
    for (int round = 0; round < 2; ++round)
        for (const char* want : offers) {
            EXPECT_EQ(A().bannerOffer(), want);
            int shown = 0;
            for (GameObject* o : h.Object("HouseBanner/Strip/Offers").children()) shown += o->activeSelf() ? 1 : 0;
            EXPECT_EQ(shown, 1) << "one offer on the strip at a time";
            h.Seconds(4);
        }

    M().HideBannerAd();
    EXPECT_FALSE(A().bannerShown());
    M().DisplayBannerAd(true);  // asked for at the bottom: still the top strip
    EXPECT_TRUE(A().bannerShown());
    // The whole rectangle is compared, so the argument for the bottom may change neither the
    // strip's place nor its size.
    EXPECT_EQ(h.RectOf("HouseBanner/Strip"), strip);
    h.Load("ShopScene");
    h.Frames(1);
    EXPECT_TRUE(A().bannerShown()) << "a scene load keeps the banner";
    EXPECT_EQ(RootsNamed("HouseBanner"), 1);
}

TEST_F(HouseAdsTest, TheBannerTakesOnlyTheTouchesThatLandOnIt) {
    M().DisplayBannerAd();
    UiSystem& ui = h.runtime().ui();
    World& world = h.runtime().world();
    const Rect strip = h.RectOf("HouseBanner/Strip");
    GameObject* onStrip = ui.HitTest(world, strip.Center());
    ASSERT_NE(onStrip, nullptr);
    // rfind with position 0 is a prefix test: it gives 0 only if the path starts with the text.
    // The slash asks for an object below the banner's root, not the root itself.
    EXPECT_EQ(onStrip->path().rfind("HouseBanner/", 0), 0u) << onStrip->path();
    // One point just under the strip, one at mid-screen and one near the bottom left corner, so a
    // banner canvas that took touches over the full screen would be caught.
    for (Vec2 p : {Vec2{540, strip.y + strip.h + 30}, Vec2{540, 960}, Vec2{20, 1900}}) {
        GameObject* o = ui.HitTest(world, p);
        // Hitting nothing passes too. The message's o->path() is evaluated only when the check
        // fails, and it can fail only with a non-null o.
        EXPECT_TRUE(!o || o->path().rfind("HouseBanner", 0) != 0) << o->path();
    }
    EXPECT_EQ(ui.ModalCanvas(world), nullptr) << "the banner is no modal";
    // The scene's buttons below it still press, and a tap is still the game's touch.
    EXPECT_NO_THROW(h.Press("Canvas/OpenPopup"));
    h.Tap({540, 1000});
    EXPECT_TRUE(h.runtime().input().GetPointerDown());
}

TEST_F(HouseAdsTest, TheInterstitialsCloseButtonWaitsForItsCountThenClosesItOnce) {
    ASSERT_TRUE(M().interstitialAd->IsLoaded());
    int closed = 0;
    M().interstitialAd->OnAdClosed.Subscribe(M(), [&](InterstitialAd&, const AdEventArgs&) { ++closed; });
    // Hidden first, so that the banner seen after the close can only have been brought back by the
    // closing.
    M().HideBannerAd();
    M().DisplayInterstitialAd(true);
    ASSERT_TRUE(A().interstitialShown());
    // Showing uses the loaded ad up. The manager has to load another, which is checked after the
    // close.
    EXPECT_FALSE(M().interstitialAd->IsLoaded());
    const Rect close = h.RectOf("HouseInterstitial/Close");
    const struct {
        double at;
        const char* label;
    } counting[] = {{0, "Close in 3"}, {1, "Close in 2"}, {2, "Close in 1"}};
    double t = 0;
    for (auto& step : counting) {
        SCOPED_TRACE(step.label);
        // Advances by the difference to the step before, so the waits are 0, 1 and 1 seconds and
        // the labels are read at 0, 1 and 2 seconds.
        h.Seconds(step.at - t);
        t = step.at;
        EXPECT_EQ(h.Text("HouseInterstitial/Close/Label"), step.label);
        // Two ways to try the waiting button: Press refuses a button that cannot be pressed and
        // throws, while the Tap below sends plain pointer input, as a player would, and must
        // simply do nothing.
        EXPECT_THROW(h.Press("HouseInterstitial/Close"), HarnessError);
        h.Tap(close.Center());  // a player's tap on the inactive button
        EXPECT_TRUE(A().interstitialShown());
        EXPECT_EQ(closed, 0);
    }
    // The third second ends the count. The label loses its number and Press, which threw until
    // now, goes through.
    h.Seconds(1);
    EXPECT_EQ(h.Text("HouseInterstitial/Close/Label"), "Close");
    h.Press("HouseInterstitial/Close");
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(A().interstitialShown());
    EXPECT_TRUE(A().bannerShown()) << "closed after a game over: the manager shows the banner again";
    h.Frames(1);
    EXPECT_TRUE(M().interstitialAd->IsLoaded()) << "the next one is loaded";
    // Time for a late second event to show itself: the count of closes must still be one.
    h.Seconds(2);
    EXPECT_EQ(closed, 1);

    // The next one counts from the start again.
    M().DisplayInterstitialAd();
    EXPECT_EQ(h.Text("HouseInterstitial/Close/Label"), "Close in 3");
    // The button was left pressable by the last showing, so this also proves that the state is set
    // again for each one and not only when the overlay is built.
    EXPECT_FALSE(h.Object("HouseInterstitial/Close").GetComponent<Button>()->interactable);
}

TEST_F(HouseAdsTest, AnInterstitialLoadAnswersAtTheNextPump) {
    const struct {
        bool fill;
        bool loaded;
        int failures;
    } cases[] = {{true, true, 0}, {false, false, 1}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.fill ? "fill" : "no fill");
        // The fill setting is chosen before LoadAd, and the ad made here is separate from the
        // manager's own, so the manager's loading does not disturb the counts.
        A().SetInterstitialFill(c.fill);
        auto ad = h.runtime().bannerAds().CreateInterstitial("ca-app-pub-test/1");
        int failed = 0, closed = 0;
        std::string why;
        ad->OnAdFailedToLoad.Subscribe(M(), [&](InterstitialAd&, const AdEventArgs& a) { ++failed, why = a.message; });
        ad->OnAdClosed.Subscribe(M(), [&](InterstitialAd&, const AdEventArgs&) { ++closed; });
        ad->LoadAd({});
        // LoadAd only asks. Both outcomes arrive at the next pump, so a caller has until then to
        // act on the ad, and its handlers are never entered from within its own call.
        EXPECT_FALSE(ad->IsLoaded());
        EXPECT_EQ(failed, 0) << "never from inside LoadAd";
        h.Frames(1);
        EXPECT_EQ(ad->IsLoaded(), c.loaded);
        EXPECT_EQ(failed, c.failures);
        EXPECT_EQ(why, c.failures ? "No fill" : "");
        // Show is called in both cases on purpose: on an ad that did not load it puts nothing on
        // screen, and the half second after it shows that it raises no further failure.
        ad->Show();
        EXPECT_EQ(A().interstitialShown(), c.loaded);
        h.Seconds(0.5);
        EXPECT_EQ(failed, c.failures);
        // Destroyed while on screen: taken down at the next pump, with no event.
        ad->Destroy();
        h.Frames(1);
        EXPECT_FALSE(A().interstitialShown());
        EXPECT_EQ(closed, 0);
    }
}

TEST_F(HouseAdsTest, TheVideoRunsFiveSecondsWithItsProgressThenFinishes) {
    M().AD_STATUS = "gift";
    ASSERT_TRUE(Rewarded().IsReady());
    M().DisplayRewardedVideoAd();
    ASSERT_TRUE(A().videoShown());
    EXPECT_FALSE(Rewarded().IsReady()) << "one video at a time";
    EXPECT_EQ(h.Text("HouseVideo/Bottom/Countdown"), "Reward in 5 s");
    // Below any real width, so the first comparison holds even if the bar were still empty. From
    // then on each sample must be strictly wider than the one before.
    float width = -1;
    std::set<std::string> headlines;
    // Nine steps of half a second stop at 4.5 of the 5 seconds, so everything in the loop is
    // checked while the video is still running and no reward has been given.
    for (int i = 1; i <= 9; ++i) {
        h.Seconds(0.5);
        const float w = h.RectOf("HouseVideo/Bottom/Track/Fill").w;
        EXPECT_GT(w, width) << "at " << i * 0.5 << " s";
        width = w;
        // Gathers the headline of whichever scene is active at each sample. The set drops repeats,
        // so its size at the end is the number of different scenes seen.
        for (GameObject* s : h.Object("HouseVideo/Scenes").children())
            if (s->activeSelf()) headlines.insert(h.Text("HouseVideo/Scenes/" + s->name() + "/Headline"));
        EXPECT_TRUE(A().videoShown());
        EXPECT_FALSE(M().IS_VIDEO_WATCHED);
    }
    // Half a second is left and the label says 1: a part of a second counts as a whole one, so the
    // countdown does not reach 0 while the video still runs.
    EXPECT_EQ(h.Text("HouseVideo/Bottom/Countdown"), "Reward in 1 s");
    EXPECT_LT(width, h.RectOf("HouseVideo/Bottom/Track").w);
    EXPECT_EQ(headlines.size(), 3u) << "its three scenes in turn";
    // The last half second brings the total to five. The manager's watched flag turns true only
    // now, together with the overlay closing.
    h.Seconds(0.5);
    EXPECT_TRUE(M().IS_VIDEO_WATCHED);
    EXPECT_FALSE(M().ERROR_LOADING_AD);
    EXPECT_FALSE(A().videoShown());
    EXPECT_TRUE(Rewarded().IsReady()) << "ready again once it closed";
}

TEST_F(HouseAdsTest, SkipEndsTheVideoAsSkippedOnce) {
    Results got;
    ShowVideo(got);
    h.Seconds(1.5);
    EXPECT_TRUE(got.empty());
    h.Press("HouseVideo/Skip");
    EXPECT_EQ(got, Results{ShowResult::Skipped});
    EXPECT_FALSE(A().videoShown());
    EXPECT_TRUE(Rewarded().IsReady());
    // The video had 3.5 seconds left when it was skipped. Waiting five passes its natural end, so
    // a clock still running would add a Finished to the vector.
    h.Seconds(5);
    EXPECT_EQ(got, Results{ShowResult::Skipped});
}

TEST_F(HouseAdsTest, AVideoThatCannotBeShownOrHasNoNetworkFails) {
    const std::string probe = "http://probe.test/";
    // Each row sets the service up, then gives what is expected before any frame runs. Being ready
    // depends on fill alone: with no network the service still says it is ready, opens the overlay
    // in its connecting state and fails afterwards.
    const struct {
        const char* name;
        bool fill, requireNetwork, online;
        ScriptedWeb::Answer answer;
        bool ready, connecting;
    } cases[] = {
        {"no fill", false, false, true, {}, false, false},
        {"no network", true, true, false, {}, true, true},
        {"the probe gets an error", true, true, true, {503, "", "HTTP/1.1 503 Service Unavailable", 1}, true, true},
        {"a slow probe is waited for, then the video plays", true, true, true, {200, "ok", "", 30}, true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        A().SetRewardedFill(c.fill);
        A().SetRequireNetwork(c.requireNetwork);
        h.Web().SetOffline(!c.online);
        h.Web().SetAnswer(probe, c.answer);
        EXPECT_EQ(Rewarded().IsReady(), c.ready);
        Results got;
        ShowVideo(got);
        // Even a video with no fill reports later, not inside Show. For the rows that need the
        // network the overlay is already up at this point, waiting for the probe.
        EXPECT_TRUE(got.empty()) << "never from inside Show";
        EXPECT_EQ(A().videoShown(), c.connecting);
        if (c.connecting) {
            EXPECT_TRUE(h.Visible("HouseVideo/Connecting"));
            EXPECT_FALSE(h.Visible("HouseVideo/Scenes/Scene0"));
            EXPECT_EQ(h.Text("HouseVideo/Bottom/Countdown"), "Reward in 5 s");
        }
        h.Frames(3);
        // Only the last row, with its delay of 30 frames, is still waiting after the three frames
        // above. The others have their answer by now and go on to the failure checks below.
        if (c.answer.delayFrames > 3) {
            // The wait: still connecting, then it plays its five seconds from the start.
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(h.Visible("HouseVideo/Connecting"));
            h.Seconds(0.5);
            EXPECT_FALSE(h.Visible("HouseVideo/Connecting"));
            // Counted from the three frames above, the video is unfinished at 5.4 seconds and
            // finished at 5.6. Its five seconds therefore began after the first 0.4, when the
            // probe was answered, and not at Show. A clock that ran during the wait would fail
            // here.
            h.Seconds(4.9);
            EXPECT_TRUE(got.empty());
            h.Seconds(0.2);
            EXPECT_EQ(got, Results{ShowResult::Finished});
            continue;
        }
        EXPECT_EQ(got, Results{ShowResult::Failed});
        EXPECT_FALSE(A().videoShown());
        h.Seconds(1);
        EXPECT_EQ(got, Results{ShowResult::Failed});
    }
    // Three of the four rows need the network. The offline row counts too, since its request is
    // recorded although it fails; the row with no fill fails without asking.
    EXPECT_EQ(std::count(h.Web().requested().begin(), h.Web().requested().end(), probe), 3)
        << "one GET of the probe address for each video that needs the network";

    // A second video asked for while one plays fails alone.
    A().SetRequireNetwork(false);
    // Fill is still on from the last row above, so the second video can fail only because the
    // first one is playing. Separate vectors show which of the two each result belongs to.
    Results first, second;
    ShowVideo(first);
    h.Seconds(1);
    ShowVideo(second);
    h.Frames(1);
    EXPECT_EQ(second, Results{ShowResult::Failed});
    EXPECT_TRUE(first.empty());
    // One second, one frame and 4.1 seconds take the first video just past its five: the refused
    // request neither stopped it nor started it again.
    h.Seconds(4.1);
    EXPECT_EQ(first, Results{ShowResult::Finished});
}

TEST_F(HouseAdsTest, WhileAnAdCoversTheScreenTheSceneBelowGetsNoTouch) {
    enum class Kind { Interstitial, Video };
    for (Kind kind : {Kind::Interstitial, Kind::Video}) {
        SCOPED_TRACE(kind == Kind::Interstitial ? "interstitial" : "video");
        // Loaded afresh for each kind, because the round before ends with a touch that raises
        // localTime to 5 and this one has to start from 0.
        h.Load("PlayerScene");
        h.Frames(2);
        ASSERT_EQ(PlayField("localTime"), "0");
        Results got;
        if (kind == Kind::Interstitial) {
            ASSERT_TRUE(M().interstitialAd->IsLoaded());
            M().DisplayInterstitialAd();
            ASSERT_TRUE(A().interstitialShown());
        } else {
            ShowVideo(got);
            ASSERT_TRUE(A().videoShown());
        }
        // A player's taps on a scene button and on the spinner: nothing below hears them.
        try {
            // Press must refuse with the reason that the button is covered. Checking the text
            // matters, since a HarnessError for another cause would otherwise pass for the ad
            // doing its work.
            h.Press("Canvas/BottomBar/HomeButton");
            ADD_FAILURE() << "pressed through the ad";
        } catch (const HarnessError& e) {
            EXPECT_NE(std::string(e.what()).find("covered at its centre"), std::string::npos) << e.what();
        }
        h.Tap(h.RectOf("Canvas/BottomBar/HomeButton").Center());
        EXPECT_FALSE(h.runtime().input().GetPointerDown());
        // A press held over a frame and then let go, so that the down, held and up states are each
        // looked at. Input that leaked through in only one of them would still be found.
        h.PointerDown({540, 1150});
        h.Frames(1);
        EXPECT_FALSE(h.runtime().input().GetPointerDown());
        EXPECT_FALSE(h.runtime().input().pointerHeld);
        h.PointerUp({540, 1150});
        h.Frames(1);
        EXPECT_FALSE(h.runtime().input().pointerUp);
        EXPECT_EQ(h.runtime().activeSceneName(), "PlayerScene");
        EXPECT_EQ(PlayField("localTime"), "0") << "the game saw no touch";

        if (kind == Kind::Interstitial) {
            // The interstitial can be closed only after its three-second count, while the video's
            // Skip works straight away.
            h.Seconds(3);
            h.Press("HouseInterstitial/Close");
        } else {
            h.Press("HouseVideo/Skip");
            EXPECT_EQ(got, Results{ShowResult::Skipped});
        }
        // With no modal canvas left, touches go to the scene again. The tap that follows is the
        // control for the checks above: the same spot that did nothing under the ad now raises
        // localTime from 0 to 5.
        EXPECT_EQ(h.runtime().ui().ModalCanvas(h.runtime().world()), nullptr);
        h.Tap({540, 1150});
        EXPECT_TRUE(h.runtime().input().GetPointerDown());
        EXPECT_EQ(PlayField("localTime"), "5") << "once it is gone a touch boosts the spin";
    }
}

TEST_F(HouseAdsTest, ASceneLoadKeepsAShownAdAndItsResultArrivesOnce) {
    // The video: its clock goes on through the loads, and it reports once.
    Results got;
    ShowVideo(got);
    h.Seconds(1);
    h.Load("ShopScene");
    EXPECT_TRUE(A().videoShown());
    h.Seconds(1.5);
    h.Load("HomeScene");  // the launch scene again: a second manager removes itself
    // 1, 1.5 and 2.4 seconds make 4.9, just short of the end, and the 0.2 below crosses it. A
    // clock started again by either scene load would still be running then.
    h.Seconds(2.4);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(A().videoShown());
    h.Seconds(0.2);
    EXPECT_EQ(got, Results{ShowResult::Finished});
    h.Seconds(2);
    EXPECT_EQ(got, Results{ShowResult::Finished});
    // The root stays in the world after the video has closed, hidden, and there is still only one
    // after two scene loads.
    EXPECT_EQ(RootsNamed("HouseVideo"), 1);

    // The interstitial: its count goes on, and closing raises one event.
    int closed = 0;
    M().interstitialAd->OnAdClosed.Subscribe(M(), [&](InterstitialAd&, const AdEventArgs&) { ++closed; });
    M().DisplayInterstitialAd();
    // Two seconds here and 1.1 after the load make 3.1, just over the count of three. If the load
    // restarted the count, the button would not be pressable and Press would throw.
    h.Seconds(2);
    h.Load("PlayerScene");
    EXPECT_TRUE(A().interstitialShown());
    h.Seconds(1.1);
    h.Press("HouseInterstitial/Close");
    h.Load("DemoScene");
    h.Seconds(1);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(RootsNamed("HouseInterstitial"), 1);
}

TEST_F(HouseAdsTest, OverlaysThatWentAwayAreBuiltAgainAndARelaunchStartsClean) {
    M().DisplayBannerAd();
    Results got;
    ShowVideo(got);
    h.Seconds(1);
    // Nothing in the game destroys a survivor, but if its objects go, nothing dangles.
    World& world = h.runtime().world();
    // Every root except the two overlays goes on the list to keep. Survivors are normally spared
    // by a scene load, so keepSurvivors is false to have these two really destroyed.
    std::vector<GameObject*> keep;
    for (auto& r : world.roots())
        if (r.get() != A().bannerObject() && r.get() != A().videoObject()) keep.push_back(r.get());
    world.DestroyAllExcept(keep, /*keepSurvivors=*/false);
    EXPECT_EQ(A().bannerObject(), nullptr);
    // The loss is dealt with at the next frame: the playing video reports Failed, and the banner,
    // still wanted, gets new objects.
    h.Frames(1);
    EXPECT_EQ(got, Results{ShowResult::Failed}) << "its video went away";
    EXPECT_TRUE(A().bannerShown()) << "the banner is built again while it is wanted";
    // Reports into the same vector, so the order of the two results can be checked: the lost video
    // first, then the one played on a rebuilt overlay.
    ShowVideo(got);
    ASSERT_TRUE(A().videoShown());
    h.Seconds(5);
    EXPECT_EQ(got, (Results{ShowResult::Failed, ShowResult::Finished}));

    // A relaunch while the video plays: its listener went with the old world and hears nothing.
    ShowVideo(got);
    M().DisplayInterstitialAd();
    h.Seconds(1);
    h.Relaunch();
    EXPECT_FALSE(A().videoShown());
    EXPECT_FALSE(A().bannerShown());
    EXPECT_FALSE(A().IsReady()) << "not before the new launch's manager initialises it";
    h.Load("DemoScene");
    h.Frames(2);
    // Long enough for the old video to have reached its end. The vector must keep its two results,
    // so neither a finish nor a failure of that video was reported to the old listener.
    h.Seconds(5);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(Rewarded().IsReady());
    M().DisplayBannerAd();
    EXPECT_TRUE(A().bannerShown());
    Results again;
    ShowVideo(again);
    h.Seconds(5);
    EXPECT_EQ(again, Results{ShowResult::Finished});
    // The interstitial was on screen when the game was relaunched. The new launch must have a
    // loaded one of its own and be able to show it, with nothing left over from the old one.
    ASSERT_TRUE(M().interstitialAd->IsLoaded());
    M().DisplayInterstitialAd();
    EXPECT_TRUE(A().interstitialShown());
}

TEST(HouseAdsContent, WithoutItsTemplatesAnAdCannotShowAndSaysSoOnce) {
    // The test assets are used here for what they lack: the overlay templates named in the loop at
    // the end. The manager itself is there, so the game asks for its ads as usual.
    HarnessOptions o = WithHouseAds(test::TestAssets());
    Harness h(o);
    h.Load("AdHome");
    h.Frames(2);
    ADManager& m = *ADManager::instance;
    int closed = 0;
    m.interstitialAd->OnAdClosed.Subscribe(m, [&](InterstitialAd&, const AdEventArgs&) { ++closed; });
    Results got;
    // Two rounds tell "once" from "each time": three overlays would give six error lines if every
    // attempt were logged, and three are expected. The frames at the end of a round let the
    // video's failure arrive and the next interstitial load.
    for (int i = 0; i < 2; ++i) {
        m.DisplayBannerAd();
        m.DisplayInterstitialAd();
        h.runtime().rewardedAds().Show("rewardedVideo", ShowOptions{[&got](ShowResult r) { got.push_back(r); }});
        h.Frames(2);
    }
    EXPECT_FALSE(h.House().bannerShown());
    EXPECT_EQ(got, (Results{ShowResult::Failed, ShowResult::Failed}));
    EXPECT_EQ(closed, 2) << "an interstitial with nothing to show it on closes at once";
    std::vector<std::string> errors = h.Errors();
    ASSERT_EQ(errors.size(), 3u) << "one line for each overlay, once";
    for (const char* name : {"Ads/HouseBanner", "Ads/HouseInterstitial", "Ads/HouseVideo"}) {
        bool named = false;
        for (auto& e : errors)
            named = named || (e.find("house ads: ") != std::string::npos && e.find(name) != std::string::npos);
        EXPECT_TRUE(named) << name;
    }
}

// The three ads drawn for real in the window, over the play scene (SDL's offscreen driver
// gives a GLES 3 context with no display). With TW_HOUSE_SHOTS=DIR it also saves what it
// draws there for a person to look at, and runs at 1080 x 1920 too (slow on a software
// renderer, so only then).
const char* ShotsDir() {
    const char* d = std::getenv("TW_HOUSE_SHOTS");
    // An empty value counts as unset, so callers need only test the pointer.
    return d && *d ? d : nullptr;
}

// Runs the real window game at the width and height given as the parameter. Helper positions are
// in the canvas's reference units, and Tap and PixelAt turn them into pixels, so one test body
// serves both sizes.
class HouseAdsOnScreen : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
    void SetUp() override {
        if (GetParam().first > 540 && !ShotsDir()) GTEST_SKIP() << "set TW_HOUSE_SHOTS=DIR to draw at 1080 x 1920 too";
        // Set before the game is built, because SDL reads its driver choice when it starts.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The process id keeps the data folders of test processes running at the same time apart.
        dir_ = std::filesystem::temp_directory_path() / ("twirlaxy-house-" + std::to_string(::getpid()));
        WindowOptions o;
        o.hidden = true;
        o.scene = "PlayerScene";
        o.echoLog = false;
        o.dataDir = dir_.string();
        std::tie(o.width, o.height) = GetParam();
        try {
            game_ = std::make_unique<WindowGame>(o);
        } catch (const WindowUnavailable& e) {
            GTEST_SKIP() << "no GLES 3 context here: " << e.what();
        }
        Run(0.5);
    }
    void TearDown() override {
        // The game goes first, so nothing is using the folder when it is removed. This also runs
        // after a skip in SetUp, when there may be no game; resetting an empty pointer does
        // nothing.
        game_.reset();
        std::filesystem::remove_all(dir_);
    }
    // Game time in frames of a tenth of a second: each frame is drawn, and few are needed.
    void Run(double seconds) {
        // Rounded, not cut off: a product such as 2.8 * 10 may land just under 28 in floating
        // point, and truncating it would lose a frame.
        for (int i = 0; i < static_cast<int>(std::lround(seconds * 10)); ++i) game_->Frame(0.1f, {});
    }
    void Tap(Vec2 ref) {
        Vec2 px = game_->runtime().ui().CanvasToScreen(ref);
        // Down and up arrive in the same frame, so the whole tap takes one tenth of a second of
        // game time.
        game_->Frame(0.1f, {InputEvent::Pointer(InputEvent::Type::PointerDown, px),
                            InputEvent::Pointer(InputEvent::Type::PointerUp, px)});
    }
    Rect RectOf(const char* path) {
        return game_->runtime().world().FindPath(path)->GetComponent<RectTransform>()->rect();
    }
    // Always returns the pixels for the checks; the file is written only when a folder is set. The
    // size is part of the name, as in banner-540x960.png, so the two sizes do not overwrite each
    // other.
    RgbImage Shot(const std::string& name) {
        if (const char* shots = ShotsDir()) {
            auto [w, h] = GetParam();
            game_->SaveScreenshot(std::string(shots) + "/" + name + "-" + std::to_string(w) + "x" + std::to_string(h) +
                                  ".png");
        }
        return game_->runtime().capture().ReadScreen();
    }
    // Reads rows of three bytes per pixel. With a scale of 0.5 and an image 540 wide, the point
    // {540, 1500} is pixel (270, 750), at byte (750 * 540 + 270) * 3 = 1215810. The clamp keeps a
    // point on the far edge inside the image.
    std::array<int, 3> PixelAt(const RgbImage& img, Vec2 ref) {
        float s = game_->runtime().ui().scale();
        int x = std::clamp(int(ref.x * s), 0, img.width - 1), y = std::clamp(int(ref.y * s), 0, img.height - 1);
        const std::uint8_t* p = &img.pixels[(size_t(y) * size_t(img.width) + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
    // The sum runs from 0 to 765; the margins of 60, 120 and 150 in the test below are on that
    // scale.
    static int Brightness(std::array<int, 3> c) { return c[0] + c[1] + c[2]; }
    std::filesystem::path dir_;
    std::unique_ptr<WindowGame> game_;
};

TEST_P(HouseAdsOnScreen, TheBannerTheInterstitialAndTheVideoAsAPlayerSeesThem) {
    ADManager& m = *ADManager::instance;
    const RgbImage before = game_->runtime().capture().ReadScreen();
    const Vec2 below{540, 1500};  // the play scene, well below the strip

    // The banner: drawn over the top strip only.
    m.DisplayBannerAd();
    Run(1);
    const RgbImage banner = Shot("banner");
    const Rect strip = RectOf("HouseBanner/Strip");
    auto onStrip = PixelAt(banner, {strip.x + strip.w * 0.55f, strip.y + strip.h * 0.85f});
    EXPECT_GT(onStrip[2], onStrip[1]) << "the strip's violet fill";
    // An exact match, so the spot chosen must be one where the play scene itself does not change
    // during the second that passes.
    EXPECT_EQ(PixelAt(banner, below), PixelAt(before, below)) << "the scene below is untouched";
    if (ShotsDir()) {
        game_->runtime().world().FindPath("HouseBanner")->GetComponent<HouseBanner>()->ShowOffer(1);  // an effect
        Run(1);
        Shot("banner-effect");
    }

    // The interstitial: the whole screen, the close button dim while it counts.
    m.DisplayInterstitialAd();
    Run(0.5);
    const RgbImage counting = Shot("interstitial-counting");
    const Rect close = RectOf("HouseInterstitial/Close");
    // 0.5 and 2.8 seconds make 3.3, past the count of three, so the two pictures show the same
    // button before and after it becomes pressable.
    Run(2.8);
    const RgbImage closable = Shot("interstitial-closable");
    const Vec2 onButton{close.x + 40, close.Center().y};  // beside its label
    EXPECT_GT(Brightness(PixelAt(closable, onButton)), Brightness(PixelAt(counting, onButton)) + 60)
        << "the close button lights up once it can be pressed";
    auto corner = PixelAt(closable, {30, 1890});
    EXPECT_LT(Brightness(corner), 120) << "the deep backdrop covers the scene";
    Tap(close.Center());
    Run(0.1);
    // The overlay is still found by its path after closing: it is hidden, not destroyed.
    EXPECT_FALSE(game_->runtime().world().FindPath("HouseInterstitial")->activeSelf());

    // The video, half-way.
    game_->runtime().rewardedAds().Show("rewardedVideo", {});
    // Half of the five seconds, so the bar should end at the middle of its track. The samples at a
    // quarter and three quarters lie well clear of that edge on either side.
    Run(2.5);
    const RgbImage video = Shot("video-midway");
    const Rect track = RectOf("HouseVideo/Bottom/Track");
    auto filled = PixelAt(video, {track.x + track.w * 0.25f, track.Center().y});
    auto empty = PixelAt(video, {track.x + track.w * 0.75f, track.Center().y});
    EXPECT_GT(Brightness(filled), Brightness(empty) + 150) << "the progress bar is half full";
    // Brings the total to 5.1 seconds. No callback was given to Show, so the end is read from the
    // overlay being hidden.
    Run(2.6);
    EXPECT_FALSE(game_->runtime().world().FindPath("HouseVideo")->activeSelf()) << "it closes at its end";
    if (ShotsDir()) {
        // Its start, and the wait for the network (as with requireNetwork).
        game_->runtime().rewardedAds().Show("rewardedVideo", {});
        Run(0.3);
        Shot("video-start");
        // Drives the overlay's component directly, so the connecting look can be drawn without a
        // probe request. Skip then ends it.
        auto* run = game_->runtime().world().FindPath("HouseVideo")->GetComponent<HouseVideo>();
        run->Begin(true);
        Run(0.5);
        Shot("video-connecting");
        run->Skip();
        Run(0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HouseAdsOnScreen, ::testing::Values(std::pair{540, 960}, std::pair{1080, 1920}),
                         [](const auto& info) {
                             // Names each instance after its size, such as 540x960, so a failure
                             // or a test filter shows which one is meant.
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace tw
