// A cold start of the real game binary: a new process each iteration, timed from its
// spawn to the line "first frame: ..." that `--startup-time` prints once the window has
// shown its first frame (the process then quits by itself, outside the timing, through
// `--quit-after 0`). Against a headless start of the same binary in the same run: its
// launch scene loaded and one frame run by a two-line flow script, timed from spawn to
// the script's closing line.
//
//   BM_ColdStart_Window/offscreen       SDL's offscreen driver, no display needed
//   BM_ColdStart_Window/offscreen_dummy the same with SDL_AUDIODRIVER=dummy (a device that
//                                       opens at once, as a sound card would)
//   BM_ColdStart_Window/display         the display in $DISPLAY (run under Xvfb:
//                                       `xvfb-run -a build-rel/bench/twirlaxy_bench ...`);
//                                       skipped without one
//
// "Cold" is a new process: the dynamic loader, SDL, Mesa and the game's content from the
// start. The files themselves are in the page cache after the first launch, and Mesa's
// shader cache (~/.cache/mesa_shader_cache) is as a player's second launch finds it.
// TW_BENCH_GAME=PATH runs another build of the game instead (one with `--startup-time`).
// The counter `inProcessMs` is the game's own figure (from main()'s start), so the
// difference to the wall time is what happens before main().
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

#ifndef TW_GAME_BINARY
#error "TW_GAME_BINARY must name the game binary"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Launch {
    double seconds = -1;      // spawn to the awaited line; below zero when it never came
    double inProcessMs = -1;  // the game's own "first frame: N ms" figure, when printed
};

// Runs the binary with `args` and the environment changed by `env` (an empty value
// unsets), timing from the spawn to the first stdout line that starts with `awaited`.
// Waits for the process to end (outside the timing).
Launch Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           const std::string& awaited) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (!env.count(kv.substr(0, kv.find('=')))) envStrings.push_back(kv);
    }
    for (const auto& [k, v] : env)
        if (!v.empty()) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const char* other = std::getenv("TW_BENCH_GAME");  // another build of the game, to compare
    std::vector<std::string> argStrings{other && *other ? other : TW_GAME_BINARY};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    Launch launch;
    if (rc == 0) {
        FILE* in = fdopen(out[0], "r");
        char line[512];
        while (std::fgets(line, sizeof line, in)) {
            if (std::strncmp(line, awaited.c_str(), awaited.size()) != 0) continue;
            launch.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            std::sscanf(line, "first frame: %lf", &launch.inProcessMs);
            break;
        }
        while (std::fgets(line, sizeof line, in)) {}
        std::fclose(in);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) launch.seconds = -1;
    } else {
        close(out[0]);
    }
    return launch;
}

fs::path Folder(const std::string& name) {
    fs::path p = fs::temp_directory_path() / name;
    fs::create_directories(p);
    return p;
}

void Report(benchmark::State& state, const std::vector<double>& ms, const char* what) {
    if (ms.empty()) return;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    state.counters[what] = sorted[sorted.size() / 2];
}

// The window: launch scene, first frame drawn and shown, with a data folder that a
// previous launch made (as a returning player's).
void BM_ColdStart_Window(benchmark::State& state, const char* videoDriver, const char* audioDriver) {
    std::map<std::string, std::string> env{{"SDL_VIDEODRIVER", videoDriver}, {"SDL_AUDIODRIVER", audioDriver}};
    if (std::string(videoDriver).empty()) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            state.SkipWithError("no DISPLAY: run under xvfb-run for this one");
            return;
        }
    }
    const fs::path data = Folder("twirlaxy-bench-startup");
    const std::vector<std::string> args{"--quit-after", "0", "--startup-time", "--data-dir", data.string()};
    if (Run(args, env, "first frame:").seconds < 0) {  // the data folder made, and the binary checked
        state.SkipWithError("the game did not show a first frame");
        return;
    }
    std::vector<double> inProcess;
    for (auto _ : state) {
        Launch l = Run(args, env, "first frame:");
        if (l.seconds < 0) {
            state.SkipWithError("the game did not show a first frame");
            return;
        }
        state.SetIterationTime(l.seconds);
        inProcess.push_back(l.inProcessMs);
    }
    Report(state, inProcess, "inProcessMs");
}
BENCHMARK_CAPTURE(BM_ColdStart_Window, offscreen, "offscreen", "")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK_CAPTURE(BM_ColdStart_Window, offscreen_dummy, "offscreen", "dummy")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK_CAPTURE(BM_ColdStart_Window, display, "", "")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// Baseline: the same binary headless, the launch scene loaded and one frame run.
void BM_Baseline_ColdStart_Headless(benchmark::State& state) {
    const fs::path dir = Folder("twirlaxy-bench-startup-headless");
    const fs::path script = dir / "start.tws";
    std::ofstream(script) << "load HomeScene\nframes 1\n";
    const std::vector<std::string> args{"--headless", "--script", script.string(), "--data-dir", (dir / "data").string()};
    const std::string done = script.string() + ": all 2 commands passed";
    for (auto _ : state) {
        Launch l = Run(args, {{"SDL_VIDEODRIVER", ""}, {"SDL_AUDIODRIVER", ""}}, done);
        if (l.seconds < 0) {
            state.SkipWithError("the headless start did not pass its script");
            return;
        }
        state.SetIterationTime(l.seconds);
    }
}
BENCHMARK(BM_Baseline_ColdStart_Headless)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
