#pragma once
// Text that came from a peer (a server's error reply, an event's data, a name it gave us),
// made fit for one log line or a message shown to the player: nothing in it may move the
// terminal's cursor, clear the screen, ring the bell or start a new line that looks like
// one of ours. Every such text passes through PeerText before it is logged or shown.
#include <string>
#include <string_view>

namespace tw {

// `text` with each C0 control (newline and tab too) and DEL written as "\x1B", each C1
// control (U+0080 to U+009F) as "\u009B", and each byte that is not part of well-formed
// UTF-8 (a stray continuation, an overlong form, a surrogate, past U+10FFFF, a cut-off
// sequence) as U+FFFD. All other UTF-8 is kept as it is.
std::string PeerText(std::string_view text);

}  // namespace tw
