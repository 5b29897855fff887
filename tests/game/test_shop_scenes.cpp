// The game's own scenes of navigation and the shop, played through real presses: where
// every button leads and whether it clicks, each scene's banner request and Escape rule,
// the catalogue cards (each bound to its own item), the buy popups' words, and a
// selection reaching the next game.
#include <gtest/gtest.h>

#include <map>

#include "game/state/GameConstantsController.h"
#include "support/Support.h"

namespace tw {
namespace {

// These tests build a fresh Harness, store chosen values in it, open a scene by name and press its
// buttons by their canvas paths, then read back the active scene, label texts, popups, banner and
// stored prefs. The fixture holds one harness at a time in h, and Launch replaces it, so a single
// test can loop over many independent cases. Launch has to come before Open, because loading a
// scene needs the new harness and its stored values. The card helpers turn an item name into its
// path in the grid and bring it into view before the tap.
constexpr const char* kScenes[] = {
    "HomeScene", "PlayerScene", "ShopScene", "FidgetSelectionScene", "EffectSelectionScene", "AllTimesTopScorersScene"};

// The constructor already launches with nothing stored, so a test that needs no coins or selection
// can start at Open. A test that calls Launch again throws that first harness away with everything
// stored in it.
class ShopScenes : public ::testing::Test {
protected:
    ShopScenes() { Launch(); }
    // The sound switch is set through the Harness class and not through h, so destroying the
    // harness would not by itself undo it for whatever runs next.
    ~ShopScenes() override { Harness::SetSound(false); }

