// The two catalogues: the spinner catalogue ("FidgetSelectionScene") and the effect
// catalogue ("EffectSelectionScene"). Labels built from the preferences, choosing, buying
// and cancelling, the shared pending-item key, the banner around the popups, the click,
// and Escape.
#include <gtest/gtest.h>

#include <map>

#include "engine/test_content_files.h"
#include "game/state/GameConstantsController.h"
#include "support/Support.h"

namespace tw {
namespace {

// What sets the two catalogues apart, as the tests see them.
struct Catalogue {
    // Names the file under scenes/ that the fixture writes, is what Load takes, and is compared
    // with activeSceneName(), so all three must agree.
    const char* scene;
    // Component type placed on the "Catalogue" object. Call() addresses handlers through it, and
    // the fresh-install test reads the balance as component + ".points".
    const char* component;
    const char* select;                    // handler with the item name
    const char* buy;                       // confirm button of the buy popup
    const char* prefix;                    // "fidget" / "effect": item names and label objects
    // The length of this list is also the item count: CatalogueScene() builds that many labels and
    // buttons, and Labels() reads that many back.
    std::vector<std::string> priceLabels;  // per item, "" for the free ones
    // Preference that stores the name of the chosen item, such as "fidget3". Ownership is kept
    // apart from it, under item + "-owned-prefs".
    const char* selectedKey;
    const char* defaultSelected;
    // True where loading the scene turns the banner on, false where loading leaves it hidden.
    bool bannerAtSetUp;
};

// Twelve items. The first is free and the prices then rise by 200 an item: fidget2 costs 2000,
// fidget3 2200, fidget12 2000 + 10 * 200 = 4000.
const Catalogue kSpinners{"FidgetSelectionScene",
                          "ButtonsControllerForFidgetSelection",
                          "SelectPlayer",
                          "BuyPlayer",
                          "fidget",
                          {"", "2000 Coins", "2200 Coins", "2400 Coins", "2600 Coins", "2800 Coins", "3000 Coins",
                           "3200 Coins", "3400 Coins", "3600 Coins", "3800 Coins", "4000 Coins"},
                          "player-prefs",
                          "fidget1",
                          false};
// Nine items, the first two free. A fresh install has effect2 selected, so effect1 is the one with
// an empty label there.
const Catalogue kEffects{"EffectSelectionScene",
                         "ButtonsControllerForEffectsSelection",
                         "SelectEffect",
                         "BuyEffect",
                         "effect",
                         {"", "", "2000 Coins", "3000 Coins", "4000 Coins", "4000 Coins", "4000 Coins", "5000 Coins",
                          "6000 Coins"},
                         "effect-prefs",
                         "effect2",
                         true};
const Catalogue* const kBoth[] = {&kSpinners, &kEffects};

// One catalogue scene: the controller with its click and audio source, the balance label,
// one label and one button per item, and the four popups (hidden), the buy popup with its
// confirm and cancel buttons.
std::string CatalogueScene(const Catalogue& c) {
    // A std::string, because the raw literals below are joined with +, which does not work between
    // two character pointers.
    const std::string comp = c.component;
    // Builds a button's onClick list with a single entry. With an empty argument the "arg" key is
    // left out altogether, so the handler is called without one instead of with an empty name.
    auto bind = [&](const std::string& handler, const std::string& arg = "") {
        return R"([ { "target": "Catalogue", "component": ")" + comp + R"(", "handler": ")" + handler + "\"" +
               (arg.empty() ? std::string() : R"(, "arg": ")" + arg + "\"") + " } ]";
    };
    // The binding is pasted in without quotes because bind() has already made it a JSON array.
    auto button = [&](const std::string& name, float x, float y, const std::string& binding) {
        return R"({ "name": ")" + name + R"(", "rect": { "anchorMin": [0, 0], "anchorMax": [0, 0], "pos": [)" +
               std::to_string(x) + ", " + std::to_string(y) +
               R"(], "size": [100, 80] }, "components": [ { "type": "Image" }, { "type": "Button", "onClick": )" +
               binding + " } ] }";
    };
    // The controller's references by path under Canvas. The text stops without a closing brace, so
    // that the loop below can append one more field per item.
    std::string fields = R"("notEnoughPointsPopup": { "ref": "Canvas/NotEnough" }, "buyPlayerPopUp": { "ref": "Canvas/Buy" },
        "noVideoPopup": { "ref": "Canvas/NoVideo" }, "watchVideoPopup": { "ref": "Canvas/WatchVideo" },
        "pointsValue": { "ref": "Canvas/Points" }, "buttonClickClip": { "asset": "audio/click" })";
    // The first child has no leading comma. Whatever is added later brings its own ", " in front,
    // which keeps the list valid JSON.
    std::string children = R"({ "name": "Points", "rect": {}, "components": [ { "type": "Text" } ] })";
    // Counts from 1 because item names do: "fidget1" is priceLabels[0].
    for (size_t i = 1; i <= c.priceLabels.size(); ++i) {
        const std::string item = c.prefix + std::to_string(i);
        // Field, label object and item share one name, so "fidget4" is the field that refers to
        // Canvas/fidget4.
        fields += R"(, ")" + item + R"(": { "ref": "Canvas/)" + item + R"(" })";
        children += R"(, { "name": ")" + item + R"(", "rect": {}, "components": [ { "type": "Text" } ] })";
        // Buttons are 100 wide and 110 apart, which leaves a gap of 10: item 1 is centred at x =
        // 170, item 2 at x = 280. The binding passes the item name to the select handler.
        children += ", " + button(item + "Button", 60.0f + 110.0f * float(i), 300, bind(c.select, item));
    }
    // Confirm passes no item name, so the buy handler has to take it from the pending name in the
    // preferences. The buttons sit at y = 1000, clear of the item row at y = 300.
    children += R"(, { "name": "Buy", "active": false, "rect": { "anchorMin": [0, 0], "anchorMax": [1, 1] }, "children": [ )" +
                button("Confirm", 200, 1000, bind(c.buy)) + ", " +
                button("Cancel", 400, 1000, bind("CloseBuyPlayerPopUp")) + " ] }";
    // These popups are empty objects: the tests look only at whether they are visible and close
    // them through handlers, so they need no buttons.
    for (const char* popup : {"NotEnough", "NoVideo", "WatchVideo"})
        children += R"(, { "name": ")" + std::string(popup) + R"(", "active": false, "rect": {} })";
    // The audio source sits on the same object as the controller. The popups and labels are on the
    // Canvas, a second root, and are found through the references above.
    return R"({ "objects": [ { "name": "Catalogue", "components": [ { "type": ")" + comp + R"(", )" + fields +
           R"( }, { "type": "AudioSource" } ] }, { "name": "Canvas", "components": [ { "type": "Canvas" } ],
           "rect": { "anchorMin": [0, 0], "anchorMax": [1, 1] }, "children": [ )" +
           children + " ] } ] }";
}

