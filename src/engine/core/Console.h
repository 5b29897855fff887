#pragma once
// The game's console: every line the engine, the game and the services log, with its
// level. A launch makes it before anything that may log, so a service made before the
// runtime writes to the same console as the runtime will (src/app/Launch.h).
//
// Lines are kept as shown: warnings and errors carry their "warning: " / "error: " mark.
// With a limit the console keeps at most that many lines: when it is full, the oldest
// half goes. Lines may also be echoed to stderr as they come.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Log.h"

namespace tw {

enum class LogLevel { Info, Warning, Error };

// The window's console bound (RuntimeConfig::logLimit).
inline constexpr std::size_t kSessionLogLimit = 20000;

class Console {
public:
    // `limit` 0 keeps every line (the harness: flows look back over a whole launch).
    explicit Console(bool echo = false, std::size_t limit = 0) : echo_(echo), limit_(limit) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void Info(std::string_view line) { Add(LogLevel::Info, std::string(line)); }
    void Warning(std::string_view line);
    void Error(std::string_view line);

    // A sink that logs at one level; it refers to this console, which must outlive it.
    LogSink Sink(LogLevel level);

    const std::vector<std::string>& lines() const { return lines_; }
    const std::vector<LogLevel>& levels() const { return levels_; }

private:
    void Add(LogLevel level, std::string line);

    bool echo_;
    std::size_t limit_;
    std::vector<std::string> lines_;
    std::vector<LogLevel> levels_;
};

}  // namespace tw
