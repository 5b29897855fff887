#pragma once
// Runs routines (coroutines) at the points of the frame they wait for.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Routine.h"

namespace tw {

class Component;

class Routines {
public:
    // Runs the routine at once up to its first suspension.
    void Start(Component& owner, Routine routine, double now, std::int64_t frame);
    // Frame step 5: routines waiting for a time, for a web request or for the next frame.
    void ResumeWaiting(double now, std::int64_t frame);
    // Frame step 7: routines waiting for the end of the frame.
    void ResumeEndOfFrame(double now, std::int64_t frame);
    // Destroys the owner's routines without resuming them.
    void Cancel(const Component& owner);
    size_t size() const;

    // Exceptions escaping a routine are handed here (default: rethrown).
    void SetErrorHandler(std::function<void(std::exception_ptr)> fn) { onError_ = std::move(fn); }

private:
    struct Entry {
        Component* owner;
        Routine routine;
        double deadline = 0;
        std::int64_t suspendedFrame = 0;
        std::uint64_t suspendedPass = 0;
        bool dead = false;
    };
    void Resume(Entry& e, double now, std::int64_t frame);
    template <class Pred>
    void Pass(Pred ready, double now, std::int64_t frame);
    void Sweep();

    // Entries keep their address while routines run, start others or are cancelled;
    // dead ones are swept once nothing is running.
    std::vector<std::unique_ptr<Entry>> entries_;
    std::uint64_t pass_ = 0;
    int depth_ = 0;
    std::function<void(std::exception_ptr)> onError_;
};

}  // namespace tw
