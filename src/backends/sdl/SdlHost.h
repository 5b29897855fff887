#pragma once
// The desktop (and later Android) host on SDL2: the window with its GLES 3
// context, input events, the mixer, and the application services.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ui/UiSystem.h"
#include "platform/Audio.h"
#include "platform/Engine.h"

struct SDL_Window;
struct Mix_Chunk;

namespace tw {

class GlRenderer;

class SdlWindow {
public:
    struct Options {
        int width = 540, height = 960;  // window points, portrait
        bool hidden = false;
        std::string title = "Twirlaxy 3D";
    };
    // Throws std::runtime_error with SDL's reason when no window or GLES 3 context can be had.
    explicit SdlWindow(const Options& options);
    ~SdlWindow();
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    // Gathers this frame's events; false once the player closed the window.
    bool Poll(std::vector<InputEvent>& events);
    void Swap();
    void ToggleFullscreen();
    // Keyboard text (and the on-screen keyboard on phones) only while a field wants it.
    void SetTextInput(bool on);
    int drawableWidth() const { return drawW_; }
    int drawableHeight() const { return drawH_; }
    SDL_Window* handle() const { return window_; }

private:
    void UpdateSize();
    Vec2 ToPixels(float x, float y) const;

    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;
    int drawW_ = 0, drawH_ = 0, winW_ = 1, winH_ = 1;
    long long primaryFinger_ = -1;
    bool fullscreen_ = false;
    bool textInput_ = true;
};

class SdlApplication final : public Application {
public:
    // The game's folders: the platform's own (DataFolder, CacheFolder) or a run's.
    SdlApplication(SdlWindow& window, std::string dataPath, std::string cachePath)
        : window_(window), dataPath_(std::move(dataPath)), cachePath_(std::move(cachePath)) {}
    void OpenURL(const std::string& url) override;
    void Quit() override { quit_ = true; }
    std::string persistentDataPath() const override { return dataPath_; }
    std::string temporaryCachePath() const override { return cachePath_; }
    int screenWidth() const override { return window_.drawableWidth(); }
    int screenHeight() const override { return window_.drawableHeight(); }
    bool quitRequested() const { return quit_; }

    // The player's data folder: SDL's per-user preference path.
    static std::string DataFolder();
    // The player's cache folder: $XDG_CACHE_HOME/twirlaxy3d, by default ~/.cache/twirlaxy3d.
    static std::string CacheFolder();

private:
    SdlWindow& window_;
    std::string dataPath_, cachePath_;
    bool quit_ = false;
};

// What opening the sound device came to.
struct AudioDevice {
    bool open = false;    // the mixer is open, on a real device or on SDL's dummy one
    std::string driver;   // SDL's audio driver when open ("alsa", "pulseaudio", "dummy", ...)
    std::string problem;  // why no real device could be had; empty when one was
    // No SDL audio driver would even start (SDL_AUDIODRIVER names one this SDL lacks):
    // SdlAudio then opens SDL's dummy driver itself, on the main thread.
    bool noDriver = false;
};

// Loads SDL_mixer (once a process) and opens its device on the calling thread: the real
// device when there is one, else SDL's dummy driver in place of the driver that started
// but found no device (a machine with no sound card). Touches no SDL state but the audio
// subsystem's. Slow without a sound card: shutting SDL's ALSA driver down waits on its
// device watcher.
AudioDevice OpenMixerDevice();

// Sound through SDL_mixer. Without a sound card the game goes on silently (SDL's dummy
// driver), and never aborts.
//
// The device is opened on a thread of its own, so no frame waits for it: with no sound card
// that takes about 100 ms. The thread starts with the constructor, or at StartOpening() when
// `deferred` (the window starts it once its first frame is shown: loading SDL_mixer and the
// sound drivers' libraries holds the dynamic loader's lock, which the start-up's own
// library calls wait on). Which thread does what:
// - the opening thread runs the opener (OpenMixerDevice by default) and nothing else: it
//   is the only one to touch SDL's audio subsystem or the mixer until it has finished;
// - the main thread (every other call) does not touch SDL audio or the mixer before it
//   has seen the opening finish and joined the thread; from then on only it calls the
//   mixer (the mixer locks its own mixing thread out while it changes channels).
// The opening is seen as finished by the next Play, PlayOneShot, Stop or TakeReport.
//
// Sounds asked for before then wait. When the device opens:
// - a looping Play not stopped since starts then (a hum that was asked for is heard);
// - a one-shot or a Play without looping starts then if it was asked for at most
//   `lateLimit` before (a sound asked for before the opening started counts as asked
//   when it started), and is dropped if older: a click heard long after the tap that
//   made it is worse than none. At most kMaxWaitingSounds one-shots wait (the oldest
//   goes first).
class SdlAudio final : public AudioOut {
public:
    using Opener = std::function<AudioDevice()>;
    struct Options {
        Opener opener;  // default: OpenMixerDevice
        std::chrono::milliseconds lateLimit{250};
        bool deferred = false;  // the opening waits for StartOpening()
        // The opening runs on the thread that asks for it, at once (the browser's sound
        // must be opened on its page's thread, which has no other).
        bool sameThread = false;
    };
    static constexpr std::size_t kMaxWaitingSounds = 32;

