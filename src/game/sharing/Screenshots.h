#pragma once
// Pictures of the screen, for the three places the game captures one: the invitation
// picture, the share picture and the dated picture. Each capture waits for the end of the
// frame, reads the whole screen at its current size as 24-bit RGB, encodes it as PNG and
// writes the file (replacing it; never leaving a torn file under its name). A failed
// write goes to the console and the capture's follow-up does not run.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Engine.h"
#include "platform/Routine.h"

namespace tw {

// "<persistent data>/FidgetSpinner.png": the invitation picture, one for the app's life.
std::string InvitationPicturePath(Engine& engine);
// "<cache>/shared img.png", with its space: replaced by every share capture.
std::string SharePicturePath(Engine& engine);
// "<persistent data>/yyyy-MM-dd-HHmmss.png" for the local time `unixTime`.
std::string DatedPicturePath(Engine& engine, std::int64_t unixTime);
// "yyyy-MM-dd-HHmmss" of a wall-clock time, in local time.
std::string DatedPictureName(std::int64_t unixTime);

// One capture: at the end of the frame, the file at `path()` (asked for then, so a dated
// name has the capture's second), then `then(path)` once it is written.
Routine CaptureScreen(Engine& engine, std::function<std::string()> path, std::function<void(const std::string&)> then);

}  // namespace tw
