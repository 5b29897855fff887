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

#include <nlohmann/json.hpp>

#include "app/LeaderboardDatabase.h"
#include "app/WindowApp.h"
#include "backends/sdl/SdlHost.h"
#include "engine/core/Runtime.h"
#include "engine/ui/UiSystem.h"
#include "platform/UI.h"

extern "C" {  // src/services/web/library.js
void tw_store_flush();
void tw_page_after_frame(int quit, double workMs);
int tw_page_width();
int tw_page_height();
void tw_page_address(const char* relative, char* out, int size);
int tw_page_query(const char* name, char* out, int size);
}

namespace {

std::unique_ptr<tw::WindowGame> game;
double lastFrameMs = 0;

// The texts shown under `o`, in the order they are drawn.
void ShownTexts(const tw::GameObject& o, nlohmann::json& out) {
    if (!o.activeInHierarchy()) return;
    if (auto* t = o.GetComponent<tw::Text>(); t && !t->text.empty()) out.push_back(t->text);
    for (const tw::GameObject* c : o.children()) ShownTexts(*c, out);
}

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
    tw_page_after_frame(game->quitRequested() ? 1 : 0, emscripten_get_now() - now);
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

// What the page may read of the game, for its tests and its tools (a read-only look, as a
// debugger's): the scene, and the object at `path` (as the headless harness names it,
// "Canvas/Play") with its place on the screen in the canvas's pixels, or a stored value
// ("pref:int:points", "pref:float:totalSpins-prefs", "pref:string:player-prefs"). An
// object's `texts` are those shown in it and under it.
extern "C" EMSCRIPTEN_KEEPALIVE const char* tw_page_inspect(const char* what) {
    static std::string reply;
    nlohmann::json j;
    if (!game) return "{}";
    tw::Runtime& rt = game->runtime();
    const std::string path = what ? what : "";
    j["scene"] = rt.activeSceneName();
    j["frames"] = rt.time().frameCount;
    j["canvas"] = {game->window().drawableWidth(), game->window().drawableHeight()};
    if (path.rfind("pref:", 0) == 0) {
        const std::string rest = path.substr(5);
        const std::size_t colon = rest.find(':');
        const std::string type = rest.substr(0, colon), key = colon == std::string::npos ? "" : rest.substr(colon + 1);
        tw::Preferences& prefs = rt.prefs();
        if (type == "int") j["value"] = prefs.GetInt(key, 0);
        else if (type == "float") j["value"] = prefs.GetFloat(key, 0);
        else j["value"] = prefs.GetString(key, "");
    } else if (!path.empty()) {
        tw::GameObject* o = rt.world().FindPath(path);
        j["exists"] = o != nullptr;
        if (o) {
            j["visible"] = o->activeInHierarchy();
            if (auto* t = o->GetComponent<tw::Text>()) j["text"] = t->text;
            j["texts"] = nlohmann::json::array();
            ShownTexts(*o, j["texts"]);
            if (auto* r = o->GetComponent<tw::RectTransform>()) {
                rt.ui().Layout(rt.world(), game->window().drawableWidth(), game->window().drawableHeight());
                const tw::Rect rect = r->rect();
                const float k = rt.ui().scale();  // reference units to the canvas's pixels
                j["rect"] = {rect.x * k, rect.y * k, rect.w * k, rect.h * k};
            }
        }
    }
    reply = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return reply.c_str();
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
    // The page's address may name a leaderboard server, as the desktop's --database-url does:
    // ...index.html?database-url=http://192.168.1.20:8090 plays against a twirlaxy-db on the LAN.
    char url[2048];
    if (tw_page_query("database-url", url, sizeof url)) {
        const std::string u = url;
        if ((u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0) &&
            u.find_first_of(" \t\r\n") == std::string::npos) {
            tw::PointAtDatabaseServer(o.settings, u);
            std::printf("leaderboard: %s (from the page's address)\n", u.c_str());
        } else {
            std::fprintf(stderr,
                         "warning: the page's database-url '%s' is no http:// or https:// address: "
                         "the leaderboard stays on this device\n",
                         u.substr(0, 200).c_str());
        }
    }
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
