/*
 * Turns JSON text into a normalized tree, reads and changes that tree by path, and puts children
 * in the order in which queries and snapshots list them. Text goes through ParseRaw and Normalize,
 * the result can be stored with Set and looked up with Get, and ToSnapshot converts a node by way
 * of OrderChildren. A normalized tree has no arrays, nulls or empty objects inside it, and the
 * other functions lean on this: an absent child and a null one mean the same. The functions share
 * no state; those that can refuse input return false and describe the problem in their error
 * argument.
 */
#include "engine/db/DbTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace tw::db {
namespace {

using nlohmann::json;

// Spells the keys walked so far for an error message: {"a", "b"} gives "/a/b", and the top level
// gives "/".
std::string PlaceOf(const std::vector<std::string>& at) {
    std::string place;
    for (const auto& s : at) place += "/" + s;
    return place.empty() ? "/" : place;
}

// Builds the document through nlohmann's non-recursive SAX parser and stops at the first
// level deeper than kMaxDepth, so a hostile write never builds a deep value.
class BoundedSax : public nlohmann::json_sax<json> {
public:
    explicit BoundedSax(json& out) : dom_(out, false) {}

    bool null() override { return dom_.null(); }
    bool boolean(bool v) override { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) override { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) override { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) override { return dom_.number_float(v, s); }
    bool string(string_t& v) override { return dom_.string(v); }
    bool binary(binary_t& v) override { return dom_.binary(v); }
    // Deeper() must run first: when it returns false, the short circuit keeps the container from
    // being created and the false result stops the parser.
    bool start_object(std::size_t n) override { return Deeper() && dom_.start_object(n); }
    bool key(string_t& v) override { return dom_.key(v); }
    bool end_object() override {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) override { return Deeper() && dom_.start_array(n); }
    bool end_array() override {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        // The library's tag is cut so that the message reads well after ParseRaw's own "malformed
        // JSON: ". Errors with another tag, such as a number out of range, keep theirs.
        const std::string prefix = "[json.exception.parse_error.101] ";
        if (error.rfind(prefix, 0) == 0) error = error.substr(prefix.size());
        (void)position;
        return false;
    }

    std::string error;

private:
    // Counts open containers; the end_ handlers count back down, so siblings do not add up.
    // Exactly kMaxDepth nested levels pass and the next one is refused. Scalars do not count.
    bool Deeper() {
        if (++depth_ > kMaxDepth) {
            error = "more than " + std::to_string(kMaxDepth) + " levels of nesting";
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    int depth_ = 0;
};

// Recursive worker of Normalize. `at` holds the keys from the top to the current value, for
// messages alone. `out` is assigned just on success, so a failure deep inside leaves the caller's
// value as it was.
bool NormalizeAt(const json& in, json& out, std::vector<std::string>& at, std::string& error) {
    switch (in.type()) {
    case json::value_t::null:
    case json::value_t::discarded: out = nullptr; return true;
    case json::value_t::boolean:
    case json::value_t::string:
    case json::value_t::number_integer: out = in; return true;
    // The parser reports non-negative integers as unsigned. They become signed up to 2^63-1;
    // 9223372036854775808 no longer fits and is kept as a double, possibly rounded.
    case json::value_t::number_unsigned: {
        const auto u = in.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            out = static_cast<std::int64_t>(u);
        else out = static_cast<double>(u);
        return true;
    }
    case json::value_t::number_float: {
        const double d = in.get<double>();
        if (!std::isfinite(d)) {
            error = "at " + PlaceOf(at) + ": a number that is not finite";
            return false;
        }
        // Whole numbers are integers, as far as they fit 64 bits.
        if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            out = static_cast<std::int64_t>(d);
        else out = d;
        return true;
    }
    case json::value_t::array:
    case json::value_t::object: {
        // Arrays become objects keyed by position. The index also advances over nulls, so ["x",
        // null, "y"] turns into {"0": "x", "2": "y"}.
        json result = json::object();
        std::size_t index = 0;
        const bool array = in.is_array();
        for (auto it = in.begin(); it != in.end(); ++it, ++index) {
            const std::string key = array ? std::to_string(index) : it.key();
            // Keys made from an index are plain digits and need no check.
            if (!array) {
                std::string problem;
                if (!ValidKey(key, problem)) {
                    error = "at " + PlaceOf(at) + ": " + problem;
                    return false;
                }
            }
            at.push_back(key);
            json child;
            const bool ok = NormalizeAt(*it, child, at, error);
            // Popped before the result is tested, so `at` is back to this container's own path on
            // either outcome.
            at.pop_back();
            if (!ok) return false;
            // Dropping null children here and turning an emptied container into null below work
            // together: {"a": {"b": null}} empties "a", which then vanishes from its parent, and
            // the whole value ends as null.
            if (!child.is_null()) result[key] = std::move(child);
        }
        if (result.empty()) out = nullptr;
        else out = std::move(result);
        return true;
    }
    case json::value_t::binary: break;
    }
    error = "at " + PlaceOf(at) + ": a value the database cannot hold";
    return false;
}

// Gives -1, 0 or 1 instead of a difference, which could overflow or lose its sign when converted
// to int. A NaN would compare equal to everything, but Normalize lets none through.
int CompareNumbers(double a, double b) { return a < b ? -1 : (b < a ? 1 : 0); }

}  // namespace

// Empty segments are skipped, so "/a//b/" and "a/b" both give {"a", "b"}, and "" or "/" gives an
// empty path, meaning the root.
Path SplitPath(const std::string& path) {
    Path out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) out.emplace_back(path, start, end - start);
        start = end + 1;
    }
    return out;
}

