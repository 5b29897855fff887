#pragma once
// The native share sheet: one request of files, a subject and a text, handed to the
// system's share sheet (Android's, or the desktop's overlay). The game does not wait for
// the sheet's result.
//
//   engine().shareSheet().NewShare()->AddFile(path).SetSubject("Twirlaxy 3D").SetText(text).Share();
#include <memory>
#include <string>

namespace tw {

class ShareRequest {
public:
    virtual ~ShareRequest() = default;
    // Adds a file by its absolute path; an empty type lets the sheet decide it. A file that
    // does not exist at this moment is left out, with an error in the engine's console.
    virtual ShareRequest& AddFile(const std::string& absolutePath, const std::string& mimeType = "") = 0;
    virtual ShareRequest& SetSubject(const std::string& subject) = 0;
    virtual ShareRequest& SetText(const std::string& text) = 0;
    // Opens the share sheet with what was set. A request with no file but a subject or a
    // text is shared without the file.
    virtual void Share() = 0;
};

class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    virtual std::unique_ptr<ShareRequest> NewShare() = 0;
};

// What a share sheet is given, whichever way it came (the plug-in or an ACTION_SEND
// intent): the desktop sheet shows it, the headless one records it.
struct ShareContent {
    std::string subject;
    std::string text;
    std::string title;     // a chooser's title, if any
    std::string mimeType;  // as declared by the sender; may be empty
    std::string file;      // the absolute path of the shared file, or empty
};

}  // namespace tw