// The fixture writes its assets once per test, while the harness is made anew by each Open(), so
// one test can go through several fresh installs.
class Catalogues : public ::testing::Test {
protected:
    Catalogues() {
        // The scenes a catalogue can lead to need only load, so each holds one object named after
        // itself and no controller.
        for (const char* name : {"HomeScene", "PlayerScene", "ShopScene"})
            assets.Write(std::string("scenes/") + name + ".json",
                         std::string(R"({ "objects": [ { "name": ")") + name + R"(" } ] })");
        // Both catalogues are always written, since each has a handler that opens the other.
        for (const Catalogue* c : kBoth) assets.Write(std::string("scenes/") + c->scene + ".json", CatalogueScene(*c));
        // The ad manager lives in a scene of its own that Open() loads first. It outlives that
        // scene: tests still call it after the catalogue has loaded.
        assets.Write("scenes/Start.json",
                     R"({ "objects": [ { "name": "ADManager", "components": [ { "type": "ADManager" } ] } ] })");
        assets.Write("audio/click.json", R"({ "kind": "click" })");
    }
    // The sound flag is static and outlives the harness, so a test that turned it off must not
    // leave it off for the next one.
    ~Catalogues() override { GameConstantsController::IS_AUDIO_ENABLED = true; }

    // A fresh install with `ints` and `strings` stored, opened on the catalogue.
    void Open(const Catalogue& c, const std::map<std::string, int>& ints = {},
              const std::map<std::string, std::string>& strings = {}) {
        // Destroys the previous harness before a new one is made. Assigning the new one directly
        // would build it while the old one was still alive.
        h.reset();
        HarnessOptions o = test::TestAssets();
        o.assetDir = assets.dir();
        // The scenes are loaded by hand below, which leaves room to store preferences between the
        // start and the catalogue.
        o.launchScene = "";
        h = std::make_unique<Harness>(o);
        h->Load("Start");
        h->Frames(2);                                      // the ad manager settles as in the launch scene
        GameConstantsController::IS_AUDIO_ENABLED = true;  // a launch starts with it off
        // Must come before the catalogue loads, because its labels and balance are made from the
        // stored values during that load.
        for (auto& [k, v] : ints) h->Prefs().SetInt(k, v);
        for (auto& [k, v] : strings) h->Prefs().SetString(k, v);
        h->Load(c.scene);
        h->Frames(1);
        // Call(), Labels() and Expected() all read this pointer, so none of them may be used
        // before the first Open().
        cat = &c;
    }
    // Calls the handler on the controller directly, without a button. Tests that want the button's
    // binding checked as well use Press() instead.
    void Call(const std::string& handler, const Harness::HandlerArg& arg = {}) {
        h->Call("Catalogue", cat->component, handler, arg);
    }
    // The label texts in item order, so index 0 belongs to item 1. The result can be compared
    // directly with priceLabels or Expected().
    std::vector<std::string> Labels() const {
        std::vector<std::string> out;
        for (size_t i = 1; i <= cat->priceLabels.size(); ++i)
            out.push_back(h->Text("Canvas/" + std::string(cat->prefix) + std::to_string(i)));
        return out;
    }
    // The labels of a catalogue where `owned` items (numbers from 1) are bought and `selected` chosen.
    std::vector<std::string> Expected(const std::vector<int>& owned, int selected) const {
        // Starts from the prices, blanks the owned items, then marks the selected one. That order
        // matters when an item is both: Expected({5}, 5) ends with "Selected" at index 4. Numbers
        // must lie between 1 and the item count, as nothing checks them.
        std::vector<std::string> out = cat->priceLabels;
        for (int i : owned) out[size_t(i - 1)] = "";
        out[size_t(selected - 1)] = "Selected";
        return out;
    }
    // Counts the one-shot sounds since the harness was made. Tests that care about a single step
    // take the difference of two counts; right after Open() the plain count serves.
    int Clicks() const {
        int n = 0;
        for (auto& e : h->Audio()) n += e.kind == AudioEvent::Kind::OneShot ? 1 : 0;
        return n;
    }
    // A fresh Catalogue object each load tells a reload from staying put.
    GameObject* ControllerObject() const { return h->Find("Catalogue"); }

    // Declared before the harness so that it is destroyed after it: the harness uses this
    // directory as its asset directory.
    test::ScratchAssets assets;
    std::unique_ptr<Harness> h;
    // Points at kSpinners or kEffects, which live as long as the program. It is not owned and
    // stays null until Open().
    const Catalogue* cat = nullptr;
};

// The expected labels are written out in full instead of coming from Expected(), so the price
// tables and the helper are themselves checked here.
TEST_F(Catalogues, AFreshInstallShowsPricesTheFreeItemsAndTheDefaultSelection) {
    const struct {
        const Catalogue* c;
        std::vector<std::string> labels;
    } cases[] = {
        {&kSpinners,
         {"Selected", "2000 Coins", "2200 Coins", "2400 Coins", "2600 Coins", "2800 Coins", "3000 Coins", "3200 Coins",
          "3400 Coins", "3600 Coins", "3800 Coins", "4000 Coins"}},
        {&kEffects,
         {"", "Selected", "2000 Coins", "3000 Coins", "4000 Coins", "4000 Coins", "4000 Coins", "5000 Coins",
          "6000 Coins"}},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.c->scene);
        Open(*t.c);
        EXPECT_EQ(Labels(), t.labels);
        EXPECT_EQ(h->Text("Canvas/Points"), "0");
        // The controller's own copy of the balance, read as text, must agree with the label on the
        // canvas.
        EXPECT_EQ(h->ReadField("Catalogue", std::string(t.c->component) + ".points"), "0");
        EXPECT_EQ(h->Ads().bannerShown(), t.c->bannerAtSetUp);
        for (const char* popup : {"Canvas/Buy", "Canvas/NotEnough", "Canvas/NoVideo", "Canvas/WatchVideo"})
            EXPECT_FALSE(h->Visible(popup)) << popup;
    }
}

