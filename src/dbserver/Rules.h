#pragma once
// The access rules of the LAN database server: a document {"rules": {...}} in the hosted
// database's rules language (the part of it the game needs), parsed once at start.
//
// Each level of the tree has fixed children and at most one `$name` wildcard, and may
// carry `.read`, `.write` and `.validate` (a bool or an expression) and `.indexOn` (a
// child name or a list of them). Reads and writes cascade: an operation is granted when a
// `.read` (`.write`) on the way from the root down to its path is true; rules deeper down
// never grant it. `.validate` does not cascade: it runs on every node the write changes
// whose new value is not null (the written nodes, everything below them, and their
// ancestors) and every one must hold. Anything not granted is denied. An expression that
// meets a type error at run time is false.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/db/DbTree.h"
#include "engine/db/EmbeddedDatabase.h"

namespace tw::dbserver {

// How the rules see the tree: the node at a path before the operation, or as it would be
// after the write being checked (null when missing).
class RuleTree {
public:
    virtual ~RuleTree() = default;
    virtual nlohmann::json Node(const db::Path& path, bool after) = 0;
};

// Who asks: `auth` is null in the rules unless signed in.
struct RuleAuth {
    bool signedIn = false;
    std::string uid;
};

struct RuleNode;

class Rules {
public:
    Rules();
    ~Rules();
    Rules(Rules&&) noexcept;
    Rules& operator=(Rules&&) noexcept;

    // Parses a rules document. On failure returns false and `error` names the place
    // ("rules/users/$uid/.write: ...").
    bool Parse(const std::string& text, std::string& error);

    bool CanRead(const db::Path& path, const RuleAuth& auth, RuleTree& tree, std::int64_t nowMs) const;
    // The writes of one request (their paths; their values are what `tree` shows after):
    // true when each one is granted and every changed node validates.
    bool CanWrite(const std::vector<db::Path>& writes, const RuleAuth& auth, RuleTree& tree, std::int64_t nowMs) const;
    // Whether the rule at `path` names `child` (slash-separated) in its `.indexOn`.
    bool IndexedOn(const db::Path& path, const std::string& child) const;
    // The indexes of fixed parents (no wildcard on the way), the first child of each, for the store.
    std::vector<DatabaseIndex> StoreIndexes() const;

private:
    std::unique_ptr<RuleNode> root_;
};

// Length of a UTF-8 string in UTF-16 code units, as the rules count it.
std::size_t Utf16Length(const std::string& text);

}  // namespace tw::dbserver
