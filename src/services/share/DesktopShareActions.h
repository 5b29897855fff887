#pragma once
// The desktop share sheet's actions in the window:
// - Email starts `xdg-email --subject S --body B [--attach F]` as a process of its own,
//   each value one argument of its argv (no shell sees them, so nothing in a subject or a
//   text can change the command). When the program cannot be started (not installed, not
//   executable) it falls back to a mailto: address with the subject and the body
//   percent-encoded, opened through `openUrl` (a mailto: link cannot carry the file).
//   The game does not wait for the mail client, and no child is left a zombie.
// - CopyText puts the text on the clipboard (SDL_SetClipboardText unless told otherwise).
// - OpenFile and ShowFolder open a file:// address of the path through `openUrl`.
#include <functional>
#include <string>
#include <vector>

#include "services/share/ShareSheetOverlay.h"

namespace tw {

class DesktopShareActions final : public ShareActions {
public:
    using UrlOpener = std::function<void(const std::string&)>;

    // `setClipboard` empty: SDL's clipboard (SDL's video must be up).
    explicit DesktopShareActions(UrlOpener openUrl, std::function<void(const std::string&)> setClipboard = {},
                                 std::string emailProgram = "xdg-email");

    void Email(const std::string& subject, const std::string& text, const std::string& file) override;
    void CopyText(const std::string& text) override;
    void OpenFile(const std::string& path) override;
    void ShowFolder(const std::string& folder) override;

    // The argv of the mail client's start: program, then option and value pairs; an empty
    // value's option is left out.
    static std::vector<std::string> EmailArgv(const std::string& program, const std::string& subject,
                                              const std::string& body, const std::string& file);
    // "mailto:?subject=...&body=..." (RFC 6068): every byte but the unreserved ones
    // (A-Z a-z 0-9 - . _ ~) percent-encoded, so line breaks come out as %0D%0A... as given
    // (a "\n" is "%0A").
    static std::string MailtoUrl(const std::string& subject, const std::string& body);
    // "file://" and the absolute path, each byte but the unreserved ones and "/" encoded.
    static std::string FileUrl(const std::string& path);
    static std::string PercentEncode(const std::string& s, bool keepSlash = false);

    // Starts `argv` detached (a double fork: the grandchild is the program and belongs to
    // init, the child is reaped at once). False when it cannot be started; the program's
    // own exit status is not waited for.
    static bool Spawn(const std::vector<std::string>& argv);

private:
    UrlOpener openUrl_;
    std::function<void(const std::string&)> setClipboard_;
    std::string emailProgram_;
};

}  // namespace tw