TEST_F(Catalogues, StoredOwnershipAndSelectionShapeTheLabels) {
    // Only "yes" owns; an unknown selection marks nothing.
    Open(kSpinners, {{"points", 1234}},
         {{"fidget5-owned-prefs", "yes"}, {"fidget6-owned-prefs", "maybe"}, {"player-prefs", "fidget5"}});
    // fidget6 was stored as "maybe" and so keeps its price of 2800, while fidget1 is blank because
    // it is free and no longer selected.
    EXPECT_EQ(Labels(), Expected({5}, 5));
    EXPECT_EQ(h->Text("Canvas/Points"), "1234");

    Open(kEffects, {}, {{"effect9-owned-prefs", "yes"}, {"effect-prefs", "effect42"}});
    // Expected() always marks a selected item, so it cannot describe this case. The default does
    // not come back for an unknown name, and effect2 stays blank.
    std::vector<std::string> want = kEffects.priceLabels;
    // Index 8 is effect9, the owned one.
    want[8] = "";
    EXPECT_EQ(Labels(), want);
}

TEST_F(Catalogues, AnExactBalanceMayBuyAndOneCoinShortMayNot) {
    const struct {
        const Catalogue* c;
        const char* item;
        int price;
    } cases[] = {
        {&kSpinners, "fidget12", 4000},
        {&kSpinners, "fidget2", 2000},
        {&kEffects, "effect9", 6000},
        {&kEffects, "effect3", 2000},
    };
    for (auto& t : cases) {
        // Tries both sides of the limit: for fidget12 a balance of 4000 must open the buy popup
        // and 3999 the other one.
        for (int balance : {t.price, t.price - 1}) {
            SCOPED_TRACE(std::string(t.item) + " with " + std::to_string(balance));
            Open(*t.c, {{"points", balance}});
            GameObject* before = ControllerObject();
            Call(t.c->select, std::string(t.item));
            const bool affordable = balance >= t.price;
            EXPECT_EQ(h->Visible("Canvas/Buy"), affordable);
            EXPECT_EQ(h->Visible("Canvas/NotEnough"), !affordable);
            EXPECT_EQ(ControllerObject(), before) << "no reload while a popup is open";
            // Opening a popup charges nothing. The default of -1 would show up a key that had gone
            // missing.
            EXPECT_EQ(h->Prefs().GetInt("points", -1), balance);
            // The pending name is written only when the buy popup opens. StoredPref() gives the
            // type and the value, as in "string fidget12", and nothing for an absent key.
            EXPECT_EQ(h->StoredPref("buyPlayer-prefs"),
                      affordable ? std::optional<std::string>("string " + std::string(t.item)) : std::nullopt);
        }
    }
}

