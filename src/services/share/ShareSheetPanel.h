#pragma once
// The component on the desktop share sheet's root (assets/templates/Share/ShareSheet.json):
// it fills the sheet with what is shared, stacks its parts in the panel (a part with
// nothing to show is left out and the panel shrinks around the rest), and answers the
// sheet's buttons. Every look and size is the template's: this only places the parts, fits
// the picture's frame to the picture and sets the panel's height. The actions themselves
// belong to ShareSheetOverlay, which sets `onAction`; without one, only Close does
// anything (it hides the sheet).
#include <functional>
#include <string>

#include "platform/Object.h"
#include "platform/Share.h"
#include "platform/UI.h"

namespace tw {

class ComponentRegistry;

class ShareSheetPanel : public Component {
public:
    GameObject* panel = nullptr;         // the rounded panel, centred; its height follows its parts
    GameObject* title = nullptr;         // "Share"
    GameObject* pictureFrame = nullptr;  // the picture's rounded frame
    Image* picture = nullptr;            // its sprite: "file:" + the shared file's path
    Text* fileName = nullptr;            // in the frame, for a file that is no picture
    Text* subject = nullptr;
    Text* body = nullptr;
    GameObject* actions = nullptr;  // the four action buttons, two by two
    Button* emailButton = nullptr;
    Button* copyButton = nullptr;
    Button* openButton = nullptr;
    Button* folderButton = nullptr;
    GameObject* closeButton = nullptr;

    // The largest picture, in reference units; a picture is fitted inside it whole.
    float pictureMaxWidth = 800, pictureMaxHeight = 600;

    // Called with "email", "copy", "open", "folder" or "close" for a press.
    std::function<void(const std::string&)> onAction;

    // Shows `content`. `pictureSize` is the picture's size in pixels, or zero when the file
    // is no picture the sheet can show (then its name is shown instead).
    void Fill(const ShareContent& content, Vec2 pictureSize);

    // The buttons' handlers.
    void Email() { Act("email"); }
    void Copy() { Act("copy"); }
    void Open() { Act("open"); }
    void Folder() { Act("folder"); }
    void Close();

    static void Register(ComponentRegistry& r);

private:
    void Act(const char* action);
    // Read from the template at the first Fill: the frame's own size (a file's row) and the
    // picture's border inside it.
    bool measured_ = false;
    Vec2 fileRow_{};
    float frameBorder_ = 0;
};

// Registers the share sheet's components (the app's registry calls it).
void RegisterShareSheetComponents(ComponentRegistry& registry);

}  // namespace tw
