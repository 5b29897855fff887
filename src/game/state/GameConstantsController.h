#pragma once
// The process-wide flags: values that pass between scenes, or from a callback to
// the next frame, without being stored. They start from their launch values in
// every process and are never persisted.
#include "platform/Object.h"

namespace tw {

class ComponentRegistry;

class GameConstantsController : public Component {
public:
    static inline bool IS_DB_ERROR = false;         // a leaderboard error not yet shown
    static inline bool IS_DB_DATA_FETCHED = false;  // leaderboard rows not yet acted on
    static inline bool IS_AUDIO_ENABLED = false;    // button clicks and effect sounds are heard
    static inline int RANDOM_NUMBER = 0;            // the pending point multiplier, 0 for none

    // Puts every flag back to its value at launch.
    static void ResetForLaunch();
    static void Register(ComponentRegistry& r);
};

}  // namespace tw
