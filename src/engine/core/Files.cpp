/*
 * Replaces a file by writing a temporary one beside it, flushing it to disk and renaming it over
 * the target, so readers see the old or the new content, not a partial one.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tw {

bool WriteFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    // The reason is copied first, since close and unlink may overwrite errno.
    auto failed = [&](int fd) {
        const std::string why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        error = "cannot write " + path + ": " + why;
        return false;
    };
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop continues from `done`.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(fd);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return failed(fd);
    // Passing -1 keeps the descriptor from being closed twice.
    if (::close(fd) != 0) return failed(-1);
    if (std::rename(temp.c_str(), path.c_str()) != 0) return failed(-1);
    return true;
}

}  // namespace tw
