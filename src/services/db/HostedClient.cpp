#include "services/db/HostedClient.h"

namespace tw::hosted {

namespace {
// The longest the client goes without a look at its streams and its account.
constexpr auto kLongestSleep = std::chrono::milliseconds(250);
}  // namespace

Client::Client(HostedDatabaseOptions options, std::shared_ptr<Mailbox> mailbox)
    : transport_(options.transport),
      context_(std::move(options), std::move(mailbox)),
      ownedSession_(transport_->OpenSession()),
      session_(ownedSession_.get()) {
    auth_.OnFailure([this](const std::string& text) { streams_.SignInFailed(text); });
    context_.Attach(session_, [this] { Tick(); });
    Wake();
}

Client::~Client() { ownedSession_.reset(); }

void Client::Wake() {
    session_->Post([this] { Tick(); });
}

void Client::Tick() {
    std::deque<Command> commands;
    {
        std::lock_guard lock(context_.mailbox().mutex);
        commands.swap(context_.mailbox().commands);
    }
    for (auto& c : commands) Apply(std::move(c));
    const auto now = Clock::now();
    context_.StartStep(now + kLongestSleep);
    auth_.Step(now);
    writes_.Step();
    streams_.Step(now, writes_.firstSeq());
    // One tick posted for the earliest time asked; one made stale by an earlier ask only
    // looks once more.
    const auto at = context_.wakeAt();
    if (tickAt_ == Clock::time_point{} || at < tickAt_) {
        tickAt_ = at;
        session_->Post(
            [this, at] {
                if (at == tickAt_) tickAt_ = {};
                Tick();
            },
            at);
    }
}

void Client::Apply(Command c) {
    switch (c.kind) {
    case Command::Kind::Write: writes_.Add(c.seq, c.path, std::move(c.json)); break;
    case Command::Kind::Subscribe: streams_.Add(c.id, c.seq, std::move(c.query)); break;
    case Command::Kind::Unsubscribe: streams_.Remove(c.id); break;
    }
}

}  // namespace tw::hosted
