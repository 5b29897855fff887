/*
 * Stores each line together with its level in two parallel lists and can echo it to stderr.
 */
#include "engine/core/Console.h"

#include <cstdio>

namespace tw {

void Console::Warning(std::string_view line) { Add(LogLevel::Warning, "warning: " + std::string(line)); }
void Console::Error(std::string_view line) { Add(LogLevel::Error, "error: " + std::string(line)); }

// The sinks go through Warning and Error rather than Add, so a line logged this way gets its mark
// too.
LogSink Console::Sink(LogLevel level) {
    switch (level) {
    case LogLevel::Warning: return [this](const std::string& line) { Warning(line); };
    case LogLevel::Error: return [this](const std::string& line) { Error(line); };
    case LogLevel::Info: break;
    }
    return [this](const std::string& line) { Info(line); };
}

void Console::Add(LogLevel level, std::string line) {
    if (echo_) std::fprintf(stderr, "%s\n", line.c_str());
    // Both lists lose the same front half, so an index still pairs a line with its level: at limit
    // 20000, 10000 stay before the new one.
    if (limit_ > 1 && lines_.size() >= limit_) {
        const auto half = static_cast<std::ptrdiff_t>(limit_ / 2);
        lines_.erase(lines_.begin(), lines_.begin() + half);
        levels_.erase(levels_.begin(), levels_.begin() + half);
    }
    lines_.push_back(std::move(line));
    levels_.push_back(level);
}

}  // namespace tw
