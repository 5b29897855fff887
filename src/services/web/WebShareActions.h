#pragma once
// The game's own share sheet in the browser, where the system has no share sheet that takes
// the picture (a desktop browser): its buttons do what a page can do.
// - Email opens a mailto: address with the subject and the text (a link cannot carry the
//   picture; the player downloads it with "Open picture").
// - CopyText puts the text on the clipboard.
// - OpenFile and ShowFolder download the picture: a page can show no folder, and the
//   download is where the player finds the file.
//
// SystemShare is the other way: the browser's own share sheet (the Web Share API) with the
// picture as a file, where it has one that takes files (phones).
#include <string>

#include "platform/Share.h"
#include "services/share/ShareSheetOverlay.h"

namespace tw {

class WebShareActions : public ShareActions {
public:
    void Email(const std::string& subject, const std::string& text, const std::string& file) override;
    void CopyText(const std::string& text) override;
    void OpenFile(const std::string& path) override;
    void ShowFolder(const std::string& folder) override;

    // Hands `content` to the browser's share sheet; false when the browser has none that
    // takes it (the game's own sheet shows it then).
    static bool SystemShare(const ShareContent& content);
};

}  // namespace tw
