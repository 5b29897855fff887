#pragma once
// The engine: one World, the frame loop and every service a component can reach.
// Backends (the SDL window, the headless harness) own a Runtime, feed it input
// events and elapsed time, and draw what it holds.
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ads/NoAds.h"
#include "engine/content/ContentLoader.h"
#include "engine/core/Console.h"
#include "engine/core/Routines.h"
#include "engine/core/Schedules.h"
#include "engine/core/World.h"
#include "engine/db/EmbeddedDatabase.h"
#include "engine/physics/TriggerSystem.h"
#include "engine/share/NoShare.h"
#include "engine/ui/UiSystem.h"
#include "platform/Engine.h"

namespace tw {

// What the backend supplies. None of the first five may be null; without ad services
// the game runs with no ads to be had.
struct RuntimeServices {
    Preferences* prefs = nullptr;
    AudioOut* audio = nullptr;
    Application* app = nullptr;
    WebClient* web = nullptr;
    ScreenCapture* capture = nullptr;
    BannerAdService* bannerAds = nullptr;
    RewardedVideoService* rewardedAds = nullptr;
    ShareSheet* shareSheet = nullptr;      // none: shares are refused with an error line
    JavaBridge* java = nullptr;            // none: every Java class is missing
    RealtimeDatabase* database = nullptr;  // none: a database that is not there (every event an error)
    // The console the runtime logs to; it must outlive the runtime. None: the runtime keeps
    // its own, as RuntimeConfig::echoLog and logLimit say.
    Console* console = nullptr;
};

struct RuntimeConfig {
    std::filesystem::path assetDir;
    float fixedStep = 0.02f;   // seconds per physics step
    int maxStepsPerFrame = 8;  // a long stall does not snowball
    unsigned randomSeed = 0;   // 0 picks a seed from the device
    BuildSettings settings;    // what Engine::settings() gives the game
    bool editor = false;       // Engine::isEditor(): never in the game
    // The runtime's own console, when it is given none (RuntimeServices::console): whether
    // it also prints its lines to stderr, and how many it keeps at most (see Console; a
    // long session with a live leaderboard, 500 lines an answer, stays bounded with the
    // window's kSessionLogLimit).
    bool echoLog = false;
    std::size_t logLimit = 0;
};

class Runtime final : public Engine {
public:
    Runtime(RuntimeServices services, RuntimeConfig config, std::shared_ptr<const ComponentRegistry> registry);
    ~Runtime() override;

    // Loads a scene at once (the first scene, or a test's). Returns false, with the
    // error logged, when the scene cannot be built; the old scene then stays.
    bool LoadSceneNow(const std::string& name);

    // One frame: input, physics steps, schedules, updates, routines, draw, end-of-frame
    // routines, then a requested scene load. `draw` is the backend's renderer.
    void Frame(float deltaSeconds, const std::vector<InputEvent>& events, const std::function<void()>& draw = {});
    // Called by the backend before routines resume, to hand over finished web requests.
    void SetWebPump(std::function<void()> pump) { webPump_ = std::move(pump); }

    World& world() { return world_; }
    UiSystem& ui() { return ui_; }
    ContentLoader& content() { return content_; }
    const ComponentRegistry& registry() const { return *registry_; }
    // Console lines as shown, warnings and errors with their "warning: " / "error: " mark.
    const std::vector<std::string>& logLines() const { return console_->lines(); }
    const std::vector<LogLevel>& logLevels() const { return console_->levels(); }
    Console& console() { return *console_; }
    // Content and callback errors, each also logged with an "error: " prefix.
    const std::vector<std::string>& errors() const { return errors_; }
    void ClearErrors() { errors_.clear(); }
    size_t scheduleCount() const { return schedules_.size(); }
    size_t routineCount() const { return routines_.size(); }

    // Engine
    Preferences& prefs() override { return *services_.prefs; }
    const InputState& input() const override { return input_; }
    const Clock& time() const override { return clock_; }
    int RandomRange(int minInclusive, int maxExclusive) override;
    void Log(std::string_view line) override;
    void LogWarning(std::string_view line) override;
    void LogError(std::string_view line) override;
    const BuildSettings& settings() const override { return config_.settings; }
    void LoadScene(const std::string& name) override;
    const std::string& activeSceneName() const override { return sceneName_; }
    GameObject* Find(std::string_view path) override;
    Camera* mainCamera() override;
    GameObject& Instantiate(const std::string& templatePath) override;
    GameObject& Instantiate(const GameObject& original) override;
    void Destroy(GameObject& object) override;
    void Schedule(Component& owner, const std::string& method, float delay, float period) override;
    void CancelSchedules(Component& owner, const std::string* method) override;
    bool IsScheduled(const Component& owner, const std::string& method) const override;
    void StartRoutine(Component& owner, Routine routine) override;
    void StopRoutines(Component& owner) override;
    AudioOut& audio() override { return *services_.audio; }
    Application& app() override { return *services_.app; }
    WebClient& web() override { return *services_.web; }
    ScreenCapture& capture() override { return *services_.capture; }
    BannerAdService& bannerAds() override { return services_.bannerAds ? *services_.bannerAds : noAds_; }
    RewardedVideoService& rewardedAds() override { return services_.rewardedAds ? *services_.rewardedAds : noAds_; }
    ShareSheet& shareSheet() override { return services_.shareSheet ? *services_.shareSheet : noShare_; }
    JavaBridge& java() override { return services_.java ? *services_.java : noJava_; }
    bool isEditor() const override { return config_.editor; }
    RealtimeDatabase& database() override;
    // Hands the backend's share sheet and Java bridge over after the runtime is made (they
    // may need the runtime themselves, to show an overlay or to log).
    void SetShareServices(ShareSheet* sheet, JavaBridge* java) {
        services_.shareSheet = sheet;
        services_.java = java;
    }
    // The next values RandomRange returns, before the random source is drawn again: a
    // script's way to choose the game's draws. Each must fall in the range it is drawn for.
    void QueueRandom(std::vector<int> values);

private:
    void ReportError(const std::string& what);
    void PhysicsStep();

    std::unique_ptr<Console> ownConsole_;  // when the backend gave none
    RuntimeServices services_;
    Console* console_;
    NoAds noAds_;
    NoShareSheet noShare_{[this](const std::string& line) { LogError(line); }};
    NoJava noJava_;
    std::unique_ptr<EmbeddedDatabase> noDatabase_;  // made when a runtime without one is asked
    RuntimeConfig config_;
    std::shared_ptr<const ComponentRegistry> registry_;
    World world_;
    ContentLoader content_;
    Schedules schedules_;
    Routines routines_;
    TriggerSystem triggers_;
    std::vector<Component*> touched_;  // scratch: the components a trigger entry is told of
    UiSystem ui_;
    Clock clock_;
    InputState input_;
    std::mt19937 random_;
    std::deque<int> scriptedRandom_;
    double physicsAccumulator_ = 0;
    std::string sceneName_;
    std::vector<std::string> pendingLoads_;
    std::vector<std::string> errors_;
    std::function<void()> webPump_;
};

}  // namespace tw
