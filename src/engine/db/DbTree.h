#pragma once
// The rules of the database's tree, shared by every implementation: which keys and paths
// are valid, how raw JSON becomes a node (no arrays, no nulls, no empty objects, whole
// numbers as integers), and the order of children in a query.
//
// Nodes are held as nlohmann::json in that normal form: null, bool, number_integer,
// number_float (never whole), string, or a non-empty object.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Database.h"

namespace tw::db {

// Deepest node a write may hold below the written path, as in the hosted database.
constexpr int kMaxDepth = 32;
// Longest key in bytes, and the largest raw JSON a single write may carry.
constexpr std::size_t kMaxKeyBytes = 768;
constexpr std::size_t kMaxWriteBytes = 64u << 20;

using Path = std::vector<std::string>;

Path SplitPath(const std::string& path);
std::string JoinPath(const Path& path, std::size_t from = 0, std::size_t to = std::string::npos);

// Whether the key may be used; when not, `error` says why ("a key with '.' in it ('a.b')").
// A key is UTF-8 text without control characters: any other bytes could be stored but never
// written out as JSON again.
bool ValidKey(const std::string& key, std::string& error);
// Whether the path is short enough and every segment a valid key; when not, `error` names
// the bad segment.
bool ValidPath(const Path& path, std::string& error);

// The length in bytes (1 to 4) of the UTF-8 character that starts at text[at], or 0 when no
// valid one does there: a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate, or a code point past U+10FFFF.
std::size_t Utf8CharAt(std::string_view text, std::size_t at);
// The text with every byte that is not part of a valid UTF-8 character, and every control
// character, written as \xFF, for an error or a log line that quotes what a client sent.
std::string EscapeRawBytes(std::string_view text);

// Parses raw JSON into the normal form. On failure returns false and sets `error` to a
// short sentence that names the place inside the value ("at /a/b: ...").
bool ParseValue(const std::string& text, nlohmann::json& out, std::string& error);
// Parses raw JSON with the same bounds (size, nesting) and errors as ParseValue but keeps
// it as it is: nulls, arrays and empty objects stay (for an update's object of paths).
bool ParseRaw(const std::string& text, nlohmann::json& out, std::string& error);
// Brings an already parsed value into the normal form (same errors as ParseValue).
bool Normalize(const nlohmann::json& in, nlohmann::json& out, std::string& error);

// Node navigation in the normal form. Get returns null for a missing node; Set with a
// null value removes the node and every ancestor it leaves empty; Set with a value
// turns scalars on the way into objects.
const nlohmann::json* Get(const nlohmann::json& root, const Path& path, std::size_t from = 0);
void Set(nlohmann::json& root, const Path& path, std::size_t from, nlohmann::json value);

// Where a child falls in a query ordered by one of its children: without the child (or
// null) first, then false, true, numbers ascending, strings by their bytes, objects; ties
// by key, where keys that are 32-bit integers come first in numeric order, then the rest
// by their bytes.
struct OrderValue {
    int type = 0;  // 0 missing, 1 false, 2 true, 3 number, 4 string, 5 object
    double number = 0;
    std::string text;
};
OrderValue OrderOf(const nlohmann::json* child);
struct KeyOrder {
    int kind = 1;  // 0 for 32-bit integer keys, 1 for the rest
    std::int64_t number = 0;
};
KeyOrder KeyOrderOf(const std::string& key);
bool KeyLess(const std::string& a, const std::string& b);

struct OrderedChild {
    OrderValue order;
    KeyOrder keyOrder;
    std::string key;
};
bool OrderLess(const OrderedChild& a, const OrderedChild& b);

// The children of an object, ordered by `orderBy` (a path below each child; empty for key
// order), the first `limit` of them (0 for all).
std::vector<std::pair<std::string, const nlohmann::json*>> OrderChildren(const nlohmann::json& node, const Path& orderBy,
                                                                         bool byChild, std::size_t limit);

// A normal-form node as the game's snapshot (an object's children in key order).
DataSnapshot ToSnapshot(std::string key, const nlohmann::json& node);

}  // namespace tw::db