TEST_F(Catalogues, ConfirmingABuyChargesOwnsSelectsAndReloads) {
    const struct {
        const Catalogue* c;
        const char* item;
        int index;
        // The balance left is the balance less the price: 2500 - 2200 = 300 for fidget3, and 4500
        // - 4000 = 500 for effect6.
        int balance, left;
    } cases[] = {
        {&kSpinners, "fidget3", 3, 2500, 300},
        {&kEffects, "effect6", 6, 4500, 500},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.item);
        Open(*t.c, {{"points", t.balance}});
        Call(t.c->select, std::string(t.item));
        // Taken after the choice and before the confirm, so a change of object can only come from
        // the confirm.
        GameObject* before = ControllerObject();
        // Pressed as a button, which also checks that its binding reaches the buy handler without
        // an argument.
        h->Press("Canvas/Buy/Confirm");
        EXPECT_NE(ControllerObject(), before) << "the scene reloads";
        EXPECT_EQ(h->runtime().activeSceneName(), t.c->scene);
        EXPECT_EQ(h->Prefs().GetInt("points", -1), t.left);
        EXPECT_EQ(h->Prefs().GetString(std::string(t.item) + "-owned-prefs", ""), "yes");
        EXPECT_EQ(h->Prefs().GetString(t.c->selectedKey, ""), t.item);
        EXPECT_EQ(h->Prefs().GetString("buyPlayer-prefs", ""), t.item) << "the pending name stays";
        EXPECT_EQ(h->Text("Canvas/Points"), std::to_string(t.left));
        // The earlier selection loses its mark: effect2 is free, so its label becomes empty once
        // effect6 is selected.
        EXPECT_EQ(Labels(), Expected({t.index}, t.index));
        EXPECT_FALSE(h->Visible("Canvas/Buy"));
    }
    // The spinner case in words: "Selected" on fidget3, fidget1 empty, prices on the rest.
    Open(kSpinners, {{"points", 300}}, {{"fidget3-owned-prefs", "yes"}, {"player-prefs", "fidget3"}});
    EXPECT_EQ(h->Text("Canvas/fidget1"), "");
    EXPECT_EQ(h->Text("Canvas/fidget3"), "Selected");
    EXPECT_EQ(h->Text("Canvas/fidget2"), "2000 Coins");
}

