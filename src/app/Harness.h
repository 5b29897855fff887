#pragma once
// The headless game, driven by code: the test harness and the script runner use it.
// It is the real engine and the real game with a deterministic frame clock, a
// temporary data folder and scripted outside services.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/BuildSettings.h"
#include "app/Launch.h"
#include "backends/headless/HeadlessHost.h"
#include "backends/headless/ScriptedAds.h"
#include "backends/headless/ScriptedDatabase.h"
#include "engine/core/Runtime.h"
#include "engine/db/EmbeddedDatabase.h"
#include "services/ads/HouseAds.h"
#include "services/android/DesktopJava.h"
#include "services/share/SharePlugin.h"
#include "services/share/ShareSheetOverlay.h"

namespace tw {

class SqlitePreferences;
class HarnessScreen;

// A failed harness action or expectation; the message says what and where.
class HarnessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HarnessOptions {
    std::filesystem::path assetDir;                // default: DefaultAssetDir() (app/AssetDir.h)
    std::optional<std::filesystem::path> dataDir;  // default: a fresh temporary folder, removed afterwards
    // The scene a launch opens on. The first Load() of every launch loads it first, then the
    // scene asked for (if another), with no frame in between, so the objects it creates to
    // survive scene loads are there whatever scene a test starts in. Empty: no launch scene;
    // skipped when the asset folder has no scene of that name (the engine's test content).
    std::string launchScene = "HomeScene";
    int width = 1080, height = 1920;  // screen pixels
    int framesPerSecond = 60;
    unsigned randomSeed = 1;
    bool failOnError = true;  // a content or callback error throws after the frame
    bool echoLog = false;
    BuildSettings settings = BuildSettings::FromBuild();
    std::function<void(ComponentRegistry&)> extraComponents;  // test-only components
    // Runs the desktop's house ads (drawn overlays, see services/ads/HouseAds.h) instead of
    // the scripted ad services; House() reaches them. One HouseAds serves every launch, so
    // what a test set on it stays after Relaunch().
    bool houseAds = false;
    // Engine::isEditor(): the game runs as inside the engine's editor (some shares only
    // write their file there).
    bool editor = false;
    // The realtime database the game is given instead of the launch's embedded store (a
    // client of a server, a benchmark's canned answers); not owned, it must outlive the
    // harness. Failures and going offline still apply; DbPut and DbGet need the embedded
    // store and throw without it.
    // With a database URL in `settings` (and no `database`), the game plays against that
    // server through the hosted client, signed in as the settings say.
    RealtimeDatabase* database = nullptr;
    // RuntimeConfig::logLimit: 0 keeps every console line of a launch (flows look back over
    // all of it); a benchmark of a long session sets the window's bound.
    std::size_t logLimit = 0;
    // A real screen (app/RenderedScreen.h): the game's screen capture draws the world on it
    // and reads it back, Screenshot() saves it, and its size replaces width and height. Not
    // owned; it must outlive the harness. Null: nothing is ever drawn.
    HarnessScreen* screen = nullptr;
};

class Harness {
public:
    explicit Harness(HarnessOptions options = {});
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Loads a scene at once. The first load of a launch goes through the launch scene
    // (HarnessOptions::launchScene). Throws HarnessError with the content error.
    void Load(const std::string& scene);
    void Frames(int n = 1);
    void Seconds(double s);  // whole frames, rounded up

    // Pointer and keys. Points are in reference UI units (1080 x 1920, y down).
    // A tap is a move to the point, a down and an up there, in one frame (hover follows).
    void Tap(Vec2 point);
    void PointerDown(Vec2 point);
    void PointerMove(Vec2 point);
    void PointerUp(Vec2 point);
    void Wheel(Vec2 point, float notches);
    void KeyDown(Key key);
    // Taps the button at `path` where a player would: the centre of its rectangle, after
    // moving the pointer there. Fails when it is hidden, covered by something else, or not
    // interactable.
    void Press(const std::string& path);
    // Calls a public handler (one a button could bind) of a component at `path`, at once and
    // between frames, as a callback (what it throws is reported as a callback error), then
    // runs one frame: a scene load it asks for takes effect at the end of that frame, as after
    // a press. Throws HarnessError for an unknown component or handler or a wrong argument.
    using HandlerArg = std::variant<std::monostate, std::string, int>;
    void Call(const std::string& path, const std::string& component, const std::string& handler,
              const HandlerArg& arg = {});
    // Taps the input field to focus it, replaces its text by typing, and presses Return.
    void Type(const std::string& path, const std::string& text);