// Joins the half-open range [from, to). `to` is clamped to the path's length, and an empty range
// gives "".
std::string JoinPath(const Path& path, std::size_t from, std::size_t to) {
    std::string out;
    to = std::min(to, path.size());
    for (std::size_t i = from; i < to; ++i) {
        if (!out.empty()) out += '/';
        out += path[i];
    }
    return out;
}

bool ValidKey(const std::string& key, std::string& error) {
    const auto refuse = [&](std::string why) {
        error = std::move(why);
        return false;
    };
    if (key.empty()) return refuse("an empty key");
    if (key.size() > kMaxKeyBytes) return refuse("a key longer than " + std::to_string(kMaxKeyBytes) + " bytes");
    // Steps by whole characters; a length of 0 means the bytes at i do not form one. This comes
    // before the byte loop, which can then test for ASCII characters without mistaking part of a
    // longer character for one.
    for (std::size_t i = 0, length; i < key.size(); i += length)
        if ((length = Utf8CharAt(key, i)) == 0) return refuse("a key that is not UTF-8");
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7f) return refuse("a key with a control character");
        if (c == '.' || c == '$' || c == '#' || c == '[' || c == ']' || c == '/')
            return refuse(std::string("a key with '") + static_cast<char>(c) + "' in it ('" + key.substr(0, 40) + "')");
    }
    return true;
}