// The pending key is shared by both catalogues, so a confirm can find a name from the other one.
// Free items and numbers past the end must be refused in the same way.
TEST_F(Catalogues, AConfirmWithAPendingNameNotOfThisCatalogueWritesNothing) {
    const struct {
        const Catalogue* c;
        std::optional<std::string> pending;  // nothing: the key is absent
    } cases[] = {
        {&kSpinners, "effect6"}, {&kSpinners, "fidget1"}, {&kSpinners, "fidget13"}, {&kSpinners, std::nullopt},
        {&kEffects, "fidget3"},  {&kEffects, "effect1"},  {&kEffects, "effect2"},   {&kEffects, std::nullopt},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(std::string(t.c->scene) + " pending " + t.pending.value_or("(absent)"));
        std::map<std::string, std::string> strings;
        if (t.pending) strings["buyPlayer-prefs"] = *t.pending;
        // 9000 covers the dearest item, at 6000, so a lack of coins cannot be why nothing is
        // written.
        Open(*t.c, {{"points", 9000}}, strings);
        const std::string stored = h->DumpPrefs();
        GameObject* before = ControllerObject();
        const int clicks = Clicks();
        // Called directly, because no popup is open here and its Confirm button is hidden with it.
        Call(t.c->buy);
        // Compares the whole store, so a charge, an ownership, a selection or a changed pending
        // name would all be caught.
        EXPECT_EQ(h->DumpPrefs(), stored);
        EXPECT_EQ(ControllerObject(), before);
        EXPECT_EQ(Clicks() - clicks, 1);
    }
}

TEST_F(Catalogues, CancellingABuyChangesOnlyThePendingName) {
    for (const Catalogue* c : kBoth) {
        SCOPED_TRACE(c->scene);
        // The fourth item costs 2400 as a spinner and 3000 as an effect. Both are within the 5000
        // stored below, so the buy popup opens.
        const std::string item = std::string(c->prefix) + "4";
        // A different pending name is stored first, to show that choosing an item overwrites it.
        Open(*c, {{"points", 5000}}, {{"buyPlayer-prefs", "fidget9"}});
        const std::string stored = h->DumpPrefs();
        Call(c->select, item);
        h->Press("Canvas/Buy/Cancel");
        EXPECT_FALSE(h->Visible("Canvas/Buy"));
        EXPECT_EQ(h->runtime().activeSceneName(), c->scene);
        EXPECT_EQ(h->StoredPref("buyPlayer-prefs"), "string " + item) << "the pending name stays";
        h->Prefs().SetString("buyPlayer-prefs", "fidget9");  // put back, then nothing else differs
        EXPECT_EQ(h->DumpPrefs(), stored);
    }
}

