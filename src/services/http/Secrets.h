#pragma once
// Keeping secrets out of what reaches a log or the game: API keys, tokens and refresh
// tokens, wherever a text may carry them (an error message, a server's reply that echoes
// what it was sent, a URL). Every text of that kind passes through HideSecrets.
#include <string>
#include <vector>

namespace tw {

// `text` with each of `secrets` replaced by "…", and so the value of an `auth=`, `key=`
// or `access_token=` parameter of a URL and the credentials of an Authorization header.
// A secret shorter than 6 characters is left alone: it cannot be told apart from ordinary
// text.
std::string HideSecrets(std::string text, const std::vector<std::string>& secrets = {});

// The secrets a client holds, for HideSecrets. Those in use are always hidden; older ones
// are kept in a short list of the most recently seen: a secret seen again moves to its
// back, and the oldest goes when it is full. So the ones in use can never fall out of it,
// however long the game runs and however many tokens it is given.
class SecretMemory {
public:
    void InUse(std::vector<std::string> secrets);
    void Remember(const std::string& secret);
    std::string Hide(std::string text) const;

private:
    std::vector<std::string> inUse_, recent_;
};

}  // namespace tw
