#pragma once
// The hosted database client's side on the transport's thread: it takes the main
// thread's operations from the mailbox and steps the account, the writes and the streams
// whenever something happened (an operation came, a reply or a stream's end arrived) and
// at the latest when one of them asked to be looked at again.
#include <memory>

#include "services/db/HostedAuth.h"
#include "services/db/HostedContext.h"
#include "services/db/HostedStreams.h"
#include "services/db/HostedWrites.h"

namespace tw::hosted {

class Client {
public:
    // Signs in at once when the options have an API key. `options.transport` must be set.
    Client(HostedDatabaseOptions options, std::shared_ptr<Mailbox> mailbox);
    // Closes the session first: when this returns, nothing of the client runs any more,
    // and transfers in flight are dropped, never waited for.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Any thread: operations are waiting in the mailbox.
    void Wake();

private:
    void Tick();
    void Apply(Command c);

    std::shared_ptr<HttpTransport> transport_;
    Context context_;
    Auth auth_{context_};
    Writes writes_{context_, auth_};
    Streams streams_{context_, auth_};
    Clock::time_point tickAt_{};  // the earliest tick posted, none when zero
    std::unique_ptr<HttpSession> ownedSession_;
    // ownedSession_'s, and still set while its destructor runs: that destructor waits for a
    // tick that is running, and the tick posts the next one through this pointer.
    HttpSession* session_ = nullptr;
};

}  // namespace tw::hosted
