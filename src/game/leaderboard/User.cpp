/*
 * Builds the JSON text of a leaderboard record and turns a stored spinner name into the number the
 * record carries. UserListController uses SpinnerIndex to fill f, then uploads what ToJson
 * returns.
 */
#include "game/leaderboard/User.h"

#include <charconv>
#include <cmath>

#include "game/state/Spinners.h"
#include "platform/Charconv.h"

namespace tw {
namespace {

void AppendString(std::string& out, const std::string& s) {
    static const char* kHex = "0123456789abcdef";
    out += '"';
    // The bytes are taken as unsigned because, where char is signed, UTF-8 bytes from 0x80 up
    // would be negative and pass the control-character test below.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void AppendFloat(std::string& out, float v) {
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(v)) v = 0;
    if (v == 0) v = 0;  // no "-0"
    char buf[32];
    // The shortest text that reads back as the same float: -240 stays "-240".
    char* end = ToShortestChars(buf, buf + sizeof buf, v);
    out.append(buf, end ? end : buf);
}

}  // namespace

std::string User::ToJson() const {
    std::string out = "{\"n\":";
    AppendString(out, n);
    out += ",\"f\":" + std::to_string(f) + ",\"s\":";
    // The score goes out as a bare number, not a quoted string, so ordering by s compares
    // numerically.
    AppendFloat(out, s);
    out += ",\"i\":";
    AppendString(out, i);
    out += '}';
    return out;
}

std::int32_t SpinnerIndex(const std::string& spinnerName) {
    // This check has to come first, since stoi throws on text that does not start with a number.
    // "fidget12" passes, and its text from position 6 on, "12", gives 12.
    if (!IsSpinnerName(spinnerName)) return 1;
    return static_cast<std::int32_t>(std::stoi(spinnerName.substr(6)));  // after "fidget"
}

}  // namespace tw
