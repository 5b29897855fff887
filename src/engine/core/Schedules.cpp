#include "engine/core/Schedules.h"

#include <algorithm>

namespace tw {

namespace {
// Frame times are sums of float steps; a call due "at 1 s" must not slip a frame.
constexpr double kSlack = 1e-6;
}  // namespace

void Schedules::Add(Component& owner, const std::string& method, double due, double period) {
    entries_.push_back({&owner, method, due, period, nextSeq_++});
    earliest_ = std::min(earliest_, due);  // a NaN due is never due, and leaves it as it is
}

void Schedules::Cancel(const Component& owner, const std::string* method) {
    for (auto& e : entries_)
        if (!e.cancelled && e.owner == &owner && (!method || e.method == *method)) e.cancelled = anyCancelled_ = true;
}

bool Schedules::Has(const Component& owner, const std::string& method) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return !e.cancelled && e.owner == &owner && e.method == method; });
}

void Schedules::RunDue(double now, const std::function<void(Component&, const std::string&)>& call) {
    if (!(earliest_ <= now + kSlack)) {  // nothing is due yet
        if (anyCancelled_) Tidy();
        return;
    }
    for (;;) {
        Entry* next = nullptr;
        for (auto& e : entries_)
            if (!e.cancelled && e.due <= now + kSlack &&
                (!next || e.due < next->due || (e.due == next->due && e.seq < next->seq)))
                next = &e;
        if (!next) break;
        Component* owner = next->owner;
        std::string method = next->method;
        if (next->period > 0) {
            next->due += next->period;
            next->seq = nextSeq_++;
        } else {
            next->cancelled = true;
        }
        call(*owner, method);  // may add or cancel entries; `next` is not used after this
    }
    Tidy();
}

void Schedules::Tidy() {
    std::erase_if(entries_, [](const Entry& e) { return e.cancelled; });
    anyCancelled_ = false;
    earliest_ = std::numeric_limits<double>::infinity();
    for (const Entry& e : entries_) earliest_ = std::min(earliest_, e.due);
}

}  // namespace tw
