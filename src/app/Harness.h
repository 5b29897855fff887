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
#include <vector>

#include "app/BuildSettings.h"
#include "backends/headless/HeadlessHost.h"
#include "engine/core/Runtime.h"

namespace tw {

class SqlitePreferences;

// A failed harness action or expectation; the message says what and where.
class HarnessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HarnessOptions {
    std::filesystem::path assetDir;                 // default: the game's assets
    std::optional<std::filesystem::path> dataDir;   // default: a fresh temporary folder, removed afterwards
    int width = 1080, height = 1920;                // screen pixels
    int framesPerSecond = 60;
    unsigned randomSeed = 1;
    bool failOnError = true;                        // a content or callback error throws after the frame
    bool echoLog = false;
    BuildSettings settings = BuildSettings::FromBuild();
    std::function<void(ComponentRegistry&)> extraComponents;  // test-only components
};

class Harness {
public:
    explicit Harness(HarnessOptions options = {});
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Loads a scene at once, as the first scene of a launch would be.
    void Load(const std::string& scene);
    void Frames(int n = 1);
    void Seconds(double s);  // whole frames, rounded up

    // Pointer and keys. Points are in reference UI units (1080 x 1920, y down).
    void Tap(Vec2 point);
    void PointerDown(Vec2 point);
    void PointerMove(Vec2 point);
    void PointerUp(Vec2 point);
    void Wheel(Vec2 point, float notches);
    void KeyDown(Key key);
    // Taps the button at `path` where a player would: the centre of its rectangle.
    // Fails when it is hidden, covered by something else, or not interactable.
    void Press(const std::string& path);
    // Taps the input field to focus it, replaces its text by typing, and presses Return.
    void Type(const std::string& path, const std::string& text);

    // Reading the game.
    GameObject& Object(const std::string& path) const;  // by path from a scene root; inactive ones too
    bool Exists(const std::string& path) const;
    std::string Text(const std::string& path) const;   // a Text, or an InputField's text
    bool Visible(const std::string& path) const;       // active in the hierarchy
    Rect RectOf(const std::string& path) const;
    Preferences& Prefs();
    SqlitePreferences& Store();
    const std::vector<std::string>& Log() const { return runtime_->logLines(); }
    const std::vector<AudioEvent>& Audio() const { return audio_->events(); }
    ScriptedWeb& Web() { return *web_; }
    HeadlessApplication& App() { return *app_; }
    Runtime& runtime() { return *runtime_; }
    const std::filesystem::path& dataDir() const { return dataDir_; }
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

    HarnessOptions options_;
    std::filesystem::path dataDir_;
    bool ownsDataDir_ = false;
    std::shared_ptr<ComponentRegistry> registry_;
    std::unique_ptr<SqlitePreferences> prefs_;
    std::unique_ptr<RecordingAudio> audio_;
    std::unique_ptr<HeadlessApplication> app_;
    std::unique_ptr<ScriptedWeb> web_;
    std::unique_ptr<HeadlessCapture> capture_;
    std::unique_ptr<Runtime> runtime_;
    std::vector<InputEvent> events_;
};

} // namespace tw
