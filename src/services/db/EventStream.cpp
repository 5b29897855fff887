/*
 * Cuts the bytes into lines and lets each finished line change the event being built. Feed keeps
 * an unfinished line in line_ from one chunk to the next and passes finished ones to EndLine,
 * which fills type_ and data_ and emits them at a blank line. Once failed_ is set, input is
 * refused until Reset.
 */
#include "services/db/EventStream.h"

namespace tw {

bool EventStreamParser::Feed(std::string_view bytes, std::vector<StreamEvent>& out) {
    if (failed_) return false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (afterCr_) {
            afterCr_ = false;
            if (bytes[i] == '\n') {  // the LF of a CRLF, perhaps in the next chunk
                ++i;
                continue;
            }
        }
        const std::size_t end = bytes.find_first_of("\r\n", i);
        const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
        // Checked before appending, so line_ and data_ together stay within max_: with a max_ of
        // 10, 6 bytes of data and a 5-byte line fail.
        if (line_.size() + data_.size() + (stop - i) > max_) {
            failed_ = true;
            return false;
        }
        line_.append(bytes.data() + i, stop - i);
        if (end == std::string_view::npos) break;
        afterCr_ = bytes[end] == '\r';
        EndLine(out);
        if (failed_) return false;
        i = end + 1;
    }
    return true;
}

void EventStreamParser::EndLine(std::vector<StreamEvent>& out) {
    std::string line;
    line.swap(line_);
    if (line.empty()) {
        // A named event without data is still emitted; a second blank line in a row emits nothing.
        if (hasData_ || !type_.empty()) out.push_back(StreamEvent{type_.empty() ? "message" : type_, data_});
        type_.clear();
        data_.clear();
        hasData_ = false;
        return;
    }
    if (line[0] == ':') return;  // a comment
    const std::size_t colon = line.find(':');
    const std::string_view field = std::string_view(line).substr(0, colon);
    std::string_view value;
    if (colon != std::string::npos) {
        value = std::string_view(line).substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
    }
    if (field == "event") {
        type_.assign(value);
    } else if (field == "data") {
        if (data_.size() + value.size() + 1 > max_) {
            failed_ = true;
            return;
        }
        // Asks hasData_, not data_, so an empty first data line still counts as a line.
        if (hasData_) data_ += '\n';
        data_.append(value);
        hasData_ = true;
    }
}

void EventStreamParser::Reset() {
    line_.clear();
    type_.clear();
    data_.clear();
    hasData_ = afterCr_ = failed_ = false;
}

}  // namespace tw
