#include "backends/sdl/SdlHost.h"

#include <SDL.h>
#include <SDL_mixer.h>
#ifndef __EMSCRIPTEN__
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "backends/sdl/GlRenderer.h"
#include "engine/audio/ClipData.h"
#include "engine/image/PngEncoder.h"

namespace tw {

// ---- window -------------------------------------------------------------------

namespace {

// libepoxy resolves each GL function at its first call, and first asks whether the current
// context is a GLX one: without libGL loaded (an EGL context: SDL's offscreen, Wayland and
// KMS drivers) it looks for it anew each time, a dlopen(RTLD_NOLOAD) that searches the
// library path (about 0.25 ms on this machine). The renderer's first frame resolves some 200
// functions. With libGL loaded the question is answered at once (no GLX context is current,
// so epoxy goes on with EGL as before). Under X11 SDL loads libGL itself.
void PreloadGlxLibrary() {
#ifndef __EMSCRIPTEN__  // the browser's WebGL has no loader to ask
    static void* const handle = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    (void)handle;  // kept for the process's life; without libGL only the time is lost
#endif
}

}  // namespace

SdlWindow::SdlWindow(const Options& o) {
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");  // touches arrive once, as fingers
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_ANDROID_TRAP_BACK_BUTTON, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        throw std::runtime_error(std::string("SDL: ") + SDL_GetError());
    PreloadGlxLibrary();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    // The scene is multisampled into its own target; the window itself need not be.
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (o.hidden) flags |= SDL_WINDOW_HIDDEN;
    window_ = SDL_CreateWindow(o.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, o.width, o.height, flags);
    if (!window_) {
        std::string e = SDL_GetError();
        SDL_Quit();
        throw std::runtime_error("SDL window: " + e);
    }
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
        std::string e = SDL_GetError();
        SDL_DestroyWindow(window_);
        SDL_Quit();
        throw std::runtime_error("OpenGL ES 3.0 context: " + e);
    }
    SDL_GL_MakeCurrent(window_, context_);
    SDL_GL_SetSwapInterval(1);  // vsync
    UpdateSize();
}

SdlWindow::~SdlWindow() {
    if (context_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

void SdlWindow::UpdateSize() {
    SDL_GL_GetDrawableSize(window_, &drawW_, &drawH_);
    SDL_GetWindowSize(window_, &winW_, &winH_);
    winW_ = std::max(1, winW_);
    winH_ = std::max(1, winH_);
}

Vec2 SdlWindow::ToPixels(float x, float y) const {
    return {x * float(drawW_) / float(winW_), y * float(drawH_) / float(winH_)};
}

void SdlWindow::ToggleFullscreen() {
    fullscreen_ = !fullscreen_;
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    UpdateSize();
}

bool SdlWindow::Poll(std::vector<InputEvent>& out) {
    bool alive = true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: alive = false; break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESIZED)
                UpdateSize();
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT)
                out.push_back(
                    InputEvent::Pointer(InputEvent::Type::PointerDown, ToPixels(float(e.button.x), float(e.button.y))));
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT)
                out.push_back(
                    InputEvent::Pointer(InputEvent::Type::PointerUp, ToPixels(float(e.button.x), float(e.button.y))));
            break;
        case SDL_MOUSEMOTION:
            out.push_back(
                InputEvent::Pointer(InputEvent::Type::PointerMove, ToPixels(float(e.motion.x), float(e.motion.y))));
            break;
        case SDL_MOUSEWHEEL: {
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            float dy = e.wheel.preciseY != 0 ? e.wheel.preciseY : float(e.wheel.y);
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
            out.push_back(InputEvent::WheelAt(ToPixels(float(mx), float(my)), dy));
            break;
        }
        case SDL_FINGERDOWN:
            if (primaryFinger_ < 0) {
                primaryFinger_ = static_cast<long long>(e.tfinger.fingerId);
                out.push_back(
                    InputEvent::Pointer(InputEvent::Type::PointerDown, {e.tfinger.x * drawW_, e.tfinger.y * drawH_}));
            }
            break;
        case SDL_FINGERMOTION:
            if (static_cast<long long>(e.tfinger.fingerId) == primaryFinger_)
                out.push_back(
                    InputEvent::Pointer(InputEvent::Type::PointerMove, {e.tfinger.x * drawW_, e.tfinger.y * drawH_}));
            break;
        case SDL_FINGERUP:
            if (static_cast<long long>(e.tfinger.fingerId) == primaryFinger_) {
                primaryFinger_ = -1;
                out.push_back(
                    InputEvent::Pointer(InputEvent::Type::PointerUp, {e.tfinger.x * drawW_, e.tfinger.y * drawH_}));
            }
            break;
        case SDL_KEYDOWN: {
            if (e.key.repeat && e.key.keysym.sym != SDLK_BACKSPACE && e.key.keysym.sym != SDLK_LEFT &&
                e.key.keysym.sym != SDLK_RIGHT)
                break;
            switch (e.key.keysym.sym) {
            case SDLK_ESCAPE:
            case SDLK_AC_BACK: out.push_back(InputEvent::KeyPress(Key::Escape)); break;
            case SDLK_RETURN:
            case SDLK_KP_ENTER: out.push_back(InputEvent::KeyPress(Key::Return)); break;
            case SDLK_BACKSPACE: out.push_back(InputEvent::KeyPress(Key::Backspace)); break;
            case SDLK_DELETE: out.push_back(InputEvent::KeyPress(Key::Delete)); break;
            case SDLK_LEFT: out.push_back(InputEvent::KeyPress(Key::Left)); break;
            case SDLK_RIGHT: out.push_back(InputEvent::KeyPress(Key::Right)); break;
            case SDLK_HOME: out.push_back(InputEvent::KeyPress(Key::Home)); break;
            case SDLK_END: out.push_back(InputEvent::KeyPress(Key::End)); break;
            case SDLK_SPACE: out.push_back(InputEvent::KeyPress(Key::Space)); break;
            case SDLK_TAB: out.push_back(InputEvent::KeyPress(Key::Tab)); break;
            case SDLK_F12: out.push_back(InputEvent::KeyPress(Key::F12)); break;
            case SDLK_F11:
                ToggleFullscreen();
                out.push_back(InputEvent::KeyPress(Key::F11));
                break;
            default: break;
            }
            break;
        }
        case SDL_TEXTINPUT: out.push_back(InputEvent::Typed(e.text.text)); break;
        default: break;
        }
    }
    return alive;
}

