#pragma once
// The desktop share sheet: the in-game overlay that the desktop's share-sheet plug-in and
// its ACTION_SEND intents open. A dimmed screen with a rounded panel: the title "Share",
// the shared picture (fitted whole into its frame; a file that is no PNG shows its name),
// the subject, the text, four actions ("Email", "Copy text", "Open picture", "Show folder")
// and "Close". The sheet stays open after an action, so a player can both copy the text
// and open the picture; only Close takes it down. A second Show while it is open replaces
// what it shows.
//
// The overlay is a template (assets/templates/Share/ShareSheet.json) built into the
// runtime's world the first time it is shown and marked to survive scene loads, on a modal
// canvas (sortOrder 1300, above every house ad): while it is up the game below gets no
// pointer. It is held by Ref and built again if it went away. A template that cannot be
// built is one "share sheet:" error line a launch; the share is still recorded.
//
// The actions go through ShareActions: DesktopShareActions in the window (a mail client,
// the clipboard, the file manager), RecordedShareActions headless.
//
// Lifecycle, as the house ads: construct it, Attach(runtime), Detach() before the runtime
// goes (what is on screen is dropped with its world).
#include <string>
#include <vector>

#include "platform/Object.h"
#include "platform/Share.h"

namespace tw {

class Runtime;
class ShareSheetPanel;

class ShareActions {
public:
    virtual ~ShareActions() = default;
    // A new mail with the subject and the text, and the file attached when there is one.
    virtual void Email(const std::string& subject, const std::string& text, const std::string& file) = 0;
    virtual void CopyText(const std::string& text) = 0;
    // Opens the file in the desktop's viewer for its type.
    virtual void OpenFile(const std::string& path) = 0;
    // Opens the folder in the desktop's file manager.
    virtual void ShowFolder(const std::string& folder) = 0;
};

// Actions that only remember what was asked (the headless sheet's, and tests').
class RecordedShareActions final : public ShareActions {
public:
    struct Call {
        std::string action;             // "email", "copy", "open", "folder"
        std::vector<std::string> args;  // email: subject, text, file; the others: their one argument
        friend bool operator==(const Call&, const Call&) = default;
    };
    void Email(const std::string& subject, const std::string& text, const std::string& file) override {
        calls.push_back({"email", {subject, text, file}});
    }
    void CopyText(const std::string& text) override { calls.push_back({"copy", {text}}); }
    void OpenFile(const std::string& path) override { calls.push_back({"open", {path}}); }
    void ShowFolder(const std::string& folder) override { calls.push_back({"folder", {folder}}); }

    std::vector<Call> calls;
};

class ShareSheetOverlay {
public:
    static constexpr const char* kTemplate = "Share/ShareSheet";

    // `actions` must outlive the overlay.
    explicit ShareSheetOverlay(ShareActions& actions);
    ~ShareSheetOverlay();
    ShareSheetOverlay(const ShareSheetOverlay&) = delete;
    ShareSheetOverlay& operator=(const ShareSheetOverlay&) = delete;

    void Attach(Runtime& runtime);
    void Detach();

    // Opens the sheet with `content` (or shows it instead of what is open). Recorded in
    // shared() even when there is no runtime or no sheet to show it on.
    void Show(const ShareContent& content);
    // Takes the sheet down, as its Close button does (recorded as "close").
    void Close();

    bool shown() const;
    // What is on the sheet now (the last content shown).
    const ShareContent* current() const { return shared_.empty() ? nullptr : &shared_.back(); }
    // Every content shown, in order.
    const std::vector<ShareContent>& shared() const { return shared_; }
    // Every action taken, in order: "email", "copy", "open", "folder", "close".
    const std::vector<std::string>& actions() const { return actions_; }
    // The sheet's root, or null when it is not built (or gone).
    GameObject* object() const { return sheet_.get(); }

private:
    ShareSheetPanel* Panel();
    void Act(const std::string& action);

    ShareActions& do_;
    Runtime* runtime_ = nullptr;
    Ref<GameObject> sheet_;
    bool failed_ = false;  // the template could not be built this launch
    std::vector<ShareContent> shared_;
    std::vector<std::string> actions_;
};

// The size in pixels of the PNG file at `path`, from its header; zero when it is no
// readable PNG (missing, too short, another format, a zero or absurd size).
Vec2 PngFileSize(const std::string& path);

}  // namespace tw
