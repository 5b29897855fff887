#pragma once
// One whole timed game headless, as the benchmarks play it: the play scene loaded, four
// quick touches at the start, then one every three seconds, as a player would, and frames
// until the game-over popup appears. Returns the frames it took. Played by
// BM_WholeGameHeadless (bench_game.cpp) and by the game compiled to wasm (web/node_game.cpp).
#include "app/Harness.h"

namespace tw::bench {

inline int PlayOneGame(Harness& h) {
    h.Load("PlayerScene");
    int frames = 0;
    GameObject& popup = h.Object("Canvas/GameOverPopUp");
    while (!popup.activeSelf() && frames < 60 * 60) {
        if (frames < 4 || (frames % 180 == 0 && frames < 60 * 20)) {
            h.Tap({540, 1150});
        } else {
            h.Frames(1);
        }
        ++frames;
    }
    return frames;
}

}  // namespace tw::bench