void SdlWindow::Swap() { SDL_GL_SwapWindow(window_); }

void SdlWindow::SetTextInput(bool on) {
    if (on == textInput_) return;
    textInput_ = on;
    if (on) SDL_StartTextInput();
    else SDL_StopTextInput();
}

// ---- application --------------------------------------------------------------

std::string SdlApplication::DataFolder() {
    char* p = SDL_GetPrefPath("Twirlaxy", "Twirlaxy3D");
    if (!p) return (std::filesystem::temp_directory_path() / "twirlaxy3d").string();
    std::string s = p;
    SDL_free(p);
    return s;
}

std::string SdlApplication::CacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path cache = xdg && *xdg     ? std::filesystem::path(xdg)
                                  : home && *home ? std::filesystem::path(home) / ".cache"
                                                  : std::filesystem::temp_directory_path();
    return (cache / "twirlaxy3d").string();
}

void SdlApplication::OpenURL(const std::string& url) {
    // The game never looks at the result: a missing browser just does nothing.
    SDL_OpenURL(url.c_str());
}

// ---- audio --------------------------------------------------------------------

namespace {

constexpr int kRate = 44100, kChannels = 2, kChunkFrames = 1024, kMixChannels = 32;

// SDL_mixer is loaded by the opening thread, not linked: linked, it and the 14 libraries
// it alone needs (FluidSynth with JACK and GLib, ModPlug, Opus and Vorbis files, ...) were
// loaded and relocated before main(), about 12 ms of CPU at every launch.
struct MixerApi {
    decltype(&Mix_OpenAudio) OpenAudio;
    decltype(&Mix_AllocateChannels) AllocateChannels;
    decltype(&Mix_QuerySpec) QuerySpec;
    decltype(&Mix_QuickLoad_RAW) QuickLoad_RAW;
    decltype(&Mix_FreeChunk) FreeChunk;
    decltype(&Mix_PlayChannelTimed) PlayChannelTimed;
    decltype(&Mix_Volume) Volume;
    decltype(&Mix_HaltChannel) HaltChannel;
    decltype(&Mix_CloseAudio) CloseAudio;
};

std::string mixerError;  // why SDL_mixer could not be loaded; set once, with the loading

// Loaded at the first call, on whichever thread makes it (once, thread-safely); null when
// it cannot be. It stays loaded for the process's life.
const MixerApi* Mixer() {
    static std::once_flag once;
    static MixerApi api;
    static bool loaded = false;
    std::call_once(once, [] {
#ifdef __EMSCRIPTEN__
        // The browser has nothing to open by name: SDL_mixer is linked in.
        api = {Mix_OpenAudio,        Mix_AllocateChannels, Mix_QuerySpec,   Mix_QuickLoad_RAW, Mix_FreeChunk,
               Mix_PlayChannelTimed, Mix_Volume,           Mix_HaltChannel, Mix_CloseAudio};
        loaded = true;
#else
        void* lib = nullptr;
        for (const char* name : {"libSDL2_mixer-2.0.so.0", "libSDL2_mixer.so"})
            if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
        if (!lib) {
            const char* e = dlerror();
            mixerError = e ? e : "not found";
            return;
        }
        bool all = true;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            all = all && fn;
        };
        bind(api.OpenAudio, "Mix_OpenAudio");
        bind(api.AllocateChannels, "Mix_AllocateChannels");
        bind(api.QuerySpec, "Mix_QuerySpec");
        bind(api.QuickLoad_RAW, "Mix_QuickLoad_RAW");
        bind(api.FreeChunk, "Mix_FreeChunk");
        bind(api.PlayChannelTimed, "Mix_PlayChannelTimed");
        bind(api.Volume, "Mix_Volume");
        bind(api.HaltChannel, "Mix_HaltChannel");
        bind(api.CloseAudio, "Mix_CloseAudio");
        if (!all) mixerError = "a function is missing from it";
        loaded = all;
#endif
    });
    return loaded ? &api : nullptr;
}