TEST_F(Catalogues, ChoosingAnOwnedItemSelectsItAndReloadsWithNoPopup) {
    const struct {
        const Catalogue* c;
        const char* item;
        int index;
        std::map<std::string, std::string> stored;
        // Items whose labels are blank after the choice, apart from free ones. The chosen item may
        // be listed too, since "Selected" wins in Expected().
        std::vector<int> owned;
    } cases[] = {
        {&kSpinners, "fidget7", 7, {{"fidget7-owned-prefs", "yes"}, {"player-prefs", "fidget2"}}, {2, 7}},
        {&kSpinners, "fidget1", 1, {{"player-prefs", "fidget2"}}, {2}},
        // Anything but "no" counts as owned when chosen, though only "yes" clears a label.
        {&kSpinners, "fidget8", 8, {{"fidget8-owned-prefs", "YES"}}, {2}},
        {&kEffects, "effect1", 1, {}, {}},
        {&kEffects, "effect5", 5, {{"effect5-owned-prefs", "yes"}}, {5}},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.item);
        std::map<std::string, std::string> stored = t.stored;
        // Every spinner row owns fidget2 as well, which is why 2 appears in their owned lists: its
        // label must be blank once the selection has moved away.
        if (t.c == &kSpinners) stored.emplace("fidget2-owned-prefs", "yes");
        // 100 coins buy nothing, so the reload must come from owning the item and not from a
        // purchase.
        Open(*t.c, {{"points", 100}}, stored);
        const bool bannerBefore = h->Ads().bannerShown();
        GameObject* before = ControllerObject();
        Call(t.c->select, std::string(t.item));
        EXPECT_NE(ControllerObject(), before);
        EXPECT_EQ(h->Prefs().GetString(t.c->selectedKey, ""), t.item);
        EXPECT_EQ(h->Prefs().GetInt("points", -1), 100);
        // An owned item skips the buy step, so the pending name is not written at all.
        EXPECT_FALSE(h->StoredPref("buyPlayer-prefs"));
        EXPECT_FALSE(h->Visible("Canvas/Buy"));
        EXPECT_FALSE(h->Visible("Canvas/NotEnough"));
        EXPECT_EQ(h->Ads().bannerShown(), bannerBefore);
        EXPECT_EQ(Labels(), Expected(t.owned, t.index));
    }
}

TEST_F(Catalogues, AnUnknownNameOnlyClicks) {
    for (const Catalogue* c : kBoth) {
        // One number past the end of each catalogue, an empty name, and a wrong capital: names are
        // matched exactly, so "Fidget2" is not fidget2.
        for (const char* name : {"fidget13", "effect10", "", "Fidget2"}) {
            SCOPED_TRACE(std::string(c->scene) + " '" + name + "'");
            Open(*c, {{"points", 9000}});
            const std::string stored = h->DumpPrefs();
            const bool banner = h->Ads().bannerShown();
            GameObject* before = ControllerObject();
            Call(c->select, std::string(name));
            EXPECT_EQ(h->DumpPrefs(), stored);
            EXPECT_EQ(ControllerObject(), before);
            EXPECT_EQ(h->Ads().bannerShown(), banner);
            EXPECT_EQ(Clicks(), 1);
        }
    }
}

