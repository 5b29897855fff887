#pragma once
// The outside world of a headless run: a fixed-size screen, recorded audio and
// outside-page openings, scripted web answers, and folders in a temporary place.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Audio.h"
#include "platform/Engine.h"
#include "platform/Web.h"

namespace tw {

struct AudioEvent {
    enum class Kind { OneShot, Play, Stop };
    Kind kind;
    std::int64_t frame;
    std::string source;  // path of the source's object
    std::string clip;
    bool loop = false;
};

class RecordingAudio final : public AudioOut {
public:
    void Attach(const Clock& clock) { clock_ = &clock; }
    void PlayOneShot(const AudioSource& source, const AudioClip& clip, float volume) override;
    void Play(const AudioSource& source, const AudioClip& clip, bool loop, float volume) override;
    void Stop(const AudioSource& source) override;
    const std::vector<AudioEvent>& events() const { return events_; }
    void Clear() { events_.clear(); }

private:
    std::int64_t frame() const { return clock_ ? clock_->frameCount : 0; }
    const Clock* clock_ = nullptr;
    std::vector<AudioEvent> events_;
};

class HeadlessApplication final : public Application {
public:
    HeadlessApplication(std::filesystem::path dataDir, std::filesystem::path cacheDir, int width, int height)
        : dataDir_(std::move(dataDir)), cacheDir_(std::move(cacheDir)), width_(width), height_(height) {}
    void OpenURL(const std::string& url) override { openedUrls_.push_back(url); }
    void Quit() override { quit_ = true; }
    std::string persistentDataPath() const override { return dataDir_.string(); }
    std::string temporaryCachePath() const override { return cacheDir_.string(); }
    int screenWidth() const override { return width_; }
    int screenHeight() const override { return height_; }

    void Resize(int w, int h) { width_ = w, height_ = h; }
    // A wall clock fixed by a test; none: the real one.
    std::int64_t UnixTime() const override { return fixedTime_ ? *fixedTime_ : Application::UnixTime(); }
    void SetUnixTime(std::optional<std::int64_t> t) { fixedTime_ = t; }
    bool quitRequested() const { return quit_; }
    const std::vector<std::string>& openedUrls() const { return openedUrls_; }

private:
    std::filesystem::path dataDir_, cacheDir_;
    int width_, height_;
    bool quit_ = false;
    std::vector<std::string> openedUrls_;
    std::optional<std::int64_t> fixedTime_;
};

// Web answers set up by a test. A URL with no answer fails like an unreachable host.
class ScriptedWeb final : public WebClient {
public:
    struct Answer {
        long code = 200;
        std::string body;
        // Non-empty: the request fails with this text. Empty with a code of 400 or more: the
        // text the window's client gives such a reply, its status line ("HTTP/1.1 404 Not Found").
        std::string error;
        int delayFrames = 1;
    };
    // The status line the window's client reports for `code` (its error text from 400 on):
    // "HTTP/1.1 404 Not Found", "HTTP 499" for a code without a known reason phrase.
    static std::string StatusLine(long code);
    void SetAnswer(const std::string& url, Answer a) { answers_[url] = std::move(a); }
    void SetOffline(bool offline) { offline_ = offline; }
    std::shared_ptr<WebRequest> Get(const std::string& url) override;
    // Completes the requests whose delay has passed; call once a frame.
    void Pump();
    const std::vector<std::string>& requested() const { return requested_; }

private:
    struct InFlight {
        std::shared_ptr<WebRequest> request;
        Answer answer;
        int framesLeft;
    };
    std::map<std::string, Answer> answers_;
    std::deque<InFlight> inFlight_;
    std::vector<std::string> requested_;
    bool offline_ = false;
};

// Without a renderer the headless screen is the camera's clear colour.
class HeadlessCapture final : public ScreenCapture {
public:
    void Attach(Engine& engine) { engine_ = &engine; }
    RgbImage ReadScreen() override;
    std::vector<std::uint8_t> EncodePNG(const RgbImage& image) override;

private:
    Engine* engine_ = nullptr;
};

}  // namespace tw