// With the subsystem up: the mixer on its current driver; false and SDL's error if not.
bool OpenMixer(AudioDevice& d) {
    if (Mixer()->OpenAudio(kRate, AUDIO_S16SYS, kChannels, kChunkFrames) != 0) return false;
    Mixer()->AllocateChannels(kMixChannels);
    const char* driver = SDL_GetCurrentAudioDriver();
    d.open = true;
    d.driver = driver ? driver : "";
    return true;
}

// No SDL audio driver would start at all: the dummy one, by name. Main thread only (a hint
// is set), and put back as it was, so a later opening reads SDL_AUDIODRIVER again.
AudioDevice OpenDummyMixerDevice(std::string problem) {
    AudioDevice d;
    d.problem = std::move(problem);
    if (!Mixer()) return d;
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 && !OpenMixer(d)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    return d;
}

}  // namespace

AudioDevice OpenMixerDevice() {
    AudioDevice d;
    if (!Mixer()) {
        d.problem = "SDL_mixer cannot be loaded: " + mixerError;
        return d;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        d.problem = SDL_GetError();  // SDL's error text is the calling thread's own
        d.noDriver = true;
        return d;
    }
    if (OpenMixer(d)) return d;
    d.problem = SDL_GetError();  // what SDL_mixer reports
    // A driver started but found no device (no sound card): SDL's dummy driver in its
    // place, keeping the subsystem up, so the game goes on silently. No environment
    // variable or hint is touched: the main thread may be reading them meanwhile.
    if (SDL_AudioInit("dummy") == 0 && OpenMixer(d)) return d;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return d;
}

SdlAudio::SdlAudio(std::string* report) : SdlAudio(Options{}, report) {}

SdlAudio::SdlAudio(Options o, std::string* report)
    : lateLimit_(o.lateLimit),
      opener_(o.opener ? std::move(o.opener) : Opener(OpenMixerDevice)),
      reportOut_(report),
      sameThread_(o.sameThread) {
    if (!o.deferred) StartOpening();
}

void SdlAudio::StartOpening() {
    if (started()) return;
    startedAt_ = std::chrono::steady_clock::now();
    if (sameThread_) {
        device_ = opener_();
        opened_.store(true, std::memory_order_release);
        Settle();
        return;
    }
    opening_ = std::thread([this] {
        device_ = opener_();
        SDL_TLSCleanup();  // SDL's error text of this thread, which SDL did not start
        opened_.store(true, std::memory_order_release);
    });
}

