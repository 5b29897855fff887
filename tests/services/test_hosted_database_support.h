#pragma once
// Helpers for the hosted database client's tests: pumping like the game does, an event
// recorder, and the options of a client that backs off quickly.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Database.h"
#include "services/db/HostedDatabase.h"

namespace tw::test {

using namespace std::chrono_literals;

// Pumps the database as the engine does once a frame until `done` holds or `limit` passes.
template <class Pred>
bool PumpUntil(RealtimeDatabase& db, Pred done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        db.Pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(2ms);
    }
}

// Pumps for a while, for checks that something does NOT happen.
inline void PumpFor(RealtimeDatabase& db, std::chrono::milliseconds span) {
    PumpUntil(
        db, [] { return false; }, span);
}

struct Recorder {
    std::vector<DatabaseEvent> events;

    std::function<void(const DatabaseEvent&)> Sink() {
        return [this](const DatabaseEvent& e) { events.push_back(e); };
    }
    int errors() const {
        int n = 0;
        for (const auto& e : events) n += e.failed() ? 1 : 0;
        return n;
    }
    std::string firstError() const {
        for (const auto& e : events)
            if (e.failed()) return e.error;
        return {};
    }
    // The last value delivered, as JSON ("" when none came).
    std::string value() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (!it->failed()) return it->snapshot.ToJson();
        return {};
    }
    const DataSnapshot* lastSnapshot() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (!it->failed()) return &it->snapshot;
        return nullptr;
    }
    // The children's keys of the last value, in the order delivered.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        if (const DataSnapshot* s = lastSnapshot())
            for (const auto& c : s->children()) out.push_back(c.key());
        return out;
    }
};

inline HostedDatabaseOptions QuickOptions(const std::string& url) {
    HostedDatabaseOptions o;
    o.databaseUrl = url;
    o.identityUrl = url;
    o.tokenUrl = url;
    o.connectTimeoutMs = 3000;
    o.requestTimeoutMs = 5000;
    o.reconnectMin = 10ms;
    o.reconnectMax = 80ms;
    o.streamIdle = 10s;
    return o;
}

// The leaderboard's query: users ordered by s, the first 500.
inline ValueSubscription Leaderboard(HostedDatabase& db, Recorder& r, const std::string& child = "s") {
    return db.RootReference().Child("users").OrderByChild(child).LimitToFirst(500).ValueChanged(r.Sink());
}

}  // namespace tw::test