TEST_F(Catalogues, TheSpinnerBannerShowsOnlyWhileABuyOrNotEnoughPopupIsOpen) {
    const struct {
        // fidget2 costs 2000, so 100 leads to the not-enough popup and 3000 to the buy popup.
        int balance;
        const char* popup;
        const char* close;
    } cases[] = {
        {100, "Canvas/NotEnough", "CloseNotEnoughPointsPopup"},
        {3000, "Canvas/Buy", "CloseBuyPlayerPopUp"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.close);
        Open(kSpinners, {{"points", t.balance}});
        EXPECT_FALSE(h->Ads().bannerShown());
        Call("SelectPlayer", std::string("fidget2"));
        EXPECT_TRUE(h->Visible(t.popup));
        EXPECT_TRUE(h->Ads().bannerShown());
        Call(t.close);
        EXPECT_FALSE(h->Visible(t.popup));
        EXPECT_FALSE(h->Ads().bannerShown());
    }
    // The catalogue opens without a banner even when the scene before showed one.
    Open(kSpinners);
    // Turns the banner on from outside, so that finding it hidden after the load shows the
    // catalogue itself hides it.
    h->Call("ADManager", "ADManager", "DisplayBannerAd", {});
    h->Load(kSpinners.scene);
    EXPECT_FALSE(h->Ads().bannerShown());
}

TEST_F(Catalogues, TheEffectBannerShowsAtSetUpAndStaysThroughEveryPopup) {
    Open(kEffects, {{"points", 100}});
    // Hidden by hand before the reload, so the banner seen afterwards must come from the
    // catalogue's set-up and not be left over.
    h->Call("ADManager", "ADManager", "HideBannerAd", {});
    h->Load(kEffects.scene);
    ASSERT_TRUE(h->Ads().bannerShown());
    const struct {
        int balance;
        const char* open;  // a chosen effect, or a handler
        const char* popup;
        const char* close;
    } cases[] = {
        {100, "effect3", "Canvas/NotEnough", "CloseNotEnoughPointsPopup"},
        {3000, "effect3", "Canvas/Buy", "CloseBuyPlayerPopUp"},
        {0, "WatchVideo", "Canvas/WatchVideo", "CloseWatchVideoPopup"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.close);
        // Changes the balance without a reload. The scene was loaded with 100 coins, yet 3000 must
        // now open the buy popup, so the balance is read when the item is chosen.
        h->Prefs().SetInt("points", t.balance);
        // "WatchVideo" is itself a handler and takes no argument; the other entries are item names
        // for SelectEffect.
        if (std::string(t.open) == "WatchVideo") Call(t.open);
        else Call("SelectEffect", std::string(t.open));
        EXPECT_TRUE(h->Visible(t.popup));
        EXPECT_TRUE(h->Ads().bannerShown());
        Call(t.close);
        EXPECT_FALSE(h->Visible(t.popup));
        EXPECT_TRUE(h->Ads().bannerShown());
    }
}

TEST_F(Catalogues, TheVideoPopupsOpenAndCloseAndVideoDoesNothing) {
    for (const Catalogue* c : kBoth) {
        SCOPED_TRACE(c->scene);
        Open(*c, {{"points", 50}});
        const std::string stored = h->DumpPrefs();
        const bool banner = h->Ads().bannerShown();
        Call("WatchVideo");
        EXPECT_TRUE(h->Visible("Canvas/WatchVideo"));
        // Counted after WatchVideo has made its own click, so that only the call to Video is
        // measured.
        int clicks = Clicks();
        Call("Video");
        EXPECT_EQ(Clicks(), clicks) << "Video plays no click";
        EXPECT_TRUE(h->Visible("Canvas/WatchVideo"));
        Call("CloseWatchVideoPopup");
        EXPECT_FALSE(h->Visible("Canvas/WatchVideo"));
        h->Object("Canvas/NoVideo").SetActive(true);  // nothing in the scene opens it
        Call("CloseNoVideoPopup");
        EXPECT_FALSE(h->Visible("Canvas/NoVideo"));
        EXPECT_EQ(h->DumpPrefs(), stored);
        EXPECT_EQ(h->Ads().bannerShown(), banner);
        EXPECT_EQ(h->Ads().rewardedShown(), false);
    }
}

