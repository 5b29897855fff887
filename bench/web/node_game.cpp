// twirlaxy-node.js: whole headless games compiled to WebAssembly, run in node, against the
// native BM_WholeGameHeadless (bench/bench_game.cpp plays the same game). bench/web/run.sh
// runs both and gives the ratio.
//   node --no-experimental-fetch build-web/twirlaxy-node.js [GAMES]
// Prints "wasm whole game headless: M ms per game (GAMES games of F frames)".
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "../WholeGame.h"
#include "app/Harness.h"

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    tw::Harness h;
    tw::bench::PlayOneGame(h);  // the first game warms what is made once
    int frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < games; ++i) frames = tw::bench::PlayOneGame(h);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("wasm whole game headless: %.3f ms per game (%d games of %d frames)\n", ms / games, games, frames);
    return 0;
}