    // Reading the game. A path starts at a root's name ("Canvas/Popup/Close"; inactive objects
    // count), or names a component: "@Type" is the first object active in the hierarchy that
    // carries a component registered as Type, "@Type#N" the N-th (from 1) in hierarchy order
    // (roots in world order, depth first, parents before children); either may go on to a
    // child path, "@Type#2/Panel/Close". A malformed "@" path or an unregistered type throws.
    GameObject& Object(const std::string& path) const;  // throws HarnessError when there is none
    GameObject* Find(const std::string& path) const;    // null when there is none
    bool Exists(const std::string& path) const;
    std::string Text(const std::string& path) const;  // a Text, or an InputField's text
    bool Visible(const std::string& path) const;      // active in the hierarchy
    Rect RectOf(const std::string& path) const;
    Preferences& Prefs();
    SqlitePreferences& Store();
    const std::vector<std::string>& Log() const { return runtime_->logLines(); }
    // The console lines of one level, as shown ("error: ...", "warning: ...").
    std::vector<std::string> LogAt(LogLevel level) const;
    std::vector<std::string> Errors() const { return LogAt(LogLevel::Error); }
    std::vector<std::string> Warnings() const { return LogAt(LogLevel::Warning); }
    // The stored value of `key` as the store dumps it ("int 12", "float 0.5", "string fidget3"),
    // or nothing when the key is not stored at all.
    std::optional<std::string> StoredPref(const std::string& key);
    // The game asked to quit (Application::Quit or the engine's own request).
    bool QuitRequested() const { return app_->quitRequested(); }
    const std::vector<AudioEvent>& Audio() const { return audio_->events(); }
    ScriptedWeb& Web() { return *web_; }
    // The scripted ad services: fill, readiness and outcomes, and what is on screen.
    ScriptedAds& Ads() { return *ads_; }
    // The house ads, when HarnessOptions::houseAds is set (throws HarnessError otherwise).
    HouseAds& House();
    // Sharing, as on the desktop: the share-sheet plug-in and the Java bridge's ACTION_SEND
    // intents both open the share sheet overlay, whose actions are recorded. Each launch has
    // its own (a relaunch starts with an empty call log and nothing shared).
    DesktopJava& Java() { return launch_->java(); }
    ShareSheetOverlay& ShareSheet() { return launch_->shareSheet(); }
    RecordedShareActions& ShareActions() { return *shareActions_; }
    // Presses the share sheet's button for "email", "copy", "open", "folder" or "close" as
    // Press() does. Throws HarnessError for another name or when the sheet is not shown.
    void PressShareAction(const std::string& action);
    // The leaderboard's database as the game sees it (failures and going offline can be
    // added to it), and the store below it.
    ScriptedDatabase& Database() { return *scriptedDatabase_; }
    EmbeddedDatabase& DatabaseStore();
    // Writes raw JSON at a path as another player's client would (the game hears of it at
    // its next database event). Throws HarnessError for malformed JSON or a bad path.
    void DbPut(const std::string& path, const std::string& json);
    // The stored node at a path as compact JSON ("null" when there is none).
    std::string DbGet(const std::string& path);
    // Whether the launches from the next Relaunch() on run as in the editor.
    void SetEditor(bool editor) { options_.editor = editor; }
    // The player closes the interstitial on screen: its close event runs at once, between
    // frames, as a callback, then one frame runs. Throws HarnessError when none is shown.
    void CloseInterstitial();
    // A readable field (ComponentType::readers) as text: "Component.field" of the component
    // of that type on the object at `path`, or a process-wide value with the path "-".
    // Throws HarnessError for an unknown component or field (naming the readable ones), an
    // object without that component, a process-wide value read with a path, or a field of
    // each instance read with "-".
    std::string ReadField(const std::string& path, const std::string& field) const;
    // Whether a reading is `want`: the same text, or both numbers of the same value ("4" is
    // "4.0"; a reading printed from a float matches any number that rounds to that float).
    static bool SameReading(const std::string& got, const std::string& want);
    // The next values the game's random source (Engine::RandomRange) gives, after any queued
    // before and not drawn yet. Each must fall in the range it is drawn for, or the draw is
    // a callback error. A relaunch drops what is left.
    void SetRandom(std::vector<int> values) { runtime_->QueueRandom(std::move(values)); }
    // The player's sound setting (the process-wide audio flag), as the home screen's switch
    // sets it. A launch starts with it off.
    static void SetSound(bool on);
    static bool Sound();
    HeadlessApplication& App() { return *app_; }
    Runtime& runtime() { return *runtime_; }
    const std::filesystem::path& dataDir() const { return dataDir_; }
    // 1 for the first launch, one more for each Relaunch().
    int launch() const { return launchCount_; }
    // Draws the world as it stands on HarnessOptions::screen and saves it as PNG. Throws HarnessError when
    // there is no screen or the file cannot be written.
    void Screenshot(const std::filesystem::path& file);
    std::string DumpTree() const;
    std::string DumpPrefs();

    // Ends this launch and starts another on the same data folder: the process-wide
    // state starts afresh, the stored preferences stay.
    void Relaunch();

private:
    void Start();
    void Queue(InputEvent e) { events_.push_back(std::move(e)); }
    Vec2 ToScreen(Vec2 ref) const;
    void CheckErrors();
    GameObject* Resolve(const std::string& path, std::string* why) const;

    HarnessOptions options_;
    std::filesystem::path dataDir_;
    bool ownsDataDir_ = false;
    std::shared_ptr<ComponentRegistry> registry_;
    std::unique_ptr<HouseAds> house_;  // outlives every launch
    // The headless backend of this launch; a relaunch makes it afresh.
    std::unique_ptr<RecordingAudio> audio_;
    std::unique_ptr<HeadlessApplication> app_;
    std::unique_ptr<ScriptedWeb> web_;
    std::unique_ptr<ScriptedAds> ads_;
    std::unique_ptr<HeadlessCapture> capture_;
    std::unique_ptr<RecordedShareActions> shareActions_;
    ScriptedDatabase* scriptedDatabase_ = nullptr;  // the launch's layer over its database: failures, going offline
    std::unique_ptr<Launch> launch_;
    Runtime* runtime_ = nullptr;  // the launch's
    std::vector<InputEvent> events_;
    bool launchSceneDone_ = false;  // the first Load() of this launch has happened
    int launchCount_ = 0;
};

}  // namespace tw
