#pragma once
// Sharing from a scene: a fresh picture of the screen through the share sheet
// (`shareImage`), a fixed text (`OnShareClicked`), a dated picture (`ShareScreenshot`) and a
// given file (`ShareImage2`) through Android intents built with the Java bridge. None
// plays a click.
#include <string>

#include "platform/Object.h"
#include "platform/Routine.h"

namespace tw {

class ComponentRegistry;
class Engine;

class ShareImage : public Component {
private:
    std::string shareText = "Twirlaxy 3D";
    std::string gameLink;  // the sentence, a newline, the app's store page
    std::string subject;

public:
    void Awake() override;

    void shareImage();
    void OnShareClicked();
    // A routine for its caller to start; nothing in the game does.
    Routine ShareScreenshot();
    static void ShareImage2(Engine& engine, const std::string& imageFileName, const std::string& subject,
                            const std::string& title, const std::string& message);

    static void Register(ComponentRegistry& r);

private:
    void StartShareScreenshot() { StartCoroutine(ShareScreenshot()); }
    Routine TakeSSAndShare();
};

inline constexpr const char* kShareSentence = "Download this awesome 3D Fidget Spinner game on play store";
inline constexpr const char* kOnShareText = "Here's the text I want to share.";

}  // namespace tw
