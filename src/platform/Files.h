#pragma once
// Writing a whole file for the game: the bytes go to a temporary file beside it, are
// flushed to the disk, and only then take the file's name, so a crash or a full disk
// never leaves a torn file under the final name.
#include <cstdint>
#include <string>
#include <vector>

namespace tw {

// Creates or replaces `path`. On failure returns false and sets `error` to what went wrong
// ("cannot write /x/y.png: No space left on device"); the old file is then untouched.
bool WriteFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace tw
