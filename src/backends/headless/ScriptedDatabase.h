#pragma once
// The realtime database as a test drives it: the real database of the launch, with the
// failures a network brings added on top. The game sees it as any other database.
//
// - Fail(message): the next event of every subscription is an error with that message
//   (held until at least one subscription exists to receive it).
// - SetOffline(true): every subscription gets one error event saying the database cannot
//   be reached, then nothing more; writes are dropped with a log line. SetOffline(false):
//   every subscription gets the current value again, as after a reconnection.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/Database.h"
#include "platform/Log.h"

namespace tw {

class ScriptedDatabase final : public RealtimeDatabase {
public:
    ScriptedDatabase(RealtimeDatabase& inner, LogSink log);
    ~ScriptedDatabase() override;

    DatabaseReference RootReference() override;
    void Pump() override;

    void Fail(const std::string& message);
    void SetOffline(bool offline);
    bool offline() const;
    // Subscriptions the game holds now.
    std::size_t subscriptions() const;

    static constexpr const char* kOfflineError = "the database cannot be reached: the network is offline";

    class Proxy;

private:
    std::shared_ptr<Proxy> proxy_;
};

}  // namespace tw
