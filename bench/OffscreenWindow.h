#pragma once
// The window game for benchmarks: SDL's offscreen driver (a real GLES 3 context, no
// display), no sound card, a hidden window of w x h points on the demo scene, quiet, with
// a data folder of its own under the temporary folder (change `scene` and `dataDir` as needed).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/WindowApp.h"

namespace tw::bench {

inline WindowOptions OffscreenWindow(int w, int h, const std::string& dataName = "twirlaxy-bench") {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    WindowOptions o;
    o.width = w;
    o.height = h;
    o.hidden = true;
    o.scene = "DemoScene";
    o.echoLog = false;
    o.dataDir = (std::filesystem::temp_directory_path() / dataName).string();
    return o;
}

}  // namespace tw::bench