SdlAudio::~SdlAudio() {
    if (opening_.joinable()) opening_.join();
    if (!device_.open) return;
    Mixer()->HaltChannel(-1);
    for (auto& [k, c] : chunks_) Mixer()->FreeChunk(c);
    Mixer()->CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudio::ready() {
    if (settled_) return true;
    if (!opened_.load(std::memory_order_acquire)) return false;
    Settle();
    return true;
}

void SdlAudio::Wait() {
    if (settled_) return;
    StartOpening();
    Settle();
}

bool SdlAudio::open() {
    Wait();
    return device_.open;
}

const std::string& SdlAudio::driver() {
    Wait();
    return device_.driver;
}

std::optional<std::string> SdlAudio::TakeReport() {
    if (!ready()) return std::nullopt;
    return std::exchange(report_, std::nullopt);
}

void SdlAudio::Settle() {
    if (opening_.joinable()) opening_.join();
    settled_ = true;
    if (!device_.open && device_.noDriver) device_ = OpenDummyMixerDevice(device_.problem);
    if (device_.open && !Mixer()) device_.open = false;  // an opener of a test's own that said so
    if (!device_.problem.empty()) {
        report_ = "no sound device (" + device_.problem + "); " + (device_.open ? "playing silently" : "audio is off");
        if (reportOut_) *reportOut_ = *report_;
    }
    // What was asked for while the device was opening.
    const auto now = std::chrono::steady_clock::now();
    auto fresh = [&](const Waiting& w) { return now - std::max(w.asked, startedAt_) <= lateLimit_; };
    auto shots = std::exchange(waitingShots_, {});
    auto plays = std::exchange(waitingPlays_, {});
    if (!device_.open) return;
    for (const Waiting& w : shots)
        if (fresh(w)) Start(w.clip, false, w.volume);
    for (const auto& [source, w] : plays)
        if (w.loop || fresh(w))
            if (int ch = Start(w.clip, w.loop, w.volume); ch >= 0) channels_[source] = ch;
}

Mix_Chunk* SdlAudio::ChunkFor(const AudioClip& clip) {
    if (!device_.open || !clip.data) return nullptr;
    auto it = chunks_.find(clip.data.get());
    if (it != chunks_.end()) return it->second;
    int freq = 0, channels = 0;
    Uint16 format = 0;
    Mixer()->QuerySpec(&freq, &format, &channels);
    const ClipData& d = *clip.data;
    // Resample (nearest) to the device rate, as 16-bit samples on every channel.
    size_t frames = static_cast<size_t>(double(d.samples.size()) * freq / d.sampleRate);
    auto* buf = static_cast<Sint16*>(SDL_malloc(frames * static_cast<size_t>(channels) * sizeof(Sint16)));
    for (size_t i = 0; i < frames; ++i) {
        size_t src = std::min(d.samples.size() - 1, static_cast<size_t>(double(i) * d.sampleRate / freq));
        Sint16 v = static_cast<Sint16>(std::clamp(d.samples[src], -1.0f, 1.0f) * 32000.0f);
        for (int c = 0; c < channels; ++c) buf[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
    }
    Mix_Chunk* chunk = Mixer()->QuickLoad_RAW(reinterpret_cast<Uint8*>(buf),
                                              static_cast<Uint32>(frames * static_cast<size_t>(channels) *
                                                                  sizeof(Sint16)));
    if (chunk) chunk->allocated = 1;  // the mixer frees the samples with the chunk
    return chunks_[clip.data.get()] = chunk;
}

int SdlAudio::Start(const AudioClip& clip, bool loop, float volume) {
    Mix_Chunk* c = ChunkFor(clip);
    if (!c) return -1;
    int ch = Mixer()->PlayChannelTimed(-1, c, loop ? -1 : 0, -1);  // any free channel: one-shots overlap
    if (ch >= 0) Mixer()->Volume(ch, static_cast<int>(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME));
    return ch;
}

void SdlAudio::PlayOneShot(const AudioSource&, const AudioClip& clip, float volume) {
    if (!clip.data) return;
    if (!ready()) {
        if (waitingShots_.size() >= kMaxWaitingSounds) waitingShots_.pop_front();
        waitingShots_.push_back({clip, volume, false, std::chrono::steady_clock::now()});
        return;
    }
    Start(clip, false, volume);
}

void SdlAudio::Play(const AudioSource& source, const AudioClip& clip, bool loop, float volume) {
    Stop(source);
    if (!clip.data) return;
    if (!ready()) {
        waitingPlays_[&source] = {clip, volume, loop, std::chrono::steady_clock::now()};
        return;
    }
    if (int ch = Start(clip, loop, volume); ch >= 0) channels_[&source] = ch;
}

void SdlAudio::Stop(const AudioSource& source) {
    if (!ready()) {
        waitingPlays_.erase(&source);
        return;
    }
    auto it = channels_.find(&source);
    if (it == channels_.end()) return;
    if (device_.open) Mixer()->HaltChannel(it->second);
    channels_.erase(it);
}

// ---- capture ------------------------------------------------------------------

RgbImage GlCapture::ReadScreen() { return renderer_.ReadBack(window_.drawableWidth(), window_.drawableHeight()); }

std::vector<std::uint8_t> GlCapture::EncodePNG(const RgbImage& image) { return EncodePng(image); }

}  // namespace tw