// Returns the byte length of the character that starts at `at`, or 0 when there is no valid one,
// including at the end of the text. For C3 A9 the lead byte leaves 3, and shifting in 29 gives E9,
// so the length is 2.
std::size_t Utf8CharAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length;
    char32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {  // 0xC0 and 0xC1 begin only overlong forms
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a character cut off by the end of the
    // text is not read past it.
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // The smallest code each length may encode, indexed by length. E0 80 80 decodes to 0, below
    // 0x800, and is refused as overlong. Surrogates and codes above 10FFFF, such as F4 90 80 80,
    // are refused too.
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

std::string EscapeRawBytes(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8CharAt(text, i);
        // A bad byte is escaped alone and the scan resumes at the next one, so valid text after it
        // survives. A newline becomes \x0A. Backslashes already in the text are not doubled, so
        // the result is for reading, not for turning back.
        if (length == 0 || c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// The empty path is valid and means the root. The limit matches the nesting limit of parsed
// values.
bool ValidPath(const Path& path, std::string& error) {
    if (path.size() > static_cast<std::size_t>(kMaxDepth)) {
        error = "a path of more than " + std::to_string(kMaxDepth) + " keys";
        return false;
    }
    for (const auto& segment : path)
        if (!ValidKey(segment, error)) return false;
    return true;
}

bool ParseRaw(const std::string& text, json& out, std::string& error) {
    // The size is tested before any parsing, so an oversized text costs no tree building.
    if (text.size() > kMaxWriteBytes) {
        error = "more than " + std::to_string(kMaxWriteBytes >> 20) + " MiB of JSON";
        return false;
    }
    json parsed;
    BoundedSax sax(parsed);
    bool ok = false;
    try {
        // The strict flag (true) refuses text left over after the value, and the last flag (false)
        // refuses comments.
        ok = json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        sax.error = e.what();
        ok = false;
    }
    if (!ok) {
        error = "malformed JSON: " + (sax.error.empty() ? std::string("cannot be read") : sax.error);
        return false;
    }
    out = std::move(parsed);
    return true;
}

// Syntax first, then the database's own rules. `out` changes only if both steps succeed.
bool ParseValue(const std::string& text, json& out, std::string& error) {
    json parsed;
    if (!ParseRaw(text, parsed, error)) return false;
    return Normalize(parsed, out, error);
}

bool Normalize(const json& in, json& out, std::string& error) {
    std::vector<std::string> at;
    return NormalizeAt(in, out, at, error);
}

// Follows the path from index `from`. A missing key, a scalar in the way and a stored null all
// give nullptr. The result points into `root`, so it lasts no longer than that node does.
const json* Get(const json& root, const Path& path, std::size_t from) {
    const json* node = &root;
    for (std::size_t i = from; i < path.size(); ++i) {
        if (!node->is_object()) return nullptr;
        auto it = node->find(path[i]);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node->is_null() ? nullptr : node;
}

// Stores `value` as given, so it should already be normalized. Each call handles one key and
// recurses with from + 1; at the path's end the node itself is replaced.
void Set(json& root, const Path& path, std::size_t from, json value) {
    if (from >= path.size()) {
        root = std::move(value);
        return;
    }
    // Writing null deletes. Parents left empty go as the recursion returns: null at a/b in {"a":
    // {"b": 1}} removes "b", then "a", and the root becomes null. If the path does not exist,
    // nothing changes and no parents are created.
    if (value.is_null()) {
        if (!root.is_object()) return;
        auto it = root.find(path[from]);
        if (it == root.end()) return;
        Set(*it, path, from + 1, std::move(value));
        if (it->is_null()) root.erase(it);
        if (root.empty()) root = nullptr;
        return;
    }
    // A scalar on the way is replaced by an object, losing its value. The indexing below creates
    // missing keys as null, which the recursion then fills.
    if (!root.is_object()) root = json::object();
    Set(root[path[from]], path, from + 1, std::move(value));
}

// Ranks values by type: false, true, numbers, strings, then objects. A missing or null child keeps
// the default OrderValue. Numbers compare as doubles, so large integers may tie and leave the
// decision to the key.
OrderValue OrderOf(const json* child) {
    OrderValue v;
    if (!child || child->is_null()) return v;
    if (child->is_boolean()) {
        v.type = child->get<bool>() ? 2 : 1;
    } else if (child->is_number()) {
        v.type = 3;
        v.number = child->get<double>();
    } else if (child->is_string()) {
        v.type = 4;
        v.text = child->get<std::string>();
    } else {
        v.type = 5;
    }
    return v;
}

KeyOrder KeyOrderOf(const std::string& key) {
    KeyOrder k;
    // Only the canonical spelling counts as an integer: "7" and "-7", not "07", "-0" or "+7".
    const bool negative = !key.empty() && key[0] == '-';
    const std::string_view digits(key.data() + (negative ? 1 : 0), key.size() - (negative ? 1 : 0));
    // Ten digits are enough for any 32-bit value, and the cap keeps the sum below from
    // overflowing. "2147483648" passes here but fails the range test, so it is treated as text.
    if (digits.empty() || digits.size() > 10) return k;
    if (digits[0] == '0' && (digits.size() > 1 || negative)) return k;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return k;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return k;
    k.kind = 0;
    k.number = value;
    return k;
}

// Integer keys compare by value, so "2" comes before "10", while as text it would come after.
// Since only canonical spellings count as integers, two different keys cannot tie.
bool KeyLess(const std::string& a, const std::string& b) {
    const KeyOrder ka = KeyOrderOf(a), kb = KeyOrderOf(b);
    if (ka.kind != kb.kind) return ka.kind < kb.kind;
    if (ka.kind == 0) return ka.number < kb.number;
    return a < b;
}

// Compares type, number, text and then the key. Fields a type does not use hold their defaults, so
// they tie and fall through. Siblings have distinct keys, so the order is total and does not
// depend on how the sort treats ties.
bool OrderLess(const OrderedChild& a, const OrderedChild& b) {
    if (a.order.type != b.order.type) return a.order.type < b.order.type;
    if (int c = CompareNumbers(a.order.number, b.order.number)) return c < 0;
    if (int c = a.order.text.compare(b.order.text)) return c < 0;
    if (a.keyOrder.kind != b.keyOrder.kind) return a.keyOrder.kind < b.keyOrder.kind;
    if (a.keyOrder.number != b.keyOrder.number) return a.keyOrder.number < b.keyOrder.number;
    return a.key < b.key;
}

// Returns keys with pointers into `node`, which must outlive them unchanged. A limit of 0 means
// all children. Without byChild, every order value stays at its default and the key alone decides.
std::vector<std::pair<std::string, const json*>> OrderChildren(const json& node, const Path& orderBy, bool byChild,
                                                               std::size_t limit) {
    std::vector<std::pair<std::string, const json*>> out;
    if (!node.is_object()) return out;
    std::vector<std::pair<OrderedChild, const json*>> all;
    all.reserve(node.size());
    for (auto it = node.begin(); it != node.end(); ++it) {
        OrderedChild c;
        if (byChild) c.order = OrderOf(Get(*it, orderBy));
        // Worked out once per child, so that the sort does not parse keys again in each
        // comparison.
        c.keyOrder = KeyOrderOf(it.key());
        c.key = it.key();
        all.emplace_back(std::move(c), &*it);
    }
    const auto less = [](const auto& a, const auto& b) { return OrderLess(a.first, b.first); };
    // With a smaller limit, just the first `limit` entries are put in order and the rest is
    // dropped, which saves sorting everything.
    if (limit > 0 && limit < all.size()) {
        std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(limit), all.end(), less);
        all.resize(limit);
    } else {
        std::sort(all.begin(), all.end(), less);
    }
    out.reserve(all.size());
    for (auto& [c, value] : all) out.emplace_back(std::move(c.key), value);
    return out;
}

// Copies the node and its subtree, so the snapshot does not depend on the tree afterwards.
// Children are stored in key order. Null and kinds without a case, arrays among them, become a
// null snapshot.
DataSnapshot ToSnapshot(std::string key, const json& node) {
    switch (node.type()) {
    case json::value_t::boolean: return DataSnapshot(std::move(key), DataValue(node.get<bool>()));
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return DataSnapshot(std::move(key), DataValue(node.get<std::int64_t>()));
    case json::value_t::number_float: return DataSnapshot(std::move(key), DataValue(node.get<double>()));
    case json::value_t::string: return DataSnapshot(std::move(key), DataValue(node.get<std::string>()));
    case json::value_t::object: {
        std::vector<DataSnapshot> children;
        for (const auto& [k, child] : OrderChildren(node, {}, false, 0)) children.push_back(ToSnapshot(k, *child));
        return DataSnapshot(std::move(key), std::move(children));
    }
    default: return DataSnapshot(std::move(key), DataValue());
    }
}

}  // namespace tw::db
