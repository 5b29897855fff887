// Navigation: ButtonsController's loads (no click) and its Escape rule, and the shop's
// controller (the banner as it opens, the two catalogues with a click).
#include <gtest/gtest.h>

#include "engine/test_content_files.h"
#include "game/state/GameConstantsController.h"
#include "support/Support.h"

namespace tw {
namespace {

// The six scene names as small stand-in scenes, each saying which it is, and a launch
// scene with the ad manager, a ButtonsController and the shop's controller.
class Navigation : public ::testing::Test {
protected:
    // The scenes and the clip are written before the harness is built on their directory. The
    // constructor ends two frames into Start, so each test begins with its three objects already
    // running.
    Navigation() {
        for (const char* name : {"HomeScene", "PlayerScene", "ShopScene", "FidgetSelectionScene",
                                 "EffectSelectionScene", "AllTimesTopScorersScene"})
            assets.Write(std::string("scenes/") + name + ".json",
                         std::string(R"({ "objects": [ { "name": ")") + name + R"(" } ] })");
        assets.Write("scenes/Start.json", R"({ "objects": [
            { "name": "ADManager", "components": [ { "type": "ADManager" } ] },
            { "name": "Nav", "components": [ { "type": "ButtonsController" } ] },
            { "name": "Shop", "components": [ { "type": "ShopSceneController", "buttonClickClip": { "asset": "audio/click" } },
                                              { "type": "AudioSource" } ] } ] })");
        assets.Write("audio/click.json", R"({ "kind": "click" })");
        HarnessOptions o = test::TestAssets();
        o.assetDir = assets.dir();
        // With no launch scene named, the explicit load of Start below decides what runs first.
        o.launchScene = "";
        h = std::make_unique<Harness>(o);
        h->Load("Start");
        h->Frames(2);
    }
    // Counts the one-shot events in the harness's whole audio log, so a test has to compare the
    // count before and after its action.
    int Clicks() const {
        int n = 0;
        for (auto& e : h->Audio()) n += e.kind == AudioEvent::Kind::OneShot ? 1 : 0;
        return n;
    }
    test::ScratchAssets assets;
    std::unique_ptr<Harness> h;
};

// The sound is on here because the shop's two rows expect one click each, and with it off they
// would give none. The ButtonsController rows expect zero even so.
TEST_F(Navigation, EachHandlerLoadsItsSceneAndOnlyTheShopsClick) {
    GameConstantsController::IS_AUDIO_ENABLED = true;
    const struct {
        const char* path;
        const char* component;
        const char* handler;
        const char* scene;
        int clicks;
    } cases[] = {
        {"Nav", "ButtonsController", "ShopScene", "ShopScene", 0},
        {"Nav", "ButtonsController", "PlayerScene", "PlayerScene", 0},
        {"Nav", "ButtonsController", "PlayerSceneTime", "PlayerScene", 0},
        {"Nav", "ButtonsController", "HomeScene", "HomeScene", 0},
        {"Nav", "ButtonsController", "FidgetSelectionScene", "FidgetSelectionScene", 0},
        {"Nav", "ButtonsController", "EffectSelectionScene", "EffectSelectionScene", 0},
        {"Shop", "ShopSceneController", "FidgetSelectionScene", "FidgetSelectionScene", 1},
        {"Shop", "ShopSceneController", "EffectSelectionScene", "EffectSelectionScene", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.component) + "." + c.handler);
        // The handler of the row before has replaced the scene, so Start is loaded again to bring
        // back Nav and Shop.
        h->Load("Start");
        h->Frames(1);
        const int before = Clicks();
        h->Call(c.path, c.component, c.handler, {});
        // No frame runs between the call and this check: the handler's load has to be complete
        // when the call returns.
        EXPECT_EQ(h->runtime().activeSceneName(), c.scene);
        EXPECT_TRUE(h->Exists(c.scene));
        EXPECT_EQ(Clicks() - before, c.clicks);
    }
}

TEST_F(Navigation, WithTheSoundOffTheShopStillNavigatesSilently) {
    GameConstantsController::IS_AUDIO_ENABLED = false;
    const int before = Clicks();
    h->Call("Shop", "ShopSceneController", "EffectSelectionScene", {});
    EXPECT_EQ(h->runtime().activeSceneName(), "EffectSelectionScene");
    EXPECT_EQ(Clicks(), before);
}

TEST_F(Navigation, EscapeQuitsWhereAButtonsControllerIsAndNowhereElse) {
    h->KeyDown(Key::Escape);
    EXPECT_TRUE(h->QuitRequested());

    // The second harness starts without a quit request, so the first half's Escape cannot decide
    // the second half's result.
    HarnessOptions o = test::TestAssets();
    o.assetDir = assets.dir();
    o.launchScene = "";
    Harness plain(o);
    plain.Load("HomeScene");  // the stand-in has no ButtonsController
    plain.KeyDown(Key::Escape);
    EXPECT_FALSE(plain.QuitRequested());
}

// The explicit hide comes first and is checked, so the banner seen at the end can only come from
// the new shop object.
TEST_F(Navigation, EnteringTheShopShowsTheBannerEvenAfterAHide) {
    h->Call("ADManager", "ADManager", "HideBannerAd", {});
    EXPECT_FALSE(h->Ads().bannerShown());
    GameObject& shop = h->runtime().world().CreateObject("Shop2");
    h->runtime().world().AddComponent(shop, *h->runtime().registry().Find("ShopSceneController"));
    // The component is added by hand to an object made in the running scene, so it is awakened by
    // hand too, with no scene load involved.
    h->runtime().world().Awaken(shop);
    EXPECT_TRUE(h->Ads().bannerShown());
}

}  // namespace
}  // namespace tw
