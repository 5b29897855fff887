#pragma once
// What the player did this frame.
#include <string>
#include <vector>

#include "platform/Math.h"

namespace tw {

enum class Key { Escape, Return, Backspace, Delete, Left, Right, Home, End, Space, F11, F12, Tab };

struct InputState {
    bool pointerDown = false;   // the primary pointer went down this frame
    bool pointerHeld = false;   // it is down now
    bool pointerUp = false;     // it went up this frame
    Vec2 pointer{};             // where it is, in reference UI units (1080 x 1920 layout, y down)
    float wheel = 0;            // scroll wheel movement this frame, in reference units
    std::vector<Key> keysDown;  // keys that went down this frame; the Android back key is Escape
    std::string textInput;      // UTF-8 text typed this frame

    bool GetKeyDown(Key k) const {
        for (Key d : keysDown)
            if (d == k) return true;
        return false;
    }
    // The primary pointer went down this frame (mouse button or a new touch).
    bool GetPointerDown() const { return pointerDown; }
};

}  // namespace tw
