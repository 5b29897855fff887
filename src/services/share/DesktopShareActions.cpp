/*
 * Carries out the share sheet's actions through a started program, a URL opener or the clipboard.
 * Email() builds an argument list and gives it to Spawn(); if that reports failure, the same
 * subject and text go into a mailto: address instead. The static helpers only build their results
 * from their arguments, so they can be used without an instance.
 */
#include "services/share/DesktopShareActions.h"

#include <SDL2/SDL_clipboard.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

namespace tw {

DesktopShareActions::DesktopShareActions(UrlOpener openUrl, std::function<void(const std::string&)> setClipboard,
                                         std::string emailProgram)
    : openUrl_(std::move(openUrl)), setClipboard_(std::move(setClipboard)), emailProgram_(std::move(emailProgram)) {}

std::string DesktopShareActions::PercentEncode(const std::string& s, bool keepSlash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    // The byte must be unsigned: as a negative char, c >> 4 would index outside kHex. The two
    // bytes of "é" in UTF-8, C3 A9, become "%C3%A9".
    for (unsigned char c : s) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> DesktopShareActions::EmailArgv(const std::string& program, const std::string& subject,
                                                        const std::string& body, const std::string& file) {
    std::vector<std::string> argv{program};
    auto option = [&argv](const char* name, const std::string& value) {
        if (value.empty()) return;
        argv.emplace_back(name);
        argv.push_back(value);
    };
    option("--subject", subject);
    option("--body", body);
    option("--attach", file);
    return argv;
}

std::string DesktopShareActions::MailtoUrl(const std::string& subject, const std::string& body) {
    std::string url = "mailto:";
    // The first field present takes '?' and a later one '&', so a body without a subject gives
    // "mailto:?body=hi".
    char sep = '?';
    if (!subject.empty()) {
        url += sep + std::string("subject=") + PercentEncode(subject);
        sep = '&';
    }
    if (!body.empty()) url += sep + std::string("body=") + PercentEncode(body);
    return url;
}

std::string DesktopShareActions::FileUrl(const std::string& path) { return "file://" + PercentEncode(path, true); }

bool DesktopShareActions::Spawn(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    // Everything the children need is made before the fork: after it, only calls that are
    // safe in the child of a threaded process.
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which must stay unchanged until the exec. The
    // extra place is for the null that ends the list.
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The grandchild reports a failed exec through the pipe; a successful one closes it
    // (close-on-exec), and the parent reads the end of it.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        const pid_t program = fork();
        if (program != 0) {
            if (program < 0) {
                const int e = errno;
                (void)!write(fds[1], &e, sizeof e);
            }
            // The child leaves at once, which orphans the grandchild and lets the parent's
            // waitpid() return quickly. _exit() skips the exit handlers and stdio buffers
            // inherited from the game.
            _exit(0);
        }
        setsid();  // its own session: the game's terminal signals do not reach it
        execvp(args[0], args.data());
        const int e = errno;
        (void)!write(fds[1], &e, sizeof e);
        _exit(127);
    }
    // The parent must close its own write end, or the read below would never see the end of the
    // pipe.
    close(fds[1]);
    int status = 0;
    // Waiting before reading cannot block on the pipe: one int fits in its buffer, so the writer
    // needs no reader yet.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    int error = 0;
    ssize_t n;
    do {
        n = read(fds[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    // No bytes means the exec closed the pipe. An errno value received, or a failed read, counts
    // as not started; the value itself is not used.
    return n == 0;
}

void DesktopShareActions::Email(const std::string& subject, const std::string& text, const std::string& file) {
    // Only a failed start leads to the fallback; a mail client that starts and then exits with an
    // error does not.
    if (Spawn(EmailArgv(emailProgram_, subject, text, file))) return;
    if (openUrl_) openUrl_(MailtoUrl(subject, text));
}

void DesktopShareActions::CopyText(const std::string& text) {
    if (setClipboard_) setClipboard_(text);
    else SDL_SetClipboardText(text.c_str());
}

void DesktopShareActions::OpenFile(const std::string& path) {
    if (openUrl_) openUrl_(FileUrl(path));
}

void DesktopShareActions::ShowFolder(const std::string& folder) {
    if (openUrl_) openUrl_(FileUrl(folder));
}

}  // namespace tw
