// The game's native entry on Android. SDL's activity (TwirlaxyActivity) loads this library
// and calls SDL_main (this main, renamed by SDL.h) on SDL's own thread, with the arguments
// the activity gives: --asset-dir and the folder it unpacked the game's content into.
//
// It runs the desktop's window game (src/app/WindowApp), which starts the game through the
// launch every backend shares (src/app/Launch): the window and its GLES 3 context, the
// renderer, SDL_mixer and libcurl, with the desktop's stand-ins for the
// ads, the share sheet and the Java bridge until Android's own take their places
// (docs/ANDROID.md). The process may outlive the activity and run this again; the window
// game puts the game's process-wide state back at each launch.
#include <SDL.h>
#include <android/log.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <thread>

#include "app/WindowApp.h"

namespace {

constexpr const char* kTag = "Twirlaxy";

// The engine's console goes to stderr, which Android discards: every line goes to logcat.
void SendStderrToLogcat() {
    int fds[2];
    if (pipe(fds) != 0) return;
    if (dup2(fds[1], STDERR_FILENO) < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    close(fds[1]);
    setvbuf(stderr, nullptr, _IOLBF, 0);
    std::thread([fd = fds[0]] {
        std::string line;
        char buffer[1024];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                    continue;
                }
                __android_log_write(ANDROID_LOG_INFO, kTag, line.c_str());
                line.clear();
            }
    }).detach();
}

int Fail(const std::string& why) {
    __android_log_write(ANDROID_LOG_ERROR, kTag, why.c_str());
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Twirlaxy 3D", why.c_str(), nullptr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    static const bool logcat = (SendStderrToLogcat(), true);  // once a process
    (void)logcat;
    tw::WindowOptions options;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--asset-dir") options.assetDir = argv[++i];
    if (options.assetDir.empty()) return Fail("The game's content could not be unpacked; see the log.");
    try {
        return tw::RunWindow(options);
    } catch (const std::exception& e) {
        return Fail(std::string("The game cannot start: ") + e.what());
    }
}