    // `report`, when given, gets the line TakeReport gives, as the opening is seen finished.
    explicit SdlAudio(std::string* report = nullptr);
    SdlAudio(Options options, std::string* report = nullptr);
    ~SdlAudio() override;
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

    void PlayOneShot(const AudioSource& source, const AudioClip& clip, float volume) override;
    void Play(const AudioSource& source, const AudioClip& clip, bool loop, float volume) override;
    void Stop(const AudioSource& source) override;

    // Starts the opening thread, if it has not started yet.
    void StartOpening();
    bool started() const { return opening_.joinable() || settled_; }
    // Once the opening has finished, and only once: the console's line about it when there
    // was no sound device ("no sound device (why); playing silently", or "...; audio is off"
    // when not even the dummy driver opened). Never waits.
    std::optional<std::string> TakeReport();
    // Whether the opening has finished (handing the waiting sounds to the mixer). Never waits.
    bool ready();
    // Waits for the opening to finish (starting it first if need be).
    void Wait();
    bool open();                  // waits: whether the mixer is open
    const std::string& driver();  // waits: SDL's audio driver, empty when closed

private:
    struct Waiting {
        AudioClip clip;
        float volume = 1;
        bool loop = false;
        std::chrono::steady_clock::time_point asked;
    };
    void Settle();  // main thread, once the opening thread is joined
    Mix_Chunk* ChunkFor(const AudioClip& clip);
    int Start(const AudioClip& clip, bool loop, float volume);

    std::chrono::milliseconds lateLimit_;
    Opener opener_;
    std::string* reportOut_ = nullptr;
    bool sameThread_ = false;
    std::chrono::steady_clock::time_point startedAt_;
    AudioDevice device_;               // written by the opening thread, read after it is joined
    std::atomic<bool> opened_{false};  // the opening thread is done with device_
    std::thread opening_;
    bool settled_ = false;
    std::optional<std::string> report_;
    std::deque<Waiting> waitingShots_;
    std::map<const AudioSource*, Waiting> waitingPlays_;
    std::map<const void*, Mix_Chunk*> chunks_;
    std::map<const AudioSource*, int> channels_;
};

class GlCapture final : public ScreenCapture {
public:
    GlCapture(GlRenderer& renderer, SdlWindow& window) : renderer_(renderer), window_(window) {}
    RgbImage ReadScreen() override;
    std::vector<std::uint8_t> EncodePNG(const RgbImage& image) override;

private:
    GlRenderer& renderer_;
    SdlWindow& window_;
};

}  // namespace tw
