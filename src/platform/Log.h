#pragma once
// Where a service's console lines go. Every layer that reports lines without owning the
// console takes a LogSink: one call a line, the text without a level mark (the console
// adds "warning: " or "error: " for the sink it hands out).
#include <functional>
#include <string>

namespace tw {

using LogSink = std::function<void(const std::string&)>;

}  // namespace tw
