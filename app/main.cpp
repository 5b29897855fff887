// Twirlaxy 3D: the game binary.
//
//   twirlaxy                         play (the headless demo until the window lands)
//   twirlaxy --headless --script F   run a flow script against the headless game
#include <cstring>
#include <iostream>
#include <string>

#include "app/ScriptRunner.h"

#ifndef TW_ASSET_DIR
// The fallback when the build names no folder: a relative path, so it is looked up from the
// working directory. Any value given must be a string literal, since main joins it to the demo's
// path by placing literals side by side.
#define TW_ASSET_DIR "assets"
#endif

namespace {

void Usage() {
    std::cout << "Twirlaxy 3D\n"
                 "  twirlaxy                          play\n"
                 "  twirlaxy --headless --script FILE run a flow script headless (see docs/TESTING.md)\n"
                 "  twirlaxy --headless               play the scripted headless demo\n"
                 "Options: --data-dir DIR (player data for headless runs; default: a temporary folder)\n"
                 "         --seed N (random seed for headless runs; default 1)\n"
                 "         --log (print the game's console log)\n";
}

} // namespace

// Reads all the options before running anything, so their order does not matter. Returns 0 for
// help, 2 for a bad command line, and otherwise what RunScriptFile returns.
int main(int argc, char** argv) {
    bool headless = false;
    std::string script;
    tw::HarnessOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves the loop's own i past the value: for "--seed 7" at i = 1 it returns argv[2] and
        // leaves i at 2, so the loop goes on at 3.
        auto value = [&](const char* flag) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << flag << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--headless") headless = true;
        else if (a == "--script") script = value("--script");
        else if (a == "--data-dir") options.dataDir = value("--data-dir");
        else if (a == "--seed") options.randomSeed = static_cast<unsigned>(std::stoul(value("--seed")));
        else if (a == "--log") options.echoLog = true;
        else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            std::cerr << "unknown option '" << a << "'\n";
            Usage();
            return 2;
        }
    }
    // A script runs with or without --headless; an empty path counts as none and leads to the
    // demo.
    if (!script.empty()) return tw::RunScriptFile(script, std::cout, options);
    if (!headless)
        std::cout << "This build has no window yet: playing the scripted headless demo instead.\n";
    std::cout << "Headless demo: " TW_ASSET_DIR "/demo/demo.tws\n";
    return tw::RunScriptFile(TW_ASSET_DIR "/demo/demo.tws", std::cout, options);
}
