#pragma once
// Method calls by name, once after a delay or repeatedly. Each schedule belongs
// to its component and ends with it.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tw {

class Component;

class Schedules {
public:
    // A period of zero or less makes a one-off call.
    void Add(Component& owner, const std::string& method, double due, double period);
    void Cancel(const Component& owner, const std::string* method = nullptr);
    bool Has(const Component& owner, const std::string& method) const;
    // Calls everything due by `now`, earliest first; a repeating schedule that fell
    // behind runs once for every period it missed.
    void RunDue(double now, const std::function<void(Component&, const std::string&)>& call);
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Component* owner;
        std::string method;
        double due;
        double period;
        std::uint64_t seq;
        bool cancelled = false;
    };
    // Drops the cancelled entries and works out earliest_ again.
    void Tidy();

    std::vector<Entry> entries_;
    std::uint64_t nextSeq_ = 0;
    // No entry is due before this (it may be earlier than the first due one), so most
    // frames find nothing to do without looking at the entries.
    double earliest_ = std::numeric_limits<double>::infinity();
    bool anyCancelled_ = false;
};

}  // namespace tw
