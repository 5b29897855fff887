#pragma once
// The hosted database's anonymous account, on the transport's thread: signing in (with
// the refresh token kept in the account file, else as a new account), refreshing the id
// token before it expires and whenever the server refuses it, and keeping the account
// file. The key and the tokens are the context's secrets, so no log line shows them.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "services/db/HostedContext.h"

namespace tw::hosted {

class Auth {
public:
    explicit Auth(Context& context);

    // Without an API key there is no account: everything is ready at once.
    bool enabled() const { return enabled_; }
    bool Ready() const { return !enabled_ || (valid_ && !idToken_.empty()); }
    // Counts the id tokens: a refusal of an older one says nothing about the one in use.
    std::uint64_t generation() const { return generation_; }
    // "auth=<id token>" for a request's URL, or "" when there is none to send.
    std::string UrlParam() const;

    // Signs in, or refreshes the token, when that is due.
    void Step(Clock::time_point now);
    // The server said the token of `usedGeneration` is no good: refresh it, unless a newer
    // one is already here.
    void TokenRefused(std::uint64_t usedGeneration);
    // Called with the failure when a sign-in fails while there is no token to use.
    void OnFailure(std::function<void(const std::string&)> failed) { failed_ = std::move(failed); }

private:
    void Done(const HttpResponse& reply, bool refresh);
    void SignedIn(const nlohmann::json& reply, bool refresh);
    void LoadAccount();
    void SaveAccount();
    void Hide();

    Context& context_;
    bool enabled_ = false;
    bool loaded_ = false;
    bool inFlight_ = false;
    bool valid_ = false;
    std::string idToken_, refreshToken_, uid_;
    Clock::time_point refreshAt_{}, expiresAt_{};
    std::uint64_t generation_ = 0;
    int failures_ = 0;
    Clock::time_point retryAt_{};
    std::string lastFailure_;
    std::function<void(const std::string&)> failed_;
};

}  // namespace tw::hosted
