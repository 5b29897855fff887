// The menus' shared look, checked on the game's own scenes with every popup and hidden part
// shown: every pressable thing is at least a finger (48 dp, 132 units) either way, every
// text takes a size of the type scale, and every popup's dim covers the whole screen, on a
// phone's shape and on a wider one. Also the empty leaderboard's way out: its Play button.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/Runtime.h"
#include "game/ads/ADManager.h"
#include "platform/UI.h"
#include "services/ads/HouseAds.h"
#include "services/share/ShareSheetOverlay.h"
#include "support/Support.h"

namespace tw {
namespace {

// The type scale of scripts/make-scenes and services/Style.h.
constexpr std::array<float, 5> kTypeScale{112, 72, 52, 44, 36};
constexpr float kTouch = 132;
constexpr Color kDim{0.0f, 0.0f, 0.03f, 0.72f};

const char* const kMenus[] = {"HomeScene", "ShopScene", "FidgetSelectionScene", "EffectSelectionScene",
                              "AllTimesTopScorersScene"};

struct Screen {
    int width, height;
};

class MenuLook : public ::testing::TestWithParam<Screen> {
protected:
    // Loads a menu and shows everything in it, popups and hidden parts alike, so that every
    // rectangle is laid out.
    void Open(const char* scene) {
        HarnessOptions o = test::GameAssets();
        o.width = GetParam().width;
        o.height = GetParam().height;
        h = std::make_unique<Harness>(o);
        h->Load(scene);
        ForEach([](GameObject& g) {
            if (!g.activeSelf()) g.SetActive(true);
        });
    }
    void ForEach(const std::function<void(GameObject&)>& fn) {
        std::function<void(GameObject&)> walk = [&](GameObject& g) {
            fn(g);
            for (GameObject* c : g.children()) walk(*c);
        };
        for (auto& root : h->runtime().world().roots())
            if (root->GetComponent<RectTransform>()) walk(*root);
    }
    std::unique_ptr<Harness> h;
};

TEST_P(MenuLook, EveryButtonIsAFingerWideAndTallAndEveryTextTakesASizeOfTheScale) {
    for (const char* scene : kMenus) {
        SCOPED_TRACE(scene);
        Open(scene);
        int buttons = 0;
        ForEach([&](GameObject& g) {
            const std::string path = g.path();
            if (g.GetComponent<Button>()) {
                ++buttons;
                const Rect r = h->RectOf(path);
                EXPECT_GE(r.w, kTouch) << path;
                EXPECT_GE(r.h, kTouch) << path;
            }
            if (auto* t = g.GetComponent<Text>()) {
                EXPECT_NE(std::find(kTypeScale.begin(), kTypeScale.end(), t->fontSize), kTypeScale.end())
                    << path << " is " << t->fontSize;
            }
        });
        EXPECT_GT(buttons, 0);
    }
}

TEST_P(MenuLook, EveryPopupDimsTheWholeScreen) {
    // Each scene's popups, all of which must carry the one dim.
    const struct {
        const char* scene;
        int popups;
    } menus[] = {{"HomeScene", 7}, {"ShopScene", 0}, {"FidgetSelectionScene", 4}, {"EffectSelectionScene", 4},
                 {"AllTimesTopScorersScene", 2}};
    for (auto [scene, expected] : menus) {
        SCOPED_TRACE(scene);
        Open(scene);
        const Rect screen = h->RectOf("Canvas");
        int popups = 0;
        for (GameObject* c : h->Object("Canvas").children()) {
            auto* img = c->GetComponent<Image>();
            if (!img || img->color != kDim) continue;
            ++popups;
            EXPECT_EQ(h->RectOf(c->path()), screen) << c->path();
            EXPECT_TRUE(img->raycastTarget) << c->path() << " lets taps through to the screen below";
            ASSERT_TRUE(h->Exists(c->path() + "/Panel")) << c->path();
            const Rect panel = h->RectOf(c->path() + "/Panel");
            EXPECT_GE(panel.y, 0) << c->path();
            EXPECT_LE(panel.y + panel.h, screen.h) << c->path();
        }
        EXPECT_EQ(popups, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, MenuLook, ::testing::Values(Screen{1080, 1920}, Screen{1536, 2048}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The desktop overlays take the same figures: the house banner, interstitial and video,
// and the share sheet, each as it is on screen.
TEST(OverlayLook, TheHouseAdsAndTheShareSheetUseTheTypeScaleAndFingerSizedButtons) {
    HarnessOptions o = test::GameAssets();
    o.houseAds = true;
    Harness h(o);
    h.Load("DemoScene");
    h.Frames(2);
    ADManager& ads = *ADManager::instance;
    ads.DisplayBannerAd();
    ads.DisplayInterstitialAd();
    h.Frames(2);
    h.runtime().rewardedAds().Show("rewardedVideo", {});
    ShareContent share;
    share.subject = "Twirlaxy 3D";
    share.text = "Spin with me";
    h.ShareSheet().Show(share);
    h.Frames(2);
    for (const char* root : {"HouseBanner", "HouseInterstitial", "HouseVideo", "ShareSheet"}) {
        SCOPED_TRACE(root);
        ASSERT_TRUE(h.Visible(root));
        int buttons = 0;
        std::function<void(GameObject&)> walk = [&](GameObject& g) {
            if (auto* t = g.GetComponent<Text>()) {
                EXPECT_NE(std::find(kTypeScale.begin(), kTypeScale.end(), t->fontSize), kTypeScale.end())
                    << g.path() << " is " << t->fontSize;
            }
            if (g.GetComponent<Button>() && g.activeInHierarchy()) {
                ++buttons;
                const Rect r = h.RectOf(g.path());
                EXPECT_GE(r.w, kTouch) << g.path();
                EXPECT_GE(r.h, kTouch) << g.path();
            }
            for (GameObject* c : g.children()) walk(*c);
        };
        walk(h.Object(root));
        EXPECT_EQ(buttons, std::string(root) == "ShareSheet" ? 5 : std::string(root) == "HouseBanner" ? 0 : 1);
    }
}

// With nobody on the board the empty state offers a game, through the scene's navigation.
TEST(EmptyBoard, ItsPlayButtonStartsAGame) {
    Harness h(test::GameAssets());
    h.Prefs().SetString("firebase_user_id", "me");
    h.Load("AllTimesTopScorersScene");
    h.Frames(3);
    ASSERT_TRUE(h.Visible("Canvas/Board/EmptyHint"));
    ASSERT_FALSE(h.Visible("Canvas/LoadingPopUp"));
    h.Press("Canvas/Board/EmptyHint/Play");
    EXPECT_EQ(h.runtime().activeSceneName(), "PlayerScene");
}

} // namespace
} // namespace tw
