#pragma once
// A player's record on the leaderboard, kept at "users/<id>" in the realtime database.
#include <cstdint>
#include <string>

namespace tw {

class User {
public:
    std::string n;       // the player's display name
    std::int32_t f = 0;  // the selected spinner, 1 to 12
    float s = 0;         // minus the all-time spin total: ascending s is the best first
    std::string i;       // the player's id, the same as the record's key under "users"

    User() = default;
    User(std::string n, std::int32_t f, float s, std::string i) : n(std::move(n)), f(f), s(s), i(std::move(i)) {}

    // Compact JSON with the members in field order: {"n":"Ann","f":3,"s":-240,"i":"..."}.
    // A whole s is written without a fraction; a total that is not a number is written as 0.
    std::string ToJson() const;
};

// The spinner index of a stored spinner name: "fidget1" to "fidget12" give 1 to 12, any
// other value 1.
std::int32_t SpinnerIndex(const std::string& spinnerName);

}  // namespace tw
