// The menus' shared look, checked on the game's own scenes with every popup and hidden part
// shown: every pressable thing is at least a finger (48 dp, 132 units) either way, every
// text takes a size of the type scale, and every popup's dim covers the whole screen, on a
// phone's shape and on a wider one. The desktop overlays take the same figures, written in
// their templates, and show whatever their templates say. Also the empty leaderboard's way
// out: its Play button.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "engine/core/Runtime.h"
#include "game/ads/ADManager.h"
#include "platform/UI.h"
#include "services/ads/HouseAds.h"
#include "services/share/ShareSheetOverlay.h"
#include "support/Support.h"

namespace tw {
namespace {

// The type scale of scripts/make-scenes, which the overlays' templates use too.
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
    } menus[] = {{"HomeScene", 7},
                 {"ShopScene", 0},
                 {"FidgetSelectionScene", 4},
                 {"EffectSelectionScene", 4},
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

// The overlays' look is their templates' alone: a maintainer's edit to a size, a colour, a
// radius or a button's size shows as written, with nothing re-styling the overlay as it is
// built or filled. Each row edits one field of a copy of the game's content.
TEST(OverlayLook, WhatATemplateSaysIsWhatTheOverlayShows) {
    struct Edit {
        const char* file;       // under templates/
        const char* path;       // the object, below the template's root
        const char* component;  // "Text", "Image", or "rect" for its placement
        const char* field;
        nlohmann::json value;
    };
    const std::vector<Edit> edits = {
        {"Ads/HouseBanner", "Strip/Offers/Offer0/Name", "Text", "fontSize", 60},
        {"Ads/HouseInterstitial", "Card/Title", "Text", "fontSize", 90},
        {"Ads/HouseInterstitial", "AdTag/Label", "Text", "bestFit", false},
        {"Ads/HouseInterstitial", "Card", "Image", "cornerRadius", 20},
        {"Ads/HouseInterstitial", "Card/Fill", "Image", "color", {0.5, 0.1, 0.1, 1}},
        {"Ads/HouseInterstitial", "Close", "Image", "color", {0.9, 0.2, 0.3, 1}},
        {"Ads/HouseVideo", "Skip", "rect", "size", {200, 100}},
        {"Ads/HouseVideo", "Skip/Label", "Text", "fontSize", 40},
        {"Share/ShareSheet", "Panel/Title", "Text", "fontSize", 80},
        {"Share/ShareSheet", "Panel/Subject", "Text", "fontSize", 50},
        {"Share/ShareSheet", "Panel", "Image", "cornerRadius", 30},
        {"Share/ShareSheet", "Panel/Actions/Email", "Image", "color", {0.2, 0.3, 0.9, 1}},
        {"Share/ShareSheet", "Panel/Actions/Copy", "rect", "size", {300, 140}},
        {"Share/ShareSheet", "Panel/Close/Label", "Text", "color", {0.7, 0.7, 0.8, 1}},
        {"Share/ShareSheet", "Panel/Close", "rect", "size", {600, 120}},
    };
    namespace fs = std::filesystem;
    const fs::path assets = fs::temp_directory_path() / ("twirlaxy-look-" + std::to_string(::getpid()));
    fs::remove_all(assets);
    fs::copy(TW_ASSET_DIR, assets, fs::copy_options::recursive);
    struct Removed {
        fs::path dir;
        ~Removed() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } removed{assets};
    auto node = [](nlohmann::json& root, const std::string& path) -> nlohmann::json& {
        nlohmann::json* o = &root;
        for (size_t at = 0; at < path.size();) {
            const size_t end = std::min(path.find('/', at), path.size());
            const std::string name = path.substr(at, end - at);
            auto& kids = (*o)["children"];
            auto it = std::find_if(kids.begin(), kids.end(), [&](const nlohmann::json& c) { return c["name"] == name; });
            if (it == kids.end()) throw std::runtime_error("no object '" + path + "'");
            o = &*it;
            at = end + 1;
        }
        return *o;
    };
    for (const Edit& e : edits) {
        const fs::path file = assets / "templates" / (std::string(e.file) + ".json");
        nlohmann::json t = nlohmann::json::parse(std::ifstream(file));
        nlohmann::json& o = node(t, e.path);
        if (std::string(e.component) == "rect") {
            o["rect"][e.field] = e.value;
        } else {
            auto& comps = o["components"];
            auto it = std::find_if(comps.begin(), comps.end(),
                                   [&](const nlohmann::json& c) { return c["type"] == e.component; });
            ASSERT_NE(it, comps.end()) << e.file << ": " << e.path;
            (*it)[e.field] = e.value;
        }
        std::ofstream(file) << t.dump(1);
    }

    {
        HarnessOptions o = test::GameAssets();
        o.assetDir = assets;
        o.houseAds = true;
        Harness h(o);
        h.Load("DemoScene");
        h.Frames(2);
        ADManager::instance->DisplayBannerAd();
        ADManager::instance->DisplayInterstitialAd();
        h.Frames(2);
        h.runtime().rewardedAds().Show("rewardedVideo", {});
        ShareContent share;
        share.subject = "Twirlaxy 3D";
        share.text = "Spin with me";
        h.ShareSheet().Show(share);
        h.Frames(2);
        ASSERT_TRUE(h.Errors().empty()) << h.Errors().front();
        auto rgba = [](Color c) {
            return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " " +
                   std::to_string(c.a);
        };
        auto color = [&](const nlohmann::json& v) {
            return rgba({v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()});
        };
        for (const Edit& e : edits) {
            const std::string root = std::string(e.file).substr(std::string(e.file).find('/') + 1);
            const std::string path = root + "/" + e.path, field = e.field, component = e.component;
            SCOPED_TRACE(path + " " + component + "." + field);
            ASSERT_TRUE(h.Visible(path));
            GameObject& g = h.Object(path);
            const Text* t = g.GetComponent<Text>();
            const Image* i = g.GetComponent<Image>();
            if (component == "Text" && field == "fontSize") {
                EXPECT_EQ(t->fontSize, e.value.get<float>());
            } else if (component == "Text" && field == "bestFit") {
                EXPECT_EQ(t->bestFit, e.value.get<bool>());
            } else if (component == "Text" && field == "color") {
                EXPECT_EQ(rgba(t->color), color(e.value));
            } else if (component == "Image" && field == "cornerRadius") {
                EXPECT_EQ(i->cornerRadius, e.value.get<float>());
            } else if (component == "Image" && field == "color") {
                EXPECT_EQ(rgba(i->color), color(e.value));
            } else if (component == "rect" && field == "size") {
                const Rect r = h.RectOf(path);
                EXPECT_EQ(r.w, e.value[0].get<float>());
                EXPECT_EQ(r.h, e.value[1].get<float>());
            } else {
                ADD_FAILURE() << "no check for this field";
            }
        }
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

}  // namespace
}  // namespace tw
