#include "backends/sdl/SdlHost.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "backends/sdl/GlRenderer.h"
#include "engine/audio/ClipData.h"
#include "engine/image/PngEncoder.h"

namespace tw {

// ---- window -------------------------------------------------------------------

SdlWindow::SdlWindow(const Options& o) {
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");  // touches arrive once, as fingers
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_ANDROID_TRAP_BACK_BUTTON, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) throw std::runtime_error(std::string("SDL: ") + SDL_GetError());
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
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESIZED) UpdateSize();
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT)
                out.push_back(InputEvent::Pointer(InputEvent::Type::PointerDown, ToPixels(float(e.button.x), float(e.button.y))));
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT)
                out.push_back(InputEvent::Pointer(InputEvent::Type::PointerUp, ToPixels(float(e.button.x), float(e.button.y))));
            break;
        case SDL_MOUSEMOTION:
            out.push_back(InputEvent::Pointer(InputEvent::Type::PointerMove, ToPixels(float(e.motion.x), float(e.motion.y))));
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
                out.push_back(InputEvent::Pointer(InputEvent::Type::PointerDown, {e.tfinger.x * drawW_, e.tfinger.y * drawH_}));
            }
            break;
        case SDL_FINGERMOTION:
            if (static_cast<long long>(e.tfinger.fingerId) == primaryFinger_)
                out.push_back(InputEvent::Pointer(InputEvent::Type::PointerMove, {e.tfinger.x * drawW_, e.tfinger.y * drawH_}));
            break;
        case SDL_FINGERUP:
            if (static_cast<long long>(e.tfinger.fingerId) == primaryFinger_) {
                primaryFinger_ = -1;
                out.push_back(InputEvent::Pointer(InputEvent::Type::PointerUp, {e.tfinger.x * drawW_, e.tfinger.y * drawH_}));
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
    if (on)
        SDL_StartTextInput();
    else
        SDL_StopTextInput();
}

// ---- application --------------------------------------------------------------

std::string SdlApplication::DataFolder() {
    char* p = SDL_GetPrefPath("Twirlaxy", "Twirlaxy3D");
    if (!p) return (std::filesystem::temp_directory_path() / "twirlaxy3d").string();
    std::string s = p;
    SDL_free(p);
    return s;
}

SdlApplication::SdlApplication(SdlWindow& window) : window_(window) {
    dataPath_ = DataFolder();
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path cache = xdg && *xdg ? std::filesystem::path(xdg)
                                  : home && *home ? std::filesystem::path(home) / ".cache"
                                                  : std::filesystem::temp_directory_path();
    cache /= "twirlaxy3d";
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    cachePath_ = cache.string();
}

void SdlApplication::OpenURL(const std::string& url) {
    // The game never looks at the result: a missing browser just does nothing.
    SDL_OpenURL(url.c_str());
}

// ---- audio --------------------------------------------------------------------

SdlAudio::SdlAudio(std::string* report) {
    auto tryOpen = [&]() {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        return true;
    };
    open_ = tryOpen();
    if (!open_) {
        std::string why = Mix_GetError();
        // No sound card: go on with the dummy driver, silently.
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        open_ = tryOpen();
        if (report) *report = "no sound device (" + why + "); " + (open_ ? "playing silently" : "audio is off");
    }
    if (open_) {
        const char* d = SDL_GetCurrentAudioDriver();
        driver_ = d ? d : "";
        Mix_AllocateChannels(32);
    }
}

SdlAudio::~SdlAudio() {
    if (!open_) return;
    Mix_HaltChannel(-1);
    for (auto& [k, c] : chunks_) Mix_FreeChunk(c);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

Mix_Chunk* SdlAudio::ChunkFor(const AudioClip& clip) {
    if (!open_ || !clip.data) return nullptr;
    auto it = chunks_.find(clip.data.get());
    if (it != chunks_.end()) return it->second;
    int freq = 0, channels = 0;
    Uint16 format = 0;
    Mix_QuerySpec(&freq, &format, &channels);
    const ClipData& d = *clip.data;
    // Resample (nearest) to the device rate, as 16-bit samples on every channel.
    size_t frames = static_cast<size_t>(double(d.samples.size()) * freq / d.sampleRate);
    auto* buf = static_cast<Sint16*>(SDL_malloc(frames * static_cast<size_t>(channels) * sizeof(Sint16)));
    for (size_t i = 0; i < frames; ++i) {
        size_t src = std::min(d.samples.size() - 1, static_cast<size_t>(double(i) * d.sampleRate / freq));
        Sint16 v = static_cast<Sint16>(std::clamp(d.samples[src], -1.0f, 1.0f) * 32000.0f);
        for (int c = 0; c < channels; ++c) buf[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
    }
    Mix_Chunk* chunk = Mix_QuickLoad_RAW(reinterpret_cast<Uint8*>(buf), static_cast<Uint32>(frames * static_cast<size_t>(channels) * sizeof(Sint16)));
    if (chunk) chunk->allocated = 1;  // the mixer frees the samples with the chunk
    return chunks_[clip.data.get()] = chunk;
}

void SdlAudio::PlayOneShot(const AudioSource&, const AudioClip& clip, float volume) {
    Mix_Chunk* c = ChunkFor(clip);
    if (!c) return;
    int ch = Mix_PlayChannel(-1, c, 0);  // any free channel: one-shots overlap
    if (ch >= 0) Mix_Volume(ch, static_cast<int>(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME));
}

void SdlAudio::Play(const AudioSource& source, const AudioClip& clip, bool loop, float volume) {
    Stop(source);
    Mix_Chunk* c = ChunkFor(clip);
    if (!c) return;
    int ch = Mix_PlayChannel(-1, c, loop ? -1 : 0);
    if (ch < 0) return;
    Mix_Volume(ch, static_cast<int>(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME));
    channels_[&source] = ch;
}

void SdlAudio::Stop(const AudioSource& source) {
    auto it = channels_.find(&source);
    if (it == channels_.end()) return;
    if (open_) Mix_HaltChannel(it->second);
    channels_.erase(it);
}

// ---- capture ------------------------------------------------------------------

RgbImage GlCapture::ReadScreen() { return renderer_.ReadBack(window_.drawableWidth(), window_.drawableHeight()); }

std::vector<std::uint8_t> GlCapture::EncodePNG(const RgbImage& image) { return EncodePng(image); }

} // namespace tw
