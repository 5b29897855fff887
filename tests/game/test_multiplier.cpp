// The play scene's ads and the point multiplier: the banner's moments, the game-over
// draws, and every way the multiply button can go (paid, withdrawn, failed, skipped,
// not ready), with the arithmetic held at the 32-bit limits.
#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "game/ads/ADManager.h"
#include "game/play/MainFidgetSpinner.h"
#include "game/state/GameConstantsController.h"
#include "platform/Physics.h"
#include "support/Support.h"

namespace tw {
namespace {

// The constructor hands this address to the game as its probe URL and Connected scripts the answer
// for the same string, so both must use this constant.
constexpr const char* kProbe = "http://probe.test/";
constexpr const char* kButton = "Canvas/GameOverPopUp/Panel/WatchAndMultiplyCoins";
constexpr const char* kPoints = "Canvas/GameOverPopUp/Panel/PoinsValuePopUp";
constexpr const char* kBalance = "Canvas/GameOverPopUp/Panel/TotalPointsValuePopUp";
constexpr const char* kMultiplied = "Canvas/GameOverPopUp/Panel/CoinsMultipliedText";

class Multiplier : public ::testing::Test {
protected:
    Multiplier() {
        HarnessOptions o = test::GameAssets();
        o.settings.probeUrl = kProbe;
        h = std::make_unique<Harness>(o);
        Harness::SetSound(true);  // a player who turned the sound on, so the clicks are heard
    }
    // A whole game: four quick touches, then ticks until the popup is up. `draws` are the
    // game over's random draws: the multiplier's one or two, then the interstitial's.
    void PlayToGameOver(std::vector<int> draws, int touches = 4) {
        h->Load("PlayerScene");
        h->Frames(1);
        for (int i = 0; i < touches; ++i) h->Tap({540, 1150});
        h->runtime().QueueRandom(std::move(draws));
        for (int i = 0; i < 60 && !h->Visible("Canvas/GameOverPopUp"); ++i) h->Frames(60);
        ASSERT_TRUE(h->Visible("Canvas/GameOverPopUp"));
    }
    int Spins() { return std::stoi(h->Text("Canvas/GameOverPopUp/Panel/SpinsValuePopUp")); }
    int Stored() { return h->Prefs().GetInt("points", -1); }
    ADManager& Ads() { return *ADManager::instance; }
    void Connected(bool yes) {
        if (yes) h->Web().SetAnswer(kProbe, {200, "<html></html>", "", 2});
        else h->Web().SetAnswer(kProbe, {0, "", "Could not resolve host: probe.test", 2});
    }
    bool Waiting() {
        return !h->Object(kButton).GetComponent<Button>()->interactable &&
               h->Visible(std::string(kButton) + "/Waiting") && !h->Visible(std::string(kButton) + "/Offer");
    }
    std::unique_ptr<Harness> h;
};

TEST_F(Multiplier, TheBannerIsHiddenAsTheSceneOpensAndShownFromTheSecondTick) {
    h->Load("HomeScene");
    h->Frames(2);
    // Shown on the home scene first, so that the check after the next load proves the play scene
    // hid it.
    Ads().DisplayBannerAd();
    h->Load("PlayerScene");
    EXPECT_FALSE(h->Ads().bannerShown());
    h->Frames(1);
    h->Tap({540, 1150});
    h->Frames(60);  // the first tick
    EXPECT_FALSE(h->Ads().bannerShown());
    h->Frames(60);  // the second
    EXPECT_TRUE(h->Ads().bannerShown());
}

TEST_F(Multiplier, GameOverDrawsTheMultiplierThenTheAd) {
    const struct {
        std::vector<int> draws;
        int multiplier;
        bool interstitial;
    } cases[] = {
        {{0, 0}, 4, false}, {{1, 1}, 5, true}, {{2, 1, 2}, 7, false}, {{2, 0, 1}, 6, true}, {{2, 2, 4}, 6, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.multiplier);
        PlayToGameOver(c.draws);
        EXPECT_EQ(GameConstantsController::RANDOM_NUMBER, c.multiplier);
        EXPECT_EQ(h->Text(std::string(kButton) + "/Offer/Multiplier"), std::to_string(c.multiplier) + " x Coins");
        EXPECT_TRUE(h->Visible(kButton));
        EXPECT_EQ(h->Ads().interstitialShown(), c.interstitial);
        EXPECT_TRUE(h->Ads().bannerShown()) << "the banner stays from the second tick";
        if (c.interstitial) {
            ASSERT_TRUE(h->Ads().CloseInterstitial());
        }
    }
}

TEST_F(Multiplier, AFinishedVideoPaysSpinsTimesTheMultiplierOnce) {
    h->Prefs().SetInt("points", 1000);
    Connected(true);
    PlayToGameOver({1, 0});  // 5 x, the banner
    const int spins = Spins();
    ASSERT_GT(spins, 0);
    EXPECT_EQ(Stored(), 1000 + spins);
    h->Press(kButton);
    EXPECT_TRUE(Waiting());
    h->Frames(5);                           // the probe's answer, the video, the payment
    EXPECT_EQ(Stored(), 1000 + 5 * spins);  // 1000 + spins - spins + 5 x spins
    EXPECT_EQ(h->Text(kPoints), std::to_string(5 * spins));
    EXPECT_EQ(h->Text(kBalance), std::to_string(1000 + 5 * spins));
    EXPECT_EQ(h->Text(kMultiplied), "Coins multiplied :)");
    EXPECT_FALSE(h->Visible(kButton));
    EXPECT_EQ(GameConstantsController::RANDOM_NUMBER, 0);
    EXPECT_TRUE(h->Ads().bannerShown());
    EXPECT_EQ(Ads().AD_STATUS, "gift");
    EXPECT_FALSE(Ads().IS_VIDEO_WATCHED);

    // Paid once: a later "watched" changes nothing.
    Ads().IS_VIDEO_WATCHED = true;
    h->Frames(3);
    EXPECT_EQ(Stored(), 1000 + 5 * spins);
}

TEST_F(Multiplier, TheWorkedExample) {
    // A balance of 1000, a game of exactly 120 spins (the spinner's own parts kept out of
    // the trigger; 60 entries of a tagged collider), the multiplier 5, a finished video.
    Connected(true);
    h->Prefs().SetInt("points", 1000);
    h->Load("PlayerScene");
    std::function<void(GameObject&)> untag = [&](GameObject& o) {
        if (o.CompareTag("Fidget")) o.SetActive(false);
        for (auto* c : o.children()) untag(*c);
    };
    for (auto& r : h->runtime().world().roots()) untag(*r);
    GameObject& arm = h->runtime().world().CreateObject("Arm");
    arm.SetTag("Fidget");
    arm.transform().SetLocalPosition({100, 0, 0});  // far from the trigger: only the calls below count
    auto& collider = static_cast<Collider&>(
        h->runtime().world().AddComponent(arm, *h->runtime().registry().Find("SphereCollider")));
    h->Frames(1);
    h->Tap({540, 1150});
    auto* game = h->Object("GameController").GetComponent<MainFidgetSpinner>();
    for (int i = 0; i < 60; ++i) game->OnTriggerEnter(collider);
    h->runtime().QueueRandom({1, 0});
    for (int i = 0; i < 60 && !h->Visible("Canvas/GameOverPopUp"); ++i) h->Frames(60);
    ASSERT_EQ(Spins(), 120);
    EXPECT_EQ(Stored(), 1120);
    EXPECT_EQ(h->Text(kPoints), "120");
    h->Press(kButton);
    h->Frames(5);
    EXPECT_EQ(Stored(), 1600);
    EXPECT_EQ(h->Text(kPoints), "600");
    EXPECT_EQ(h->Text(kBalance), "1600");
    EXPECT_EQ(h->Text(kMultiplied), "Coins multiplied :)");
}

TEST_F(Multiplier, AGameWithoutSpinsStillSaysTheCoinsWereMultiplied) {
    Connected(true);
    h->Prefs().SetInt("points", 250);
    h->Load("PlayerScene");
    // The spinner's tagged parts never reach the trigger: a game of 0 spins.
    std::function<void(GameObject&)> untag = [&](GameObject& o) {
        if (o.CompareTag("Fidget")) o.SetActive(false);
        for (auto* c : o.children()) untag(*c);
    };
    for (auto& r : h->runtime().world().roots()) untag(*r);
    h->Frames(1);
    h->Tap({540, 1150});
    h->runtime().QueueRandom({1, 0});
    for (int i = 0; i < 60 && !h->Visible("Canvas/GameOverPopUp"); ++i) h->Frames(60);
    ASSERT_EQ(Spins(), 0);
    h->Press(kButton);
    h->Frames(5);
    // 250 - 0 + 5 x 0 leaves the balance as it was, yet the message below still appears.
    EXPECT_EQ(Stored(), 250);
    EXPECT_EQ(h->Text(kPoints), "0");
    EXPECT_EQ(h->Text(kMultiplied), "Coins multiplied :)");
}

TEST_F(Multiplier, NoConnectionWithdrawsTheOffer) {
    Connected(false);
    PlayToGameOver({2, 1, 0});  // 7 x
    // Taken after game over, so it includes this game's plain spins, which the player keeps.
    const int stored = Stored();
    h->Press(kButton);
    h->Frames(4);
    EXPECT_FALSE(h->Visible(kButton));
    EXPECT_TRUE(h->Visible("Canvas/NetworkNotAvailablePopUp"));
    EXPECT_EQ(GameConstantsController::RANDOM_NUMBER, 7) << "the offer is gone from the screen but not cleared";
    // The log of ad calls holds no request for a rewarded video: the failed probe stops the flow
    // before one is shown.
    EXPECT_EQ(h->Ads().calls().end(),
              std::find(h->Ads().calls().begin(), h->Ads().calls().end(), "Rewarded.Show rewardedVideo"));
    const auto clicks = h->Audio().size();
    h->Press("Canvas/NetworkNotAvailablePopUp/Panel/Close");
    EXPECT_FALSE(h->Visible("Canvas/NetworkNotAvailablePopUp"));
    EXPECT_GT(h->Audio().size(), clicks) << "closing plays the click";
    EXPECT_EQ(Stored(), stored);
}

TEST_F(Multiplier, AVideoThatIsNotWatchedToTheEndPaysNothingAndLeavesTheBannerHidden) {
    const struct {
        const char* name;
        ScriptedAds::Rewarded outcome;
        bool errorPopup;
    } cases[] = {
        {"failed", ScriptedAds::Rewarded::Failed, true},
        {"skipped", ScriptedAds::Rewarded::Skipped, false},
        {"not ready", ScriptedAds::Rewarded::Unavailable, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connected(true);
        // Set before the press, since the outcome is wanted when the video is asked for; each case
        // then loads the play scene anew.
        h->Ads().SetRewarded(c.outcome);
        PlayToGameOver({0, 0});
        // Read again in each case, because every game over adds its own spins to the shared
        // balance.
        const int stored = Stored();
        h->Press(kButton);
        h->Frames(6);
        EXPECT_EQ(Stored(), stored);
        EXPECT_FALSE(h->Ads().bannerShown());
        EXPECT_EQ(h->Visible("Canvas/AdsManagerErrorPopUp"), c.errorPopup);
        EXPECT_FALSE(Ads().ERROR_LOADING_AD) << "the error is shown once and cleared";
        EXPECT_TRUE(Waiting()) << "nothing re-enables the button";
        EXPECT_EQ(GameConstantsController::RANDOM_NUMBER, 4);
        if (c.errorPopup) {
            h->Press("Canvas/AdsManagerErrorPopUp/Panel/Close");
            EXPECT_FALSE(h->Visible("Canvas/AdsManagerErrorPopUp"));
        }
    }
}

TEST_F(Multiplier, AHugeBalanceIsHeldAtTheLimitInsteadOfWrapping) {
    Connected(true);
    h->Prefs().SetInt("points", INT_MAX - 10);
    PlayToGameOver({2, 1, 0});  // 7 x
    // Only with more than 10 spins does the sum pass INT_MAX, so a shorter game would prove
    // nothing.
    ASSERT_GT(Spins(), 10);
    EXPECT_EQ(Stored(), INT_MAX) << "game over saturates already";
    h->Press(kButton);
    h->Frames(5);
    EXPECT_EQ(Stored(), INT_MAX);
    // The points shown are the game's own 7 x spins, untouched by the limit on the balance; the
    // spins label still holds the unmultiplied count.
    EXPECT_EQ(h->Text(kPoints), std::to_string(7 * Spins()));
}

TEST_F(Multiplier, TheNextPlaySceneClearsAnUnusedMultiplier) {
    PlayToGameOver({1, 0});
    // The value is static and outlives the scene, so an unclaimed 5 would carry into the next game
    // if nothing cleared it.
    EXPECT_EQ(GameConstantsController::RANDOM_NUMBER, 5);
    h->Press("Canvas/GameOverPopUp/Panel/SpinAgain");
    EXPECT_EQ(GameConstantsController::RANDOM_NUMBER, 0);
}

TEST_F(Multiplier, AnOutcomeLeftOverFromAnEarlierSceneIsNotActedOnInTheNextGame) {
    // A video asked for as an earlier play scene left (its probe answered in the frame of
    // the exit press) reports back after that scene is gone.
    const struct {
        const char* name;
        bool watched, failed;
    } cases[] = {{"watched", true, false}, {"failed", false, true}, {"both", true, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        h->Load("HomeScene");
        h->Frames(1);
        Ads().AD_STATUS = "gift";
        Ads().IS_VIDEO_WATCHED = c.watched;
        Ads().ERROR_LOADING_AD = c.failed;
        h->Prefs().SetInt("points", 1000);
        PlayToGameOver({1, 0});  // 5 x, the banner
        h->Frames(3);
        EXPECT_EQ(Stored(), 1000 + Spins()) << "no video was offered in this game";
        EXPECT_NE(h->Text(kMultiplied), "Coins multiplied :)");
        EXPECT_TRUE(h->Visible(kButton)) << "the offer still stands";
        EXPECT_FALSE(h->Visible("Canvas/AdsManagerErrorPopUp"));
        EXPECT_EQ(GameConstantsController::RANDOM_NUMBER, 5);
    }
}

TEST_F(Multiplier, AVideoArmedAfterAnUnshownFailureIsPaidAndLeavesNoErrorBehind) {
    // A failure reported in the frame the probe answers (no frame between for the play
    // scene to show it) belongs to no video of this game: arming the new one drops it.
    Connected(true);
    h->Prefs().SetInt("points", 1000);
    PlayToGameOver({1, 0});
    const int spins = Spins();
    h->Press(kButton);
    h->Frames(1);
    Ads().ERROR_LOADING_AD = true;               // just before the probe's answer
    GameConstantsController::RANDOM_NUMBER = 0;  // so no frame acts on it before the answer
    h->Frames(1);
    GameConstantsController::RANDOM_NUMBER = 5;
    h->Frames(4);
    EXPECT_EQ(Stored(), 1000 + 5 * spins);
    EXPECT_FALSE(Ads().ERROR_LOADING_AD);
    EXPECT_FALSE(h->Visible("Canvas/AdsManagerErrorPopUp"));
}

// A 6 or 7 needs a 2 from the first draw, one chance in three; the second draw then splits it two
// to one, giving 1/3 x 2/3 = 2/9 and 1/3 x 1/3 = 1/9.
TEST(MultiplierDraw, FollowsOneThirdOneThirdTwoNinthsOneNinth) {
    Harness h(test::TestAssets());
    constexpr int kDraws = 90000;
    std::map<int, int> seen;
    for (int i = 0; i < kDraws; ++i) ++seen[DrawMultiplier(h.runtime())];
    const std::map<int, double> expected = {{4, 1.0 / 3}, {5, 1.0 / 3}, {6, 2.0 / 9}, {7, 1.0 / 9}};
    // Catches a value outside 4 to 7, which the loop below would not look at.
    ASSERT_EQ(seen.size(), 4u);
    // With 90000 draws the standard deviation of a share is at most about 0.0016, so 0.01 leaves
    // more than six of them before chance alone fails the test.
    for (auto [m, p] : expected) EXPECT_NEAR(seen[m] / double(kDraws), p, 0.01) << m;
}

}  // namespace
}  // namespace tw
