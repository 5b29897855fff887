// The non-inline parts of platform/Database.h's DataSnapshot.
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/db/DbTree.h"
#include "platform/Database.h"

namespace tw {
namespace {

// Children win over a value: a node that has any becomes an object and its own value is not looked
// at. A leaf yields its variant's content, with an empty variant written as JSON null.
nlohmann::json ToJsonValue(const DataSnapshot& node) {
    if (!node.children().empty()) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& child : node.children()) object[child.key()] = ToJsonValue(child);
        return object;
    }
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
            else return v;
        },
        node.value());
}

}  // namespace

// The case numbers are positions of the alternatives inside DataValue, so reordering that variant
// would silently change the reported types.
DataSnapshot::Type DataSnapshot::type() const {
    if (!children_.empty()) return Type::Object;
    switch (value_.index()) {
    case 1: return Type::Bool;
    case 2: return Type::Integer;
    case 3: return Type::Double;
    case 4: return Type::String;
    default: return Type::Null;
    }
}

bool DataSnapshot::BoolValue(bool fallback) const {
    const bool* v = children_.empty() ? std::get_if<bool>(&value_) : nullptr;
    return v ? *v : fallback;
}

std::int64_t DataSnapshot::IntValue(std::int64_t fallback) const {
    if (!children_.empty()) return fallback;
    if (const auto* i = std::get_if<std::int64_t>(&value_)) return *i;
    // A stored double is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. The finite and range
    // tests come first because converting a double that does not fit 64 bits is undefined
    // behaviour.
    if (const auto* d = std::get_if<double>(&value_)) {
        if (std::isfinite(*d) && *d > -9223372036854775808.0 && *d < 9223372036854775808.0)
            return static_cast<std::int64_t>(*d);
    }
    return fallback;
}

double DataSnapshot::DoubleValue(double fallback) const {
    if (!children_.empty()) return fallback;
    if (const auto* d = std::get_if<double>(&value_)) return *d;
    // Integers beyond 2^53 may be rounded here, as a double cannot hold them all exactly.
    if (const auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
    return fallback;
}

std::string DataSnapshot::StringValue(const std::string& fallback) const {
    const std::string* v = children_.empty() ? std::get_if<std::string>(&value_) : nullptr;
    return v ? *v : fallback;
}

// A path without segments, such as "" or "/", gives a copy of this node. If any step is missing,
// the result is a null snapshot named after the last segment: asking for "a/b" where "a" is absent
// yields key "b".
DataSnapshot DataSnapshot::Child(const std::string& path) const {
    const db::Path segments = db::SplitPath(path);
    if (segments.empty()) return *this;
    const DataSnapshot* node = this;
    for (const auto& segment : segments) {
        const DataSnapshot* next = nullptr;
        for (const auto& child : node->children_) {
            if (child.key_ == segment) {
                next = &child;
                break;
            }
        }
        if (!next) return DataSnapshot(segments.back(), DataValue());
        node = next;
    }
    return *node;
}

std::string DataSnapshot::ToJson() const { return ToJsonValue(*this).dump(); }

}  // namespace tw
