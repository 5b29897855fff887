// twirlaxy.js: the game in a browser page (web/index.html). The window game of the desktop,
// over the same launch, with the browser's parts: WebGL2 for OpenGL ES 3, the page's canvas
// for the window, fetch for the network (FetchTransport), the Web Share API or a download
// for sharing, and the player's data in IndexedDB.
//
// The browser drives the frames (requestAnimationFrame), and nothing of a frame waits:
// there is no other thread, and no request blocks. The player data folder is SDL's
// (/libsdl/Twirlaxy/Twirlaxy3D), which the page keeps in IndexedDB (library.js mounts it
// and flushes it after every frame that wrote to it); the cache is in memory only.
//
// The browser's Back takes the role of the back key: it is Escape for the game, and leaves
// the page only when the game would quit.
#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "app/WindowApp.h"
#include "engine/core/Runtime.h"

extern "C" {  // src/services/web/library.js
void tw_store_flush();
void tw_page_after_frame(int quit);
int tw_page_width();
int tw_page_height();
void tw_page_address(const char* relative, char* out, int size);
}

namespace {

std::unique_ptr<tw::WindowGame> game;
double lastFrameMs = 0;

void Frame(void*) {
    const double now = emscripten_get_now();
    float dt = lastFrameMs > 0 ? static_cast<float>((now - lastFrameMs) / 1000.0) : 0.0f;
    lastFrameMs = now;
    dt = std::clamp(dt, 0.0f, 0.1f);  // a tab in the background does not fast-forward the game
    std::vector<tw::InputEvent> events;
    game->window().Poll(events);
    game->Frame(dt, events);
    game->Present();
    tw_store_flush();  // what this frame stored goes to IndexedDB
    tw_page_after_frame(game->quitRequested() ? 1 : 0);
}

}  // namespace

// The page's Back: Escape, as the back key of a phone is.
extern "C" EMSCRIPTEN_KEEPALIVE void tw_page_back() {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_ESCAPE;
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    SDL_PushEvent(&e);
}

int main() {
    tw::WindowOptions o;
    o.width = std::max(1, tw_page_width());  // the canvas follows the page (its CSS) from here on
    o.height = std::max(1, tw_page_height());
    o.audio.sameThread = true;   // the page's sound opens on the page's thread,
    o.audioAtFirstInput = true;  // once the player has touched it
    o.echoLog = true;            // the browser's console shows the game's
    o.assetDir = "/assets";
    // The connectivity probe asks the page's own server: another site's reply is not the
    // page's to read (CORS), and the service worker never answers the probe from its cache.
    char probe[2048];
    tw_page_address("probe.txt", probe, sizeof probe);
    o.settings.probeUrl = probe;
    try {
        game = std::make_unique<tw::WindowGame>(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: the game cannot start: %s\n", e.what());
        EM_ASM(
            {
                if (Module.twFailed) Module.twFailed(UTF8ToString($0));
            },
            e.what());
        return 1;
    }
    emscripten_set_main_loop_arg(Frame, nullptr, 0, 0);
    return 0;
}
