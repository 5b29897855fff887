#include "game/sharing/Screenshots.h"

#include <ctime>

#include "platform/Files.h"

namespace tw {

namespace {

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::string InvitationPicturePath(Engine& engine) { return engine.app().persistentDataPath() + "/FidgetSpinner.png"; }

std::string SharePicturePath(Engine& engine) { return Join(engine.app().temporaryCachePath(), "shared img.png"); }

std::string DatedPictureName(std::int64_t unixTime) {
    std::time_t t = static_cast<std::time_t>(unixTime);
    // Captures run on the main thread only, so the shared result of localtime is safe here.
    const std::tm* local = std::localtime(&t);
    char name[32] = "0000-00-00-000000";
    if (local) std::strftime(name, sizeof name, "%Y-%m-%d-%H%M%S", local);
    return name;
}

std::string DatedPicturePath(Engine& engine, std::int64_t unixTime) {
    return Join(engine.app().persistentDataPath(), DatedPictureName(unixTime) + ".png");
}

Routine CaptureScreen(Engine& engine, std::function<std::string()> path, std::function<void(const std::string&)> then) {
    co_await WaitForEndOfFrame{};
    const std::string file = path();
    std::string error;
    bool written = false;
    {
        // The image lives only until its file is written, before the follow-up.
        RgbImage image = engine.capture().ReadScreen();
        written = WriteFileReplacing(file, engine.capture().EncodePNG(image), error);
    }
    if (!written) {
        engine.LogError("the screenshot was not saved: " + error);
        co_return;
    }
    if (then) then(file);
}

}  // namespace tw