TEST_F(Catalogues, EveryHandlerClicksWithTheSoundOnAndStillActsSilentlyWithItOff) {
    const struct {
        const Catalogue* c;
        const char* handler;
        const char* arg;    // "" for none
        const char* loads;  // "" when the scene stays
    } cases[] = {
        {&kSpinners, "HomeScene", "", "HomeScene"},
        {&kSpinners, "ShopScene", "", "ShopScene"},
        {&kSpinners, "EffectsSceneButton", "", "EffectSelectionScene"},
        {&kSpinners, "PlayerScene", "", "PlayerScene"},
        {&kSpinners, "SelectPlayer", "fidget1", "FidgetSelectionScene"},
        {&kSpinners, "WatchVideo", "", ""},
        {&kEffects, "HomeScene", "", "HomeScene"},
        {&kEffects, "ShopScene", "", "ShopScene"},
        {&kEffects, "FidgetSceneButton", "", "FidgetSelectionScene"},
        {&kEffects, "PlayerScene", "", "PlayerScene"},
        {&kEffects, "SelectEffect", "effect1", "EffectSelectionScene"},
        {&kEffects, "WatchVideo", "", ""},
    };
    for (bool sound : {true, false}) {
        for (auto& t : cases) {
            SCOPED_TRACE(std::string(t.c->component) + "." + t.handler + (sound ? " sound on" : " sound off"));
            Open(*t.c);
            // Set after Open(), which turns the sound on each time.
            GameConstantsController::IS_AUDIO_ENABLED = sound;
            GameObject* before = ControllerObject();
            const int clicks = Clicks();
            // An empty argument stands for a handler without one. The tables use "" for that,
            // tested by its first character.
            Harness::HandlerArg arg;
            if (*t.arg) arg = std::string(t.arg);
            Call(t.handler, arg);
            EXPECT_EQ(Clicks() - clicks, sound ? 1 : 0);
            if (*t.loads) {
                EXPECT_EQ(h->runtime().activeSceneName(), t.loads);
                // The scene's name alone would miss a reload of the same scene, as when fidget1 is
                // chosen in the spinner catalogue. The new object shows it.
                EXPECT_NE(ControllerObject(), before);
            } else {
                EXPECT_EQ(ControllerObject(), before);
                // The rows that stay in the scene are the WatchVideo ones, so the open popup
                // proves that the handler acted even when silent.
                EXPECT_TRUE(h->Visible("Canvas/WatchVideo"));
            }
            GameConstantsController::IS_AUDIO_ENABLED = true;
        }
    }
}

TEST_F(Catalogues, WithTheSoundOffABuyStillGoesThroughSilently) {
    const struct {
        const Catalogue* c;
        std::string item;
    } cases[] = {{&kSpinners, "fidget2"}, {&kEffects, "effect3"}};  // both 2000
    for (auto& t : cases) {
        SCOPED_TRACE(t.item);
        Open(*t.c, {{"points", 2000}});
        GameConstantsController::IS_AUDIO_ENABLED = false;
        Call(t.c->select, t.item);
        h->Press("Canvas/Buy/Confirm");
        // Covers the choice and the confirm together, as the harness is fresh and nothing has
        // clicked before.
        EXPECT_EQ(Clicks(), 0);
        // The balance equals the price, so 2000 - 2000 leaves a stored 0, which the default of -1
        // tells from a missing key.
        EXPECT_EQ(h->Prefs().GetInt("points", -1), 0);
        EXPECT_EQ(h->Prefs().GetString(t.item + "-owned-prefs", ""), "yes");
        EXPECT_EQ(h->Prefs().GetString(t.c->selectedKey, ""), t.item);
        GameConstantsController::IS_AUDIO_ENABLED = true;
    }
}

TEST_F(Catalogues, EscapeQuitsEitherCatalogueAtOnce) {
    for (const Catalogue* c : kBoth) {
        SCOPED_TRACE(c->scene);
        Open(*c, {{"points", 3000}});
        Call(c->select, std::string(c->prefix) + "3");  // even with the buy popup open
        // Taken after the choice, because opening the buy popup stores the pending name. What
        // follows must add nothing to it.
        const std::string stored = h->DumpPrefs();
        // Makes sure that the quit request comes from the key and not from opening the popup.
        EXPECT_FALSE(h->QuitRequested());
        h->KeyDown(Key::Escape);
        EXPECT_TRUE(h->QuitRequested());
        EXPECT_EQ(h->DumpPrefs(), stored);
    }
}

}  // namespace
}  // namespace tw