    // A fresh install with `ints` and `strings` stored, the launch's home scene up and
    // settled, and the sound on unless told otherwise.
    void Launch(const std::map<std::string, int>& ints = {}, const std::map<std::string, std::string>& strings = {},
                bool sound = true) {
        // The old harness is destroyed first. Assigning directly would build the new one while the
        // old one was still alive.
        h.reset();
        h = std::make_unique<Harness>(test::GameAssets());
        // Stored before the home scene loads, so that its start-up already sees these values.
        for (auto& [k, v] : ints) h->Prefs().SetInt(k, v);
        for (auto& [k, v] : strings) h->Prefs().SetString(k, v);
        h->Load("HomeScene");
        h->Frames(2);
        // Comes last because the home scene turns the sound on while it opens; set any earlier, a
        // false passed in would be overwritten.
        Harness::SetSound(sound);
    }
    void Open(const std::string& scene) {
        h->Load(scene);
        h->Frames(1);
    }
    // Counts the one-shots in the harness's audio record, skipping events of other kinds. To judge
    // a single press, take the count before and after it and compare.
    int Clicks() const {
        int n = 0;
        for (auto& e : h->Audio()) n += e.kind == AudioEvent::Kind::OneShot ? 1 : 0;
        return n;
    }
    // Whatever is not the spinner catalogue gets "effect", so pass only one of the two catalogue
    // scenes.
    static std::string Prefix(const std::string& scene) {
        return scene == "FidgetSelectionScene" ? "fidget" : "effect";
    }
    // The card of an item: "fidget7" sits in the third row's first column.
    static std::string Card(const std::string& item) {
        // The number starts at the first digit, so "fidget12" gives 12 and row (12 - 1) / 3 + 1 =
        // 4. A name with no digit makes substr throw.
        size_t digits = item.find_first_of("0123456789");
        int n = std::stoi(item.substr(digits));
        // Subtracting one before dividing keeps the third item in its row: 3 gives row 1 and 4
        // gives row 2.
        return "Canvas/Grid/Content/Row" + std::to_string((n - 1) / 3 + 1) + "/" + item;
    }
    // Scrolls the grid until the card is in full view, then taps it.
    void PressCard(const std::string& item) {
        auto* list = h->Object("Canvas/Grid").GetComponent<ScrollList>();
        const Rect view = h->RectOf("Canvas/Grid");
        Rect card = h->RectOf(Card(item));
        // Aims to put the card's top 20 units below the top of the view. With scroll 0, the view
        // at 300 and the card at 900, the new scroll is 580.
        list->SetScroll(list->scroll() + (card.y - view.y) - 20);
        h->Frames(1);
        // Measured again after the frame, since the first rectangle dates from before the scroll.
        card = h->RectOf(Card(item));
        // A failed ASSERT returns from this helper only: the card is not pressed, but the calling
        // test goes on.
        ASSERT_GE(card.y, view.y);
        ASSERT_LE(card.y + card.h, view.y + view.h);
        h->Press(Card(item));
    }
    // Returns the labels in item order, so entry i - 1 belongs to item i: twelve spinners or nine
    // effects.
    std::vector<std::string> Labels(const std::string& scene) const {
        std::vector<std::string> out;
        const int count = scene == "FidgetSelectionScene" ? 12 : 9;
        for (int i = 1; i <= count; ++i) out.push_back(h->Text(Card(Prefix(scene) + std::to_string(i)) + "/Label"));
        return out;
    }
    std::unique_ptr<Harness> h;
};

TEST_F(ShopScenes, EachSceneMakesItsBannerRequestAndKeepsItsEscapeRule) {
    const struct {
        const char* scene;
        bool banner;  // as the scene opens
        bool escapeQuits;
    } cases[] = {
        {"HomeScene", false, true},     // its ButtonsController for the back key
        {"PlayerScene", false, false},  // no ButtonsController: the play scene ignores the key
        {"ShopScene", true, true},      // its ButtonsController leads home and to a game
        {"FidgetSelectionScene", false, true},
        {"EffectSelectionScene", true, true},
        {"AllTimesTopScorersScene", false, true},
    };
    for (auto& t : cases) {
        // Both starting states are tried because a scene that made no request would merely inherit
        // the banner it found, and one of the two passes would then fail.
        for (bool before : {false, true}) {
            SCOPED_TRACE(std::string(t.scene) + (before ? " after a shown banner" : " after a hidden banner"));
            Launch();
            if (before) h->Call("ADManager", "ADManager", "DisplayBannerAd");
            else h->Call("ADManager", "ADManager", "HideBannerAd");
            Open(t.scene);
            EXPECT_EQ(h->Ads().bannerShown(), t.banner);
            h->KeyDown(Key::Escape);
            h->Frames(1);
            EXPECT_EQ(h->QuitRequested(), t.escapeQuits);
            EXPECT_EQ(h->runtime().activeSceneName(), t.scene) << "Escape never goes back";
            EXPECT_TRUE(h->Errors().empty()) << h->Errors().front();
        }
    }
}

TEST_F(ShopScenes, EveryButtonLeadsWhereItSaysWithItsClickAndSilentlyWithTheSoundOff) {
    const struct {
        const char* from;
        const char* button;
        const char* to;
        bool click;
    } cases[] = {
        {"HomeScene", "Canvas/Play", "PlayerScene", true},
        {"HomeScene", "Canvas/Shop", "ShopScene", true},
        {"ShopScene", "Canvas/Spinners", "FidgetSelectionScene", true},
        {"ShopScene", "Canvas/Effects", "EffectSelectionScene", true},
        {"ShopScene", "Canvas/Home", "HomeScene", false},
        {"ShopScene", "Canvas/Play", "PlayerScene", false},
        {"FidgetSelectionScene", "Canvas/Home", "HomeScene", true},
        {"FidgetSelectionScene", "Canvas/Shop", "ShopScene", true},
        {"FidgetSelectionScene", "Canvas/EffectsSceneButton", "EffectSelectionScene", true},
        {"FidgetSelectionScene", "Canvas/Play", "PlayerScene", true},
        {"EffectSelectionScene", "Canvas/Home", "HomeScene", true},
        {"EffectSelectionScene", "Canvas/Shop", "ShopScene", true},
        {"EffectSelectionScene", "Canvas/FidgetSceneButton", "FidgetSelectionScene", true},
        {"EffectSelectionScene", "Canvas/Play", "PlayerScene", true},
        {"AllTimesTopScorersScene", "Canvas/LoadingPopUp/Panel/Home", "HomeScene", true},  // over the board while it loads
    };
    // The destination must be the same in both rounds; only the click depends on the sound.
    for (bool sound : {true, false}) {
        for (auto& t : cases) {
            SCOPED_TRACE(std::string(t.from) + " " + t.button + (sound ? "" : " with the sound off"));
            Launch();
            Open(t.from);
            Harness::SetSound(sound);  // after the home screen, which turns it on as it opens
            // Taken after the scene has opened, so that one-shots played earlier are not blamed on
            // the press.
            const int clicks = Clicks();
            h->Press(t.button);
            EXPECT_EQ(h->runtime().activeSceneName(), t.to);
            EXPECT_EQ(Clicks() - clicks, sound && t.click ? 1 : 0);
        }
    }
}

TEST_F(ShopScenes, PlayerSceneTimeIsPlayerScene) {
    // Launches anew for each handler, so both start from the same coins and spinner. The root
    // objects are kept as names because the next Launch destroys this world.
    auto play = [&](const char* handler) {
        Launch({{"points", 50}}, {{"player-prefs", "fidget4"}});
        h->Call("Navigation", "ButtonsController", handler);
        std::vector<std::string> roots;
        for (auto& r : h->runtime().world().roots()) roots.push_back(r->name());
        return std::make_tuple(h->runtime().activeSceneName(), roots, h->DumpPrefs(), Clicks());
    };
    EXPECT_EQ(play("PlayerSceneTime"), play("PlayerScene"));
    // Equal results would also come from two handlers that lead nowhere, so the destination is
    // checked by itself.
    EXPECT_EQ(std::get<0>(play("PlayerSceneTime")), "PlayerScene");
}

TEST_F(ShopScenes, AFreshInstallShowsEveryLabelOnItsOwnCard) {
    Open("FidgetSelectionScene");
    // From the second spinner on, the price is 2000 + 200 * (n - 2), so spinner 12 costs 2000 +
    // 200 * 10 = 4000.
    EXPECT_EQ(Labels("FidgetSelectionScene"),
              (std::vector<std::string>{"Selected", "2000 Coins", "2200 Coins", "2400 Coins", "2600 Coins",
                                        "2800 Coins", "3000 Coins", "3200 Coins", "3400 Coins", "3600 Coins",
                                        "3800 Coins", "4000 Coins"}));
    EXPECT_EQ(h->Text("Canvas/Balance/PointsValue"), "0");
    Open("EffectSelectionScene");
    // The first two effects are free and the second is the default choice. A card that is owned
    // but not selected has an empty label, hence the first entry.
    EXPECT_EQ(Labels("EffectSelectionScene"),
              (std::vector<std::string>{"", "Selected", "2000 Coins", "3000 Coins", "4000 Coins", "4000 Coins",
                                        "4000 Coins", "5000 Coins", "6000 Coins"}));
    for (const char* popup :
         {"Canvas/BuyPlayerPopUp", "Canvas/NotEnoughPointsPopup", "Canvas/NoVideoPopup", "Canvas/WatchVideoPopup"})
        EXPECT_FALSE(h->Visible(popup)) << popup;
}

TEST_F(ShopScenes, EveryCardChoosesItsOwnItem) {
    // With no coins, a free card selects its item (the scene reloads with "Selected" on it),
    // and a priced card opens the not-enough popup naming that item and the coins missing.
    const struct {
        const char* scene;
        const char* noun;
        // Items 1 to free cost nothing; the rest, up to count, have a price.
        int count, free;
        // Indexed by n - 1. The zeros only hold the places of the free items, whose prices are
        // never read.
        std::vector<int> prices;
    } catalogues[] = {
        {"FidgetSelectionScene", "Spinner", 12, 1, {0, 2000, 2200, 2400, 2600, 2800, 3000, 3200, 3400, 3600, 3800, 4000}},
        {"EffectSelectionScene", "Effect", 9, 2, {0, 0, 2000, 3000, 4000, 4000, 4000, 5000, 6000}},
    };
    for (auto& c : catalogues) {
        // A balance other than zero makes the coins missing differ from the price: spinner 2 must
        // ask for 2000 - 150 = 1850, so a message quoting the full price would fail.
        Launch({{"points", 150}});
        Open(c.scene);
        // The cards are pressed in one visit without a new launch. Effects 5, 6 and 7 share a
        // price, so only the item number in the message tells their cards apart.
        for (int n = 1; n <= c.count; ++n) {
            const std::string item = Prefix(c.scene) + std::to_string(n);
            SCOPED_TRACE(item);
            PressCard(item);
            // Effect 1 goes first and takes the selection from the default effect 2, so the press
            // on effect 2 really has to win it back.
            if (n <= c.free) {
                h->Frames(1);
                EXPECT_EQ(h->Text(Card(item) + "/Label"), "Selected");
                EXPECT_FALSE(h->Visible("Canvas/NotEnoughPointsPopup"));
            } else {
                ASSERT_TRUE(h->Visible("Canvas/NotEnoughPointsPopup"));
                EXPECT_EQ(h->Text("Canvas/NotEnoughPointsPopup/Panel/Message"),
                          "You need " + std::to_string(c.prices[size_t(n - 1)] - 150) + " more Coins for " + c.noun +
                              " " + std::to_string(n) + ".");
                // Closed before the next card is tried, so that the next visibility check cannot
                // pass on a popup left open.
                h->Press("Canvas/NotEnoughPointsPopup/Panel/Close");
                EXPECT_FALSE(h->Visible("Canvas/NotEnoughPointsPopup"));
            }
        }
        // The fallback of -1 makes a missing balance fail too, not just a changed one.
        EXPECT_EQ(h->Prefs().GetInt("points", -1), 150);
    }
}

TEST_F(ShopScenes, AnExactBalanceOpensTheBuyPopupAndOneCoinShortTheOtherWithTheBannerAroundThem) {
    const struct {
        const char* scene;
        const char* item;
        int price;
        const char* caption;
        bool bannerStays;  // the effect catalogue shows it for the whole visit
    } cases[] = {
        {"FidgetSelectionScene", "fidget12", 4000, "Buy Spinner 12 for 4000 Coins?", false},
        {"EffectSelectionScene", "effect9", 6000, "Buy Effect 9 for 6000 Coins?", true},
    };
    for (auto& t : cases) {
        // Tests both sides of the limit: with a price of 4000, a balance of 4000 may buy and 3999
        // may not.
        for (int balance : {t.price, t.price - 1}) {
            SCOPED_TRACE(std::string(t.item) + " with " + std::to_string(balance));
            Launch({{"points", balance}});
            Open(t.scene);
            EXPECT_EQ(h->Ads().bannerShown(), t.bannerStays);
            PressCard(t.item);
            const bool buy = balance >= t.price;
            const std::string popup = buy ? "Canvas/BuyPlayerPopUp" : "Canvas/NotEnoughPointsPopup";
            ASSERT_TRUE(h->Visible(popup));
            // Either popup has the banner on show, even in the spinner catalogue, where it was
            // hidden a moment ago.
            EXPECT_TRUE(h->Ads().bannerShown());
            if (buy) {
                EXPECT_EQ(h->Text(popup + "/Panel/Message"), t.caption);
                EXPECT_EQ(h->Object(popup + "/Panel/Picture").GetComponent<Image>()->sprite,
                          std::string("Pictures/") + t.item);
            } else {
                // Fourteen characters reach just past the number, and the space after the 1 rules
                // out 10 or 1999.
                EXPECT_EQ(h->Text(popup + "/Panel/Message").substr(0, 14), "You need 1 mor");
            }
            h->Press(popup + (buy ? "/Panel/Cancel" : "/Panel/Close"));
            EXPECT_FALSE(h->Visible(popup));
            // Closing must bring back the state from before the popup: hidden again for spinners,
            // still shown for effects.
            EXPECT_EQ(h->Ads().bannerShown(), t.bannerStays);
            EXPECT_EQ(h->Prefs().GetInt("points", -1), balance);
        }
    }
}

TEST_F(ShopScenes, ABuyChargesOwnsSelectsAndTheReloadedCardsShowIt) {
    const struct {
        const char* scene;
        const char* item;
        // left is the balance minus the price: 2500 - 2200 = 300 for the spinner and 4500 - 4000 =
        // 500 for the effect.
        int balance, left;
        std::vector<std::string> labels;
    } cases[] = {
        {"FidgetSelectionScene",
         "fidget3",
         2500,
         300,
         {"", "2000 Coins", "Selected", "2400 Coins", "2600 Coins", "2800 Coins", "3000 Coins", "3200 Coins",
          "3400 Coins", "3600 Coins", "3800 Coins", "4000 Coins"}},
        {"EffectSelectionScene",
         "effect6",
         4500,
         500,
         {"", "", "2000 Coins", "3000 Coins", "4000 Coins", "Selected", "4000 Coins", "5000 Coins", "6000 Coins"}},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.item);
        Launch({{"points", t.balance}});
        Open(t.scene);
        PressCard(t.item);
        h->Press("Canvas/BuyPlayerPopUp/Panel/Confirm");
        // Gives the reloaded scene a frame before its labels and balance are read.
        h->Frames(1);
        EXPECT_EQ(h->runtime().activeSceneName(), t.scene);
        EXPECT_EQ(h->Text("Canvas/Balance/PointsValue"), std::to_string(t.left));
        // The whole list is compared, so the previous choice must lose "Selected" (spinner 1 turns
        // empty) and the unsold cards must keep their prices.
        EXPECT_EQ(Labels(t.scene), t.labels);
        EXPECT_EQ(h->Prefs().GetString(std::string(t.item) + "-owned-prefs", "no"), "yes");
        EXPECT_FALSE(h->Visible("Canvas/BuyPlayerPopUp"));
    }
}

TEST_F(ShopScenes, CancellingABuyChangesOnlyThePendingItem) {
    // The waiting item starts as one from the other catalogue, so the write made by opening the
    // popup shows up as a change.
    Launch({{"points", 5000}}, {{"buyPlayer-prefs", "effect4"}});
    Open("FidgetSelectionScene");
    // Taken once the scene is open, which leaves out anything stored while it opened.
    const std::string before = h->DumpPrefs();
    PressCard("fidget6");
    h->Press("Canvas/BuyPlayerPopUp/Panel/Cancel");
    EXPECT_FALSE(h->Visible("Canvas/BuyPlayerPopUp"));
    // StoredPref gives the type followed by the value, so this also checks that the entry is a
    // string.
    EXPECT_EQ(h->StoredPref("buyPlayer-prefs"), "string fidget6");
    h->Prefs().SetString("buyPlayer-prefs", "effect4");  // put back, then nothing else differs
    EXPECT_EQ(h->DumpPrefs(), before);
}

TEST_F(ShopScenes, AnEffectLeftWaitingIsNoSpinnerToBuy) {
    // The player opens an effect's buy popup, leaves for the spinner catalogue, and the
    // spinner catalogue's confirm runs with the effect still waiting: nothing is written.
    Launch({{"points", 9000}});
    Open("EffectSelectionScene");
    PressCard("effect5");
    ASSERT_TRUE(h->Visible("Canvas/BuyPlayerPopUp"));
    // Cancelling closes the popup but leaves effect5 stored as the waiting item, which the rest of
    // the test depends on.
    h->Press("Canvas/BuyPlayerPopUp/Panel/Cancel");
    h->Press("Canvas/FidgetSceneButton");
    ASSERT_EQ(h->runtime().activeSceneName(), "FidgetSelectionScene");
    const std::string before = h->DumpPrefs();
    // The handler is called directly because the buy popup is not open here to be pressed. The
    // 9000 coins would cover effect5, so a lack of coins cannot be what stops the purchase.
    h->Call("Catalogue", "ButtonsControllerForFidgetSelection", "BuyPlayer");
    EXPECT_EQ(h->DumpPrefs(), before);
    EXPECT_EQ(h->StoredPref("buyPlayer-prefs"), "string effect5");
}

TEST_F(ShopScenes, TheEarnMoreButtonExplainsHowCoinsAreWon) {
    for (const char* scene : {"FidgetSelectionScene", "EffectSelectionScene"}) {
        SCOPED_TRACE(scene);
        Launch();
        Open(scene);
        const std::string before = h->DumpPrefs();
        h->Press("Canvas/Balance/EarnMore");
        ASSERT_TRUE(h->Visible("Canvas/WatchVideoPopup"));
        EXPECT_NE(h->Text("Canvas/WatchVideoPopup/Panel/Message").find("multiply"), std::string::npos);
        h->Press("Canvas/WatchVideoPopup/Panel/Close");
        EXPECT_FALSE(h->Visible("Canvas/WatchVideoPopup"));
        EXPECT_EQ(h->DumpPrefs(), before);
        // The button only explains: no rewarded ad starts and, as the dump shows, nothing is
        // stored.
        EXPECT_FALSE(h->Ads().rewardedShown());
    }
}

TEST_F(ShopScenes, WhatThePlayerBuysAndChoosesIsWhatTheNextGameShows) {
    Launch({{"points", 7000}});
    Open("ShopScene");
    h->Press("Canvas/Spinners");
    PressCard("fidget3");
    h->Press("Canvas/BuyPlayerPopUp/Panel/Confirm");
    h->Frames(1);
    h->Press("Canvas/EffectsSceneButton");
    PressCard("effect6");
    h->Press("Canvas/BuyPlayerPopUp/Panel/Confirm");
    h->Frames(1);
    // Two purchases in one session: 7000 - 2200 - 4000 = 800.
    EXPECT_EQ(h->Text("Canvas/Balance/PointsValue"), "800");
    h->Press("Canvas/Play");
    ASSERT_EQ(h->runtime().activeSceneName(), "PlayerScene");
    auto& world = h->runtime().world();
    EXPECT_NE(world.FindRoot("fidget3"), nullptr);
    // The default spinner must be gone, otherwise the chosen one could simply have been added
    // beside it.
    EXPECT_EQ(world.FindRoot("fidget1"), nullptr);
    // effect6's three parts: sparks, its own burst and the rotating circles.
    for (const char* part : {"SparksParticles", "Effect10", "RotateCirclePS1"})
        EXPECT_NE(world.FindRoot(part), nullptr) << part;
    // Choosing an owned spinner again, from the play scene's shop, costs nothing.
    h->Press("Canvas/BottomBar/UpgradeFidgetButton");
    h->Press("Canvas/Spinners");
    PressCard("fidget1");
    h->Frames(1);
    // player-prefs holds the name of the selected spinner, so the free one has replaced fidget3,
    // and the balance below must still be 800.
    EXPECT_EQ(h->Prefs().GetString("player-prefs", ""), "fidget1");
    EXPECT_EQ(h->Prefs().GetInt("points", -1), 800);
    EXPECT_TRUE(h->Errors().empty());
}

}  // namespace
}  // namespace tw
