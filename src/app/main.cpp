// Twirlaxy 3D: the game binary.
//
//   twirlaxy                         play in a window (the headless demo when there is no display)
//   twirlaxy --headless --script F   run a flow script against the headless game
//   twirlaxy --version               the version, how it was built, where it finds its content
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/AssetDir.h"
#include "app/BuildSettings.h"
#include "app/LeaderboardDatabase.h"
#include "app/RenderedScreen.h"
#include "app/ScriptRunner.h"
#include "app/WindowApp.h"
#include "backends/sdl/text/FontAtlas.h"

namespace {

// Parses the command line and picks one way to run: version report, script, headless demo or
// window. Options are gathered into two parallel sets, one for headless runs and one for the
// window, because the choice is made only after parsing. Database settings and the content folder
// are then written to both, and the modes are tried in a fixed order, with the headless demo as
// the fallback when no window can be had. Bad usage exits with 2; otherwise the chosen run's
// result becomes the exit code.
void Usage() {
    std::cout << "Twirlaxy 3D\n"
                 "  twirlaxy                          play in a window (F11 fullscreen, F12 screenshot)\n"
                 "  twirlaxy --headless --script FILE run a flow script headless (see docs/TESTING.md)\n"
                 "  twirlaxy --headless               play the scripted headless demo\n"
                 "  twirlaxy --version                the version, the build, the content and fonts it uses\n"
                 "Options:\n"
                 "  --asset-dir DIR      the game's content folder (default: the one installed with the\n"
                 "                       binary, <its folder>/../share/twirlaxy3d, else the source tree's)\n"
                 "  --data-dir DIR       player data folder (headless default: a temporary folder)\n"
                 "  --seed N             random seed for headless runs (default 1)\n"
                 "  --log                print the game's console log (headless)\n"
                 "  --keep-going         scripts: report every failed expectation, not just the first\n"
                 "  --render WxH         scripts: draw every frame on a hidden screen of this many pixels\n"
                 "                       (SDL_VIDEODRIVER=offscreen needs no display), for `screenshot FILE`\n"
                 "  --shots DIR          scripts: where `screenshot` puts a relative FILE (default: here)\n"
                 "  --house-ads          scripts: the desktop's house ads (drawn banner, interstitial and video)\n"
                 "                       instead of the scripted ad services\n"
                 "  --scene NAME         scene the window opens on (default HomeScene; HomeScene is loaded first)\n"
                 "  --size WxH           window size in points (default 540x960)\n"
                 "  --capture FILE --capture-at SECONDS   save the window's frame as PNG\n"
                 "  --quit-after SECONDS close the window after this much time (0: after the first frame)\n"
                 "  --startup-time       print \"first frame: N ms after start\" once the window shows its\n"
                 "                       first frame (N from main()'s start; see bench/bench_startup.cpp)\n"
                 "  --database-url URL   play the leaderboard against this server (twirlaxy-db on the LAN;\n"
                 "                       it also answers the sign-in) instead of the data folder's own\n"
                 "  --database-key KEY   the sign-in key to send (default: the build's, else any for twirlaxy-db)\n"
                 "  --identity-url URL   where to sign in, when it is not the database server itself\n";
}

// "WxH" with both sides from 1 to 16384; throws std::invalid_argument otherwise.
bool Size(const std::string& v, int& width, int& height) {
    // For "540x960" the x is at index 3, so the sides are read from "540" and from "960", which
    // starts at index 4. A side that does not start with a number makes std::stoi throw, which the
    // option loop reports as a bad value.
    size_t x = v.find('x');
    if (x == std::string::npos) throw std::invalid_argument(v);
    width = std::stoi(v.substr(0, x));
    height = std::stoi(v.substr(x + 1));
    if (width < 1 || height < 1 || width > 16384 || height > 16384) throw std::invalid_argument(v);
    // Failure is always an exception, so the constant true exists for the caller that stores it as
    // "a size was given" (--render).
    return true;
}

// One non-empty variable is enough; one set to an empty string counts as unset. This is only a
// cheap first test, and a window may still fail to open afterwards, which main handles separately.
bool HasDisplay() {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"})
        if (const char* s = std::getenv(v); s && *s) return true;
    return false;
}

// What --version prints: the build, its settings (no key), the content and the fonts.
void Version(const tw::BuildSettings& settings, const tw::AssetDirChoice& assets) {
    const tw::BuildInfo build = tw::BuildInfo::FromBuild();
    std::cout << "Twirlaxy 3D " << build.version << "\n"
              << tw::DescribeBuild(build, settings) << "assets: " << assets.Describe() << "\n";
    // Missing fonts are part of the report, not an error: the catch prints the reason and
    // --version still exits with 0.
    try {
        const tw::text::FontFiles fonts = tw::text::FindFontFiles();
        // Indexed by style number, so the order and the length must match the font styles counted
        // by kStyleCount.
        const char* names[] = {"sans", "sans bold", "display", "display bold"};
        for (int style = 0; style < tw::text::kStyleCount; ++style)
            std::cout << "font, " << names[style] << ": " << fonts.chains[static_cast<std::size_t>(style)].front()
                      << "\n";
    } catch (const tw::text::FontNotFoundError& e) {
        std::cout << "fonts: none (" << e.what() << ")\n";
    }
}

// Needs options.assetDir to be filled in already, since the demo script is read from the content
// folder. Its result is that of any script run: 0 passed, 1 failed, 2 unreadable.
int HeadlessDemo(const tw::HarnessOptions& options, const tw::ScriptOptions& scriptOptions) {
    const std::string demo = options.assetDir.string() + "/demo/demo.tws";
    std::cout << "Headless demo: " << demo << "\n";
    return tw::RunScriptFile(demo, std::cout, options, scriptOptions);
}

}  // namespace

