/*
 * Compares a name with fidget1 to fidget12 exactly, so "fidget01" and "fidget3_3D" fail.
 */
#include "game/state/Spinners.h"

namespace tw {

bool IsSpinnerName(const std::string& name) {
    for (int i = 1; i <= kSpinnerModels; ++i)
        if (name == "fidget" + std::to_string(i)) return true;
    return false;
}

}  // namespace tw
