// The home screen ("HomeScene") through real presses: creation, the rate-us rule and its
// answers, the settings toggles, the links that ask the connectivity probe first, the
// name entry, and RateUsController on a popup of its own.
#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "engine/test_content_files.h"
#include "game/state/GameConstantsController.h"
#include "support/Support.h"

namespace tw {
namespace {

// Launch() sets this as the probe address and Connected() scripts the answer for the same string,
// so the two must stay equal or the scripted answer would never be matched.
constexpr const char* kProbe = "http://probe.test/";

// Every test starts on a home screen opened by the constructor with nothing stored. A test that
// needs other stored values calls Launch() again or rebuilds the harness itself. The sound flag
// belongs to the process, not to the harness, so the destructor switches it off before the next
// test runs.
class Home : public ::testing::Test {
protected:
    Home() { Launch(); }
    ~Home() override { Harness::SetSound(false); }

    // A fresh install with these values stored, opened on the home screen.
    void Launch(const std::map<std::string, int>& ints = {}, const std::map<std::string, std::string>& strings = {}) {
        // Without this, make_unique would build the new harness while the old one was still alive,
        // because the assignment destroys the old one last. Two harnesses would then overlap on
        // the same process-wide flags.
        h.reset();
        HarnessOptions o = test::GameAssets();
        o.settings.probeUrl = kProbe;
        h = std::make_unique<Harness>(o);
        // Values go in before the scene loads, since the home screen reads its settings while it
        // is being created.
        for (auto& [k, v] : ints) h->Prefs().SetInt(k, v);
        for (auto& [k, v] : strings) h->Prefs().SetString(k, v);
        h->Load("HomeScene");
        h->Frames(1);
    }
    // Scripts the probe's answer: status 200 with a body for a connection, status 0 with an error
    // text for none. `frames` is how long the answer stays out, so a test must run more frames
    // than that before it looks at the result.
    void Connected(bool yes, int frames = 2) {
        if (yes) h->Web().SetAnswer(kProbe, {200, "<html></html>", "", frames});
        else h->Web().SetAnswer(kProbe, {0, "", "Could not resolve host: probe.test", frames});
    }
    // Counts the one-shots logged since this harness was built, whatever their clip. The total
    // only grows, so tests note it before a press and compare the difference. A count taken before
    // Launch() means nothing after it.
    int Clicks() const {
        int n = 0;
        for (auto& e : h->Audio()) n += e.kind == AudioEvent::Kind::OneShot ? 1 : 0;
        return n;
    }
    const std::vector<std::string>& Urls() { return h->App().openedUrls(); }
    std::string Scene() { return h->runtime().activeSceneName(); }
    // Play from the home screen: a game starts (and the player comes back home), or the
    // prompt opens. Returns whether a game started.
    bool PressPlay() {
        // The scene name right after the press tells the two outcomes apart. After a game the home
        // scene is loaded afresh within the same harness, so the stored counter carries over and
        // the Play button is there for the next call. After a prompt nothing is reloaded and the
        // popup stays open for the caller to answer.
        h->Press("Canvas/Play");
        if (Scene() != "PlayerScene") return false;
        h->Load("HomeScene");
        h->Frames(1);
        return true;
    }
    // The default of -1 keeps an absent counter apart from the 0 that "Later" stores.
    int RateUs() { return h->Prefs().GetInt("rateUs", -1); }
    std::unique_ptr<Harness> h;
};

TEST_F(Home, CreationTurnsTheSoundOnShowsTheInviteButtonAndHidesTheBanner) {
    // The button goes away at a stored 2, while 1 and even a negative count still show it.
    const struct {
        int shares;  // stored "whatsapp_share"; 0: absent
        bool invite;
    } cases[] = {{0, true}, {1, true}, {2, false}, {-5, true}};
    for (auto& t : cases) {
        SCOPED_TRACE(t.shares);
        // Built by hand rather than through Launch(), which would already run a frame. This test
        // has to act between the load and the first frame, to ask for the banner that the frame
        // must then hide.
        h.reset();
        h = std::make_unique<Harness>(test::GameAssets());
        if (t.shares) h->Prefs().SetInt("whatsapp_share", t.shares);
        h->Prefs().SetString("firebase_user_id", "-Nabc");
        h->Load("HomeScene");
        EXPECT_TRUE(Harness::Sound());
        EXPECT_EQ(h->Visible("Canvas/WhatsappButton"), t.invite);
        EXPECT_FALSE(h->Visible("Canvas/UsersDetailsPopup"));
        EXPECT_EQ(h->ReadField("Home", "ButtonsControllerForHome.firebase_user_id"), "-Nabc");
        EXPECT_EQ(h->ReadField("Home", "ButtonsControllerForHome.APP_URL"), h->runtime().settings().storePage);
        h->Call("ADManager", "ADManager", "DisplayBannerAd");  // before the first frame: a wish
        h->Frames(2);
        EXPECT_FALSE(h->Ads().bannerShown()) << "the first frame hides the banner";
        // Nothing stored: sound on and vibration on, each offered to turn off.
        EXPECT_TRUE(h->Object("Canvas/SettingsPopup/Panel/Sound/AudioOff").activeSelf());
        EXPECT_FALSE(h->Object("Canvas/SettingsPopup/Panel/Sound/AudioOn").activeSelf());
        EXPECT_TRUE(h->Object("Canvas/SettingsPopup/Panel/Vibration/StopVibrateButton").activeSelf());
        EXPECT_FALSE(h->Object("Canvas/SettingsPopup/Panel/Vibration/VibrateButton").activeSelf());
    }
}

TEST_F(Home, FiveGamesThenThePromptLaterStartsOverAndRatingEndsItForGood) {
    for (int game = 1; game <= 5; ++game) {
        SCOPED_TRACE(game);
        // PressPlay() makes one press and returns home by a plain load, so exactly one click is
        // due per game.
        const int clicks = Clicks();
        EXPECT_TRUE(PressPlay());
        EXPECT_EQ(RateUs(), game);
        EXPECT_EQ(Clicks() - clicks, 1);
    }
    // The sixth press: the prompt instead of a game, the counter unchanged.
    EXPECT_FALSE(PressPlay());
    // The counter stands at 5 from the fifth game. The press compares it before adding anything,
    // so the sixth press prompts and leaves 5 stored.
    EXPECT_TRUE(h->Visible("Canvas/RateUsPopUp"));
    EXPECT_EQ(RateUs(), 5);
    // Closing it leaves the counter, so the next press prompts again.
    int clicks = Clicks();
    h->Press("Canvas/RateUsPopUp/Panel/Close");
    EXPECT_FALSE(h->Visible("Canvas/RateUsPopUp"));
    EXPECT_FALSE(PressPlay());
    EXPECT_TRUE(h->Visible("Canvas/RateUsPopUp"));
    // Later: back to 0, five more games, then the prompt again.
    clicks = Clicks();
    h->Press("Canvas/RateUsPopUp/Panel/Later");
    EXPECT_EQ(Clicks(), clicks) << "the rate-us answers play no click";
    EXPECT_FALSE(h->Visible("Canvas/RateUsPopUp"));
    EXPECT_EQ(RateUs(), 0);
    for (int game = 1; game <= 5; ++game) EXPECT_TRUE(PressPlay()) << game;
    EXPECT_FALSE(PressPlay());
    // Rate: 2000, the store page, and no prompt ever again; the counter goes on.
    h->Press("Canvas/RateUsPopUp/Panel/Rate");
    // 2000 lies above the range of counts that prompt, so each later game simply adds one: three
    // games give 2003.
    EXPECT_EQ(RateUs(), 2000);
    // Must be an ASSERT: the next line indexes the list, and an empty one would be read out of
    // bounds.
    ASSERT_EQ(Urls().size(), 1u);
    EXPECT_EQ(Urls()[0], h->runtime().settings().storePage);
    EXPECT_FALSE(h->Visible("Canvas/RateUsPopUp"));
    for (int game = 1; game <= 3; ++game) EXPECT_TRUE(PressPlay());
    EXPECT_EQ(RateUs(), 2003);
}

TEST_F(Home, TheCounterAtTheEdgesOfThePrompt) {
    // One press of Play from each stored count. The rows fence the prompt's range from both sides:
    // 4 plays and becomes 5, 5 and 100 prompt and stay as they are, 101 plays and becomes 102. A
    // negative count plays too, going from -3 to -2.
    const struct {
        int stored;
        bool game;
        int after;
    } cases[] = {{4, true, 5},   {5, false, 5},           {100, false, 100}, {101, true, 102},
                 {-3, true, -2}, {INT_MAX, true, INT_MAX}};  // held at the limit, never wrapped into the prompt
    for (auto& t : cases) {
        SCOPED_TRACE(t.stored);
        Launch({{"rateUs", t.stored}});
        // This line makes the press, so it has to come before the two checks below it.
        EXPECT_EQ(PressPlay(), t.game);
        EXPECT_EQ(h->Visible("Canvas/RateUsPopUp"), !t.game);
        EXPECT_EQ(RateUs(), t.after);
    }
}

TEST_F(Home, TheSoundAndVibrationTogglesSwapTheirButtonsAndStoreTheSetting) {
    h->Press("Canvas/Settings");
    ASSERT_TRUE(h->Visible("Canvas/SettingsPopup"));
    const std::string sound = "Canvas/SettingsPopup/Panel/Sound/", vibration = "Canvas/SettingsPopup/Panel/Vibration/";
    int clicks = Clicks();
    h->Press(sound + "AudioOff");
    EXPECT_EQ(Clicks() - clicks, 1) << "the click comes before the silence";
    EXPECT_FALSE(Harness::Sound());
    // StoredPref() gives the type along with the value, so this also checks that the setting is
    // stored as a string.
    EXPECT_EQ(h->StoredPref("audio_setting"), "string off");
    EXPECT_TRUE(h->Visible(sound + "AudioOn"));
    EXPECT_FALSE(h->Visible(sound + "AudioOff"));
    clicks = Clicks();
    h->Press(vibration + "StopVibrateButton");
    EXPECT_EQ(Clicks(), clicks) << "silent now";
    EXPECT_EQ(h->StoredPref("vibrate"), "string no");
    EXPECT_TRUE(h->Visible(vibration + "VibrateButton"));
    EXPECT_FALSE(h->Visible(vibration + "StopVibrateButton"));
    // The click is played before the handler changes the flag, so it still meets the old value.
    // That is why turning sound off is heard and turning it on is not.
    h->Press(sound + "AudioOn");
    EXPECT_EQ(Clicks(), clicks) << "turning it on is silent: the flag was off";
    EXPECT_TRUE(Harness::Sound());
    EXPECT_EQ(h->StoredPref("audio_setting"), "string on");
    h->Press(vibration + "VibrateButton");
    // The count noted before the vibration press still serves here, because both presses since
    // then were silent.
    EXPECT_EQ(Clicks() - clicks, 1);
    EXPECT_EQ(h->StoredPref("vibrate"), "string yes");
    h->Press("Canvas/SettingsPopup/Panel/Close");
    EXPECT_FALSE(h->Visible("Canvas/SettingsPopup"));
}

TEST_F(Home, TheStoredSoundAndVibrationSettingsHoldAndTheTogglesShowThem) {
    const std::string sound = "Canvas/SettingsPopup/Panel/Sound/", vibration = "Canvas/SettingsPopup/Panel/Vibration/";
    // The two settings are independent, and an absent one behaves like "on" or "yes". In the
    // fourth row sound is off while vibration, never stored, stays on.
    const struct {
        const char* audio;    // stored "audio_setting"; nullptr: absent
        const char* vibrate;  // stored "vibrate"; nullptr: absent
        bool soundOn, vibrationOn;
    } cases[] = {
        {nullptr, nullptr, true, true}, {"on", "yes", true, true},    {"off", "no", false, false},
        {"off", nullptr, false, true},  {nullptr, "no", true, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.audio ? c.audio : "-") + " " + (c.vibrate ? c.vibrate : "-"));
        h.reset();
        h = std::make_unique<Harness>(test::GameAssets());
        // Set to the opposite of what is expected, so the check passes only if creating the home
        // scene writes the flag itself.
        Harness::SetSound(!c.soundOn);  // whatever the process had before
        if (c.audio) h->Prefs().SetString("audio_setting", c.audio);
        if (c.vibrate) h->Prefs().SetString("vibrate", c.vibrate);
        h->Load("HomeScene");
        h->Frames(1);
        EXPECT_EQ(Harness::Sound(), c.soundOn);
        h->Press("Canvas/Settings");
        // The button on screen shows the state: "On" (AudioOff, StopVibrateButton) turns it off.
        EXPECT_EQ(h->Visible(sound + "AudioOff"), c.soundOn);
        EXPECT_EQ(h->Visible(sound + "AudioOn"), !c.soundOn);
        EXPECT_EQ(h->Visible(vibration + "StopVibrateButton"), c.vibrationOn);
        EXPECT_EQ(h->Visible(vibration + "VibrateButton"), !c.vibrationOn);
        EXPECT_EQ(h->StoredPref("audio_setting").has_value(), c.audio != nullptr) << "reading stores nothing";
    }
}

TEST_F(Home, SoundOffThenAwayAndBackStaysOff) {
    h->Press("Canvas/Settings");
    h->Press("Canvas/SettingsPopup/Panel/Sound/AudioOff");
    ASSERT_FALSE(Harness::Sound());
    h->Press("Canvas/SettingsPopup/Panel/Close");
    h->Press("Canvas/Shop");
    ASSERT_EQ(Scene(), "ShopScene");
    int clicks = Clicks();
    h->Press("Canvas/Spinners");
    EXPECT_EQ(Clicks(), clicks) << "the shop is silent";
    h->Press("Canvas/Home");
    ASSERT_EQ(Scene(), "HomeScene");
    // Coming back creates the home scene again, which turns sound on when nothing is stored. The
    // stored "off" is what holds it down here.
    EXPECT_FALSE(Harness::Sound());
    clicks = Clicks();
    h->Press("Canvas/Settings");
    EXPECT_EQ(Clicks(), clicks) << "still silent at home";
    EXPECT_TRUE(h->Visible("Canvas/SettingsPopup/Panel/Sound/AudioOn"));
    h->Press("Canvas/SettingsPopup/Panel/Sound/AudioOn");
    EXPECT_TRUE(Harness::Sound());
    EXPECT_EQ(h->StoredPref("audio_setting"), "string on");
}

TEST_F(Home, VibrationOffReachesTheNextGame) {
    // Both settings are tried so that a field stuck at one value would fail. Launch() gives each
    // round an empty store, so the first round also shows that vibration is on by default.
    for (bool off : {false, true}) {
        SCOPED_TRACE(off ? "off" : "on");
        Launch();
        if (off) {
            h->Press("Canvas/Settings");
            h->Press("Canvas/SettingsPopup/Panel/Vibration/StopVibrateButton");
            h->Press("Canvas/SettingsPopup/Panel/Close");
        }
        h->Press("Canvas/Play");
        ASSERT_EQ(Scene(), "PlayerScene");
        EXPECT_EQ(h->ReadField("@MainFidgetSpinner", "MainFidgetSpinner.isVibrate"), off ? "false" : "true");
    }
}

TEST_F(Home, WithNoConnectionEachGatedButtonShowsTheNetworkPopupAndNothingElse) {
    const struct {
        const char* open;  // a popup to open first, or nothing
        const char* press;
        const char* staysOpen;
    } cases[] = {
        {nullptr, "Canvas/ScoreBoardButton", nullptr},
        {"Canvas/Settings", "Canvas/SettingsPopup/Panel/PrivacyPolicy", "Canvas/SettingsPopup"},
        {"Canvas/MoreGames", "Canvas/MoreGamesPopup/Panel/Open", "Canvas/MoreGamesPopup"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.press);
        Launch();
        Connected(false);
        if (t.open) h->Press(t.open);
        // A dump of the whole store, taken after the opening press, so that the gated press is
        // shown to change no stored value at all.
        const std::string stored = h->DumpPrefs();
        h->Press(t.press);
        EXPECT_FALSE(h->Visible("Canvas/NetworkNotAvailablePopup")) << "only once the probe answers";
        // The scripted answer takes two frames, and three are enough for it to arrive and be
        // handled.
        h->Frames(3);
        EXPECT_TRUE(h->Visible("Canvas/NetworkNotAvailablePopup"));
        EXPECT_TRUE(Urls().empty());
        EXPECT_EQ(Scene(), "HomeScene");
        EXPECT_FALSE(h->Visible("Canvas/UsersDetailsPopup"));
        if (t.staysOpen) {
            EXPECT_TRUE(h->Visible(t.staysOpen));
        }
        EXPECT_EQ(h->DumpPrefs(), stored);
        h->Press("Canvas/NetworkNotAvailablePopup/Panel/Close");
        EXPECT_FALSE(h->Visible("Canvas/NetworkNotAvailablePopup"));
    }
}

TEST_F(Home, WithAConnectionTheLinksOpenTheirPages) {
    Connected(true);
    h->Press("Canvas/Settings");
    h->Press("Canvas/SettingsPopup/Panel/PrivacyPolicy");
    h->Frames(3);
    h->Press("Canvas/SettingsPopup/Panel/MoreGames");
    ASSERT_TRUE(h->Visible("Canvas/MoreGamesPopup"));
    h->Press("Canvas/MoreGamesPopup/Panel/Open");
    h->Frames(3);
    EXPECT_FALSE(h->Visible("Canvas/MoreGamesPopup"));
    // The list keeps the order of the presses, and comparing it whole also rules out a page opened
    // twice.
    EXPECT_EQ(Urls(),
              (std::vector<std::string>{h->runtime().settings().privacyPage, h->runtime().settings().developerPage}));
    EXPECT_FALSE(h->Visible("Canvas/NetworkNotAvailablePopup"));
}

TEST_F(Home, TheLeaderboardButtonAsksForANameOnlyWhileNoUserIdIsStored) {
    // A stored id alone leads straight to the leaderboard; no name is stored here. The second
    // launch has neither and gets the name popup.
    Launch({}, {{"firebase_user_id", "-Nuser1"}});
    Connected(true);
    h->Press("Canvas/ScoreBoardButton");
    h->Frames(3);
    EXPECT_EQ(Scene(), "AllTimesTopScorersScene");

    Launch();
    Connected(true);
    h->Press("Canvas/ScoreBoardButton");
    h->Frames(3);
    EXPECT_EQ(Scene(), "HomeScene");
    EXPECT_TRUE(h->Visible("Canvas/UsersDetailsPopup"));
    // "Not now" closes it with nothing stored.
    h->Press("Canvas/UsersDetailsPopup/Panel/NotNow");
    EXPECT_FALSE(h->Visible("Canvas/UsersDetailsPopup"));
    EXPECT_FALSE(h->StoredPref("firebase_user_name"));
}

TEST_F(Home, ABlankNameIsRefusedAndANameIsStoredAsTyped) {
    const std::string field = "Canvas/UsersDetailsPopup/Panel/NameField";
    const std::string error = "Canvas/UsersDetailsPopup/Panel/ErrorMessage";
    // Only whitespace counts as blank, but the accepted text keeps its spaces: " Ann " is stored
    // with both. The "é" row shows that the limit counts characters, not bytes, as twenty of them
    // take forty bytes in UTF-8.
    const struct {
        std::string typed;
        std::optional<std::string> stored;  // nothing: refused
    } cases[] = {
        {"", std::nullopt},
        {"    ", std::nullopt},
        {"\t \t", std::nullopt},
        {" Ann ", " Ann "},
        {"Zoë", "Zoë"},
        // The field takes at most 20 code points, typed or pasted.
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
        {"ééééééééééééééééééééééé", "éééééééééééééééééééé"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE("'" + t.typed + "'");
        Launch();
        Connected(true);
        h->Press("Canvas/ScoreBoardButton");
        h->Frames(3);
        ASSERT_TRUE(h->Visible("Canvas/UsersDetailsPopup"));
        // The empty case types nothing, so Save is pressed on an untouched field.
        if (!t.typed.empty()) h->Type(field, t.typed);
        const int clicks = Clicks();
        h->Press("Canvas/UsersDetailsPopup/Panel/Save");
        EXPECT_EQ(Clicks() - clicks, 1);
        if (!t.stored) {
            EXPECT_EQ(h->Text(error), "Please enter your name...");
            EXPECT_TRUE(h->Visible("Canvas/UsersDetailsPopup"));
            EXPECT_EQ(Scene(), "HomeScene");
            EXPECT_FALSE(h->StoredPref("firebase_user_name"));
        } else {
            EXPECT_EQ(h->StoredPref("firebase_user_name"), "string " + *t.stored);
            EXPECT_EQ(Scene(), "AllTimesTopScorersScene");
            EXPECT_FALSE(h->StoredPref("firebase_user_id")) << "the leaderboard makes the record";
        }
    }
}

TEST_F(Home, AProbeStillOutWhenTheSceneIsLeftNeverCallsBack) {
    for (const char* press : {"Canvas/ScoreBoardButton", "Canvas/SettingsPopup/Panel/PrivacyPolicy"}) {
        SCOPED_TRACE(press);
        Launch();
        // Thirty frames keep the answer out while the scene changes, and the sixty run afterwards
        // go well past its arrival.
        Connected(true, 30);
        // The privacy button sits inside the settings popup, which has to be opened first.
        if (std::string(press).find("Settings") != std::string::npos) h->Press("Canvas/Settings");
        h->Press(press);
        h->Load("ShopScene");
        h->Frames(60);
        EXPECT_EQ(Scene(), "ShopScene");
        EXPECT_TRUE(Urls().empty());
        EXPECT_TRUE(h->Errors().empty());
    }
}

TEST_F(Home, TheShopButtonClicksAndEscapeQuits) {
    int clicks = Clicks();
    h->Press("Canvas/Shop");
    EXPECT_EQ(Scene(), "ShopScene");
    EXPECT_EQ(Clicks() - clicks, 1);
    h->Press("Canvas/Home");
    // The key is only read when a frame runs, hence the single frame before the check.
    h->KeyDown(Key::Escape);
    h->Frames(1);
    EXPECT_TRUE(h->QuitRequested());
}

// RateUsController: the same three answers on a popup of its own, with no click.
TEST(RateUsControllerOnItsOwn, OpensAnswersAndClosesItsPopup) {
    // Declared before the harness so that it is destroyed after it, since the harness uses this
    // directory for its assets.
    test::ScratchAssets assets;
    assets.Write("audio/click.json", R"({ "kind": "click" })");
    assets.Write("scenes/Prompt.json", R"({ "objects": [
        { "name": "Rate", "components": [ { "type": "RateUsController", "rateusPopup": { "ref": "Popup" } },
                                          { "type": "AudioSource" } ] },
        { "name": "Popup", "active": false } ] })");
    HarnessOptions o = test::TestAssets();
    o.assetDir = assets.dir();
    o.launchScene = "";
    Harness h(o);
    h.Load("Prompt");
    h.Frames(1);
    // With the flag off, a click would be silent anyway, and the empty audio log checked at the
    // end would prove nothing.
    Harness::SetSound(true);
    EXPECT_EQ(h.ReadField("Rate", "RateUsController.APP_URL"), h.runtime().settings().storePage);
    h.Call("Rate", "RateUsController", "OpenRateUsPopUp");
    EXPECT_TRUE(h.Visible("Popup"));
    h.Call("Rate", "RateUsController", "RemindMeLater");
    EXPECT_FALSE(h.Visible("Popup"));
    // "Later" writes 0 even though no counter was stored before, just as it does on the home
    // screen.
    EXPECT_EQ(h.Prefs().GetInt("rateUs", -1), 0);
    h.Call("Rate", "RateUsController", "OpenRateUsPopUp");
    h.Call("Rate", "RateUsController", "RateFidgetSpinner");
    EXPECT_FALSE(h.Visible("Popup"));
    EXPECT_EQ(h.Prefs().GetInt("rateUs", -1), 2000);
    EXPECT_EQ(h.App().openedUrls(), std::vector<std::string>{h.runtime().settings().storePage});
    EXPECT_TRUE(h.Audio().empty());
    // A plain TEST has no fixture destructor to do this, and the flag would otherwise stay on for
    // later tests in the process.
    Harness::SetSound(false);
}

}  // namespace
}  // namespace tw
