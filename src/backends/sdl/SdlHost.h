#pragma once
// The desktop (and later Android) host on SDL2: the window with its GLES 3
// context, input events, the mixer, and the application services.
#include <map>
#include <memory>
#include <string>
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
    explicit SdlApplication(SdlWindow& window);
    void OpenURL(const std::string& url) override;
    void Quit() override { quit_ = true; }
    std::string persistentDataPath() const override { return dataPath_; }
    std::string temporaryCachePath() const override { return cachePath_; }
    int screenWidth() const override { return window_.drawableWidth(); }
    int screenHeight() const override { return window_.drawableHeight(); }
    bool quitRequested() const { return quit_; }

    // The player's data folder: SDL's per-user preference path.
    static std::string DataFolder();

private:
    SdlWindow& window_;
    std::string dataPath_, cachePath_;
    bool quit_ = false;
};

// Sound through SDL_mixer. Without a sound card the game goes on silently:
// it falls back to SDL's dummy driver, and never aborts.
class SdlAudio final : public AudioOut {
public:
    explicit SdlAudio(std::string* report = nullptr);
    ~SdlAudio() override;
    void PlayOneShot(const AudioSource& source, const AudioClip& clip, float volume) override;
    void Play(const AudioSource& source, const AudioClip& clip, bool loop, float volume) override;
    void Stop(const AudioSource& source) override;
    bool open() const { return open_; }
    const std::string& driver() const { return driver_; }

private:
    Mix_Chunk* ChunkFor(const AudioClip& clip);
    bool open_ = false;
    std::string driver_;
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

} // namespace tw
