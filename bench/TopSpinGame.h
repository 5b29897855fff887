#pragma once
// The play scene kept at top spin for as long as a benchmark runs: a window game with
// an effect (or "none") in the top or the angled view, taken to the top spin by taps
// and kept there by a tap a second. A timed game lasts twenty seconds, so every ten
// seconds of game time the scene is loaded afresh and spun up again, outside the
// timing: a long run never measures the game-over screen.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <memory>
#include <string>

#include "OffscreenWindow.h"
#include "app/Harness.h"
#include "app/WindowApp.h"
#include "engine/core/Runtime.h"
#include "platform/UI.h"

namespace tw::bench {

class TopSpinGame {
public:
    TopSpinGame(int w, int h, const std::string& effect, bool angled) {
        WindowOptions o = OffscreenWindow(w, h, "twirlaxy-bench-topspin-" + effect + (angled ? "-a" : ""));
        o.scene = "PlayerScene";
        o.prewarmPictures = false;  // the shop's pictures are not this frame's work
        {
            // The effect and the view are chosen before the scene is created.
            HarnessOptions ho;
            ho.dataDir = *o.dataDir;
            Harness prefs(ho);
            prefs.Prefs().SetString("effect-prefs", effect);
            prefs.Prefs().SetString("isAngleChange-prefs", angled ? "yes" : "no");
        }
        game_ = std::make_unique<WindowGame>(o);
        SpinUp();
    }

    WindowGame& game() { return *game_; }

    // One frame of play, the timed one: a tap every second keeps the spin at the top.
    void Frame() {
        if (++frames_ % 60 == 0) Touch();
        else game_->Frame(1.0f / 60, {});
    }
    // Call outside the timing after each frame: loads the scene afresh when the game's
    // clock runs low, and reports a game that ended anyway.
    void Keep(benchmark::State& state) {
        if (frames_ < kFramesPerGame) return;
        game_->runtime().LoadSceneNow("PlayerScene");
        SpinUp();
        if (GameOver()) state.SkipWithError("the game ended at top spin");
    }
    bool GameOver() {
        GameObject* popup = game_->runtime().world().FindPath("Canvas/GameOverPopUp");
        return popup && popup->activeSelf();
    }

private:
    static constexpr int kFramesPerGame = 600;  // ten of the game's twenty seconds
    void Touch() {
        const Vec2 tap = game_->runtime().ui().CanvasToScreen({540, 1150});
        game_->Frame(1.0f / 60, {InputEvent::Pointer(InputEvent::Type::PointerDown, tap),
                                 InputEvent::Pointer(InputEvent::Type::PointerUp, tap)});
    }
    void SpinUp() {
        for (int i = 0; i < 12; ++i) {  // a tap every ten frames takes any spinner to its top spin
            Touch();
            for (int f = 0; f < 9; ++f) game_->Frame(1.0f / 60, {});
        }
        for (int i = 0; i < 60; ++i) game_->Frame(1.0f / 60, {});  // effects up, particles filled in
        glFinish();
        frames_ = 0;
    }
    std::unique_ptr<WindowGame> game_;
    int frames_ = 0;
};

}  // namespace tw::bench
