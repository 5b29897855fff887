/*
 * Resumes coroutines on behalf of their owner components. Start runs a routine once straight away,
 * and later passes walk the entries and resume those whose wait is over. Each resumption either
 * marks the entry dead or records what its next wait is measured from. Cancelling only marks
 * entries too, and Sweep does the erasing.
 */
#include "engine/core/Routines.h"

#include <algorithm>

namespace tw {

namespace {
// Absorbs rounding in summed frame times: a deadline of 1.0000005 counts as reached at 1.0.
constexpr double kSlack = 1e-6;
}

void Routines::Start(Component& owner, Routine routine, double now, std::int64_t frame) {
    if (routine.done()) return;
    entries_.push_back(std::make_unique<Entry>(Entry{&owner, std::move(routine)}));
    Entry* e = entries_.back().get();
    ++pass_;
    Resume(*e, now, frame);
    Sweep();
}

void Routines::Resume(Entry& e, double now, std::int64_t frame) {
    auto h = e.routine.handle();
    ++depth_;
    h.resume();
    --depth_;
    auto& p = h.promise();
    if (p.error) {
        auto err = p.error;
        p.error = nullptr;
        // Marked before the handler runs or the exception is rethrown, so a failed routine is
        // never resumed again.
        e.dead = true;
        if (onError_) onError_(err);
        else std::rethrow_exception(err);
        return;
    }
    if (h.done()) {
        e.dead = true;
        return;
    }
    e.suspendedFrame = frame;
    e.suspendedPass = pass_;
    if (p.wait == Routine::Wait::Seconds) e.deadline = now + p.seconds;
}

template <class Pred>
void Routines::Pass(Pred ready, double now, std::int64_t frame) {
    std::uint64_t pass = ++pass_;
    // Routines started during the pass are appended and wait for a later pass.
    size_t count = entries_.size();
    for (size_t i = 0; i < count; ++i) {
        Entry& e = *entries_[i];
        if (e.dead || e.suspendedPass >= pass || !ready(e)) continue;
        Resume(e, now, frame);
    }
    Sweep();
}

void Routines::Sweep() {
    // A routine may start or cancel others, even its own owner's; erasing then would free a
    // coroutine that is still executing.
    if (depth_ > 0) return;
    std::erase_if(entries_, [](const std::unique_ptr<Entry>& e) { return e->dead || e->routine.done(); });
}

void Routines::ResumeWaiting(double now, std::int64_t frame) {
    Pass(
        [&](Entry& e) {
            const auto& p = e.routine.handle().promise();
            switch (p.wait) {
            case Routine::Wait::Seconds: return e.deadline <= now + kSlack;
            // A null request counts as finished.
            case Routine::Wait::Request: return !p.request || p.request->isDone();
            // A wait begun in frame 10 ends in frame 11 at the earliest.
            case Routine::Wait::NextFrame: return e.suspendedFrame < frame;
            default: return false;
            }
        },
        now, frame);
}

void Routines::ResumeEndOfFrame(double now, std::int64_t frame) {
    Pass([](Entry& e) { return e.routine.handle().promise().wait == Routine::Wait::EndOfFrame; }, now, frame);
}

void Routines::Cancel(const Component& owner) {
    for (auto& e : entries_)
        if (e->owner == &owner) e->dead = true;
    Sweep();
}

size_t Routines::size() const {
    // Cancelled entries not yet swept are left out.
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](auto& e) { return !e->dead; }));
}

}  // namespace tw
