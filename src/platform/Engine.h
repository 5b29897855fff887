#pragma once
// Everything a component can reach beyond its own object: the scene, time,
// input, preferences, resources and the outside world. Every component has one
// through Component::engine().
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Ads.h"
#include "platform/Audio.h"
#include "platform/Database.h"
#include "platform/Input.h"
#include "platform/Java.h"
#include "platform/Object.h"
#include "platform/Preferences.h"
#include "platform/Routine.h"
#include "platform/Settings.h"
#include "platform/Share.h"
#include "platform/Web.h"

namespace tw {

class Camera;

struct Clock {
    double time = 0;      // game seconds since launch, at the start of this frame
    float deltaTime = 0;  // seconds since the previous frame
    float fixedDeltaTime = 0.02f;
    std::int64_t frameCount = 0;
};

// A 24-bit RGB picture, top row first.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3
};

// The application and its host: outside pages, quitting, folders, the screen.
class Application {
public:
    virtual ~Application() = default;
    virtual void OpenURL(const std::string& url) = 0;
    virtual void Quit() = 0;
    virtual std::string persistentDataPath() const = 0;
    virtual std::string temporaryCachePath() const = 0;
    virtual int screenWidth() const = 0;  // pixels
    virtual int screenHeight() const = 0;
    // The wall clock, seconds since 1970 (UTC); shown in local time by LocalTime.
    virtual std::int64_t UnixTime() const { return static_cast<std::int64_t>(std::time(nullptr)); }
};

// Reading the finished frame back. Only valid from a routine resumed at the end of a frame.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    virtual RgbImage ReadScreen() = 0;
    virtual std::vector<std::uint8_t> EncodePNG(const RgbImage& image) = 0;
};

class Engine {
public:
    virtual ~Engine() = default;

    virtual Preferences& prefs() = 0;
    virtual const InputState& input() const = 0;
    virtual const Clock& time() const = 0;
    // A uniform random integer in [minInclusive, maxExclusive).
    virtual int RandomRange(int minInclusive, int maxExclusive) = 0;
    // The console. Warnings and errors are marked as such ("warning: ", "error: ")
    // so tests can expect them, or forbid them.
    virtual void Log(std::string_view line) = 0;
    virtual void LogWarning(std::string_view line) = 0;
    virtual void LogError(std::string_view line) = 0;
    // The outside addresses and identifiers of this build.
    virtual const BuildSettings& settings() const = 0;

    // Scenes: a load takes effect at the end of the frame.
    virtual void LoadScene(const std::string& name) = 0;
    virtual const std::string& activeSceneName() const = 0;
    // The first active object at a path from a scene root, "Canvas/Panel".
    virtual GameObject* Find(std::string_view path) = 0;
    virtual Camera* mainCamera() = 0;

    // Creates an object from a template, at the top level with the template's stored transform.
    virtual GameObject& Instantiate(const std::string& templatePath) = 0;
    // Clones an object with its children and components, at the top level with the
    // original's world placement. References inside the clone point into the clone.
    virtual GameObject& Instantiate(const GameObject& original) = 0;
    // Destroys an object with its children: OnDisable and OnDestroy of its components, then
    // it is gone from the scene. Asked for inside a callback, it happens as that callback
    // returns, so the caller may go on using the object until then.
    virtual void Destroy(GameObject& object) = 0;

    // Schedules and routines of a component; components reach them through
    // Component::Invoke and Component::StartCoroutine.
    virtual void Schedule(Component& owner, const std::string& method, float delay, float period) = 0;
    virtual void CancelSchedules(Component& owner, const std::string* method) = 0;
    virtual bool IsScheduled(const Component& owner, const std::string& method) const = 0;
    virtual void StartRoutine(Component& owner, Routine routine) = 0;
    virtual void StopRoutines(Component& owner) = 0;

    virtual AudioOut& audio() = 0;
    virtual Application& app() = 0;
    virtual WebClient& web() = 0;
    virtual ScreenCapture& capture() = 0;
    // The two advertising services (see platform/Ads.h).
    virtual BannerAdService& bannerAds() = 0;
    virtual RewardedVideoService& rewardedAds() = 0;
    // The native share sheet (platform/Share.h) and the Java bridge (platform/Java.h).
    virtual ShareSheet& shareSheet() = 0;
    virtual JavaBridge& java() = 0;
    // The realtime database of the leaderboard (platform/Database.h). Its events arrive
    // in frame step 5, with the finished web requests.
    virtual RealtimeDatabase& database() = 0;
    // Running inside the engine's editor rather than as the game: always false in the
    // game; tests may turn it on.
    virtual bool isEditor() const = 0;
};

}  // namespace tw