int main(int argc, char** argv) {
    // Taken before anything else so that the time reported by --startup-time includes parsing and
    // the search for content.
    const auto started = std::chrono::steady_clock::now();
    bool headless = false;
    std::string script;
    tw::HarnessOptions options;
    tw::ScriptOptions scriptOptions;
    tw::WindowOptions window;
    // Optionals keep "not given" apart from "given but empty", so the build's own settings are
    // replaced only when the option was used.
    std::optional<std::string> databaseUrl, databaseKey, identityUrl;
    bool render = false, version = false;
    std::string assetDir;
    int renderWidth = 0, renderHeight = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves the loop index past it, so the loop does not read the
        // value as an option. The value is taken as it stands, even if it begins with dashes:
        // "--script --log" names a script called "--log". A missing value exits on the spot
        // instead of throwing, so it is not reported as a bad value.
        auto value = [&](const char* flag) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << flag << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        try {
            if (a == "--headless") headless = true;
            else if (a == "--script") script = value("--script");
            else if (a == "--data-dir") options.dataDir = window.dataDir = value("--data-dir");
            else if (a == "--asset-dir") assetDir = value("--asset-dir");
            else if (a == "--keep-going") scriptOptions.keepGoing = true;
            else if (a == "--seed") options.randomSeed = static_cast<unsigned>(std::stoul(value("--seed")));
            else if (a == "--log") options.echoLog = true;
            else if (a == "--scene") window.scene = value("--scene");
            else if (a == "--size") Size(value("--size"), window.width, window.height);
            else if (a == "--render") render = Size(value("--render"), renderWidth, renderHeight);
            else if (a == "--shots") scriptOptions.shotDir = value("--shots");
            else if (a == "--house-ads") options.houseAds = true;
            else if (a == "--capture") window.capturePath = value("--capture");
            else if (a == "--capture-at") window.captureAt = std::stod(value("--capture-at"));
            else if (a == "--quit-after") window.quitAfter = std::stod(value("--quit-after"));
            else if (a == "--hidden") window.hidden = true;
            else if (a == "--startup-time") window.reportFirstFrameFrom = started;
            else if (a == "--database-url") databaseUrl = value("--database-url");
            else if (a == "--database-key") databaseKey = value("--database-key");
            else if (a == "--identity-url") identityUrl = value("--identity-url");
            else if (a == "--version") version = true;
            else if (a == "--help" || a == "-h") {
                Usage();
                return 0;
            } else {
                std::cerr << "unknown option '" << a << "'\n";
                Usage();
                return 2;
            }
        } catch (const std::exception&) {
            // Reached when a number or a size cannot be converted or is out of range; a still
            // holds the option's name, not its value.
            std::cerr << "bad value for " << a << "\n";
            return 2;
        }
    }
    // The order matters: the key is in place before the settings are pointed at the server, and an
    // explicit identity URL is written last so that it stands whatever that call has set. It
    // serves as both the sign-in and the token address.
    for (tw::BuildSettings* settings : {&options.settings, &window.settings}) {
        if (databaseKey) settings->databaseApiKey = *databaseKey;
        if (databaseUrl) tw::PointAtDatabaseServer(*settings, *databaseUrl);
        if (identityUrl) settings->identityUrl = settings->tokenUrl = *identityUrl;
    }
    const tw::AssetDirChoice assets = tw::ChooseAssetDir(assetDir);
    // Answered before the content check, so --version can still describe an installation whose
    // content folder is not found.
    if (version) {
        Version(options.settings, assets);
        return 0;
    }
    if (!assets) {
        std::cerr << "Cannot start: " << assets.Describe() << "\n";
        // A folder named by the player counts as a usage error (2); failing to find the default
        // one is a start failure (1).
        return assetDir.empty() ? 1 : 2;
    }
    options.assetDir = assets.dir;
    window.assetDir = assets.dir.string();
    // Tested on the script alone, so --headless --render without a script is refused too instead
    // of playing the demo undrawn.
    if (render && script.empty()) {
        std::cerr << "--render draws a script's frames: give it --script FILE\n";
        return 2;
    }
    if (render) {
        std::unique_ptr<tw::RenderedScreen> screen;
        try {
            screen = std::make_unique<tw::RenderedScreen>(renderWidth, renderHeight);
        } catch (const tw::WindowUnavailable& e) {
            std::cerr << "--render: no screen can be had (" << e.what()
                      << "); SDL_VIDEODRIVER=offscreen needs no display\n";
            return 2;
        }
        // The options hold a plain pointer while the unique_ptr keeps ownership, so the run has to
        // finish inside this block; the return below sees to that, and the screen is destroyed
        // after the script ends.
        options.screen = screen.get();
        return tw::RunScriptFile(script, std::cout, options, scriptOptions);
    }
    // A script runs headless whether or not --headless was given, so it is tested before the
    // display is looked for.
    if (!script.empty()) return tw::RunScriptFile(script, std::cout, options, scriptOptions);
    if (headless) return HeadlessDemo(options, scriptOptions);
    if (!HasDisplay()) {
        std::cout << "No display found: playing the scripted headless demo instead.\n";
        return HeadlessDemo(options, scriptOptions);
    }
    try {
        return tw::RunWindow(window);
    } catch (const tw::WindowUnavailable& e) {
        // WindowUnavailable is itself a std::exception, so its handler has to stay ahead of the
        // general one. The demo runs on the headless options, which received the same data folder,
        // content folder and database settings as the window.
        std::cout << "Cannot open a window (" << e.what() << "): playing the scripted headless demo instead.\n";
        return HeadlessDemo(options, scriptOptions);
    } catch (const std::exception& e) {
        // The window was there: the game itself cannot start (a scene that does not load).
        std::cerr << "Cannot start the game: " << e.what() << "\n";
        // No demo here: a game that cannot load its scene is reported as a failure instead of
        // being hidden behind a fallback.
        return 1;
    }
}
