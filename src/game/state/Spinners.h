#pragma once
// The spinners the player can own: "fidget1" to "fidget12". A spinner's name is also
// the path of its template ("fidget3"; "fidget3_3D" for the angled view).
#include <string>

namespace tw {

inline constexpr int kSpinnerModels = 12;
inline constexpr const char* kFirstSpinner = "fidget1";  // owned from the start

// Only these twelve names are spinners; any other stored name, even one of a real
// template, is not.
bool IsSpinnerName(const std::string& name);

}  // namespace tw
