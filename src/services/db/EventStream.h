#pragma once
// Reads a server-sent event stream (text/event-stream) as it arrives: bytes go in with
// Feed() in chunks cut anywhere, whole events come out. A line ends with LF, CRLF or CR;
// "event:" names the event, "data:" lines are joined with LF, lines starting with ':' are
// comments, and a blank line ends the event. Other fields ("id:", "retry:") are ignored.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct StreamEvent {
    std::string type;  // "message" when the event named none
    std::string data;
};

class EventStreamParser {
public:
    explicit EventStreamParser(std::size_t maxEventBytes = 16u << 20) : max_(maxEventBytes) {}

    // Appends every event completed by `bytes` to `out`. Returns false once a line or an
    // event grows past the limit; the parser then stays failed until Reset.
    bool Feed(std::string_view bytes, std::vector<StreamEvent>& out);
    void Reset();
    bool failed() const { return failed_; }

private:
    void EndLine(std::vector<StreamEvent>& out);

    std::size_t max_;
    std::string line_, type_, data_;
    bool hasData_ = false;
    bool afterCr_ = false;
    bool failed_ = false;
};

}  // namespace tw
