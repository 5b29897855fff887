/*
 * Keeps one anonymous account signed in over HTTP and remembers it between runs. Step is the
 * driver: it loads the stored refresh token once, then sends either a refresh or a new sign-up
 * when the id token is due, with one request in flight at a time. The reply comes back through
 * Done, which either backs off, drops a refused account, or passes the tokens to SignedIn to be
 * put in use and saved. The members have no lock of their own, so calls belong on the transport's
 * thread; only the uid is published to the mailbox, under its mutex.
 */
#include "services/db/HostedAuth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "services/db/HostedWire.h"

namespace tw::hosted {

using nlohmann::json;
using std::chrono::milliseconds;

namespace {

// Takes the value of the first of two spellings that holds a string, since sign-up and refresh
// replies name the same fields differently. Gives an empty string when neither does, which Done
// treats as a missing field.
std::string Text(const json& reply, const char* a, const char* b) {
    for (const char* name : {a, b}) {
        const auto it = reply.find(name);
        if (it != reply.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

}  // namespace

Auth::Auth(Context& context) : context_(context), enabled_(!context.options().apiKey.empty()) { Hide(); }

std::string Auth::UrlParam() const {
    // An expired or refused token is still returned here; Ready() is what tells it from a usable
    // one.
    if (!enabled_ || idToken_.empty()) return {};
    return "auth=" + Encode(idToken_);
}

// The key and the tokens in use are hidden always, older tokens while they are recent.
void Auth::Hide() {
    if (enabled_) context_.secrets().InUse({context_.options().apiKey, idToken_, refreshToken_});
}

void Auth::Step(Clock::time_point now) {
    if (!enabled_ || inFlight_) return;
    if (!loaded_) {
        // Set before loading, so an unreadable file is tried and logged once, not on each step.
        loaded_ = true;
        LoadAccount();
    }
    if (valid_ && now >= expiresAt_) valid_ = false;
    const bool due = !valid_ || now >= refreshAt_;
    if (!due) {
        context_.WakeAt(refreshAt_);
        return;
    }
    // A token that is due still waits out the backoff set by the last failure.
    if (now < retryAt_) {
        context_.WakeAt(retryAt_);
        return;
    }
    const HostedDatabaseOptions& o = context_.options();
    const bool refresh = !refreshToken_.empty();
    HttpRequest r = refresh ? context_.Request("POST", o.tokenUrl + "/v1/token?key=" + Encode(o.apiKey))
                            : context_.Request("POST", o.identityUrl + "/v1/accounts:signUp?key=" + Encode(o.apiKey));
    if (refresh) {
        r.body = "grant_type=refresh_token&refresh_token=" + Encode(refreshToken_);
        r.headers = {"Content-Type: application/x-www-form-urlencoded"};
    } else {
        r.body = R"({"returnSecureToken":true})";
        r.headers = {"Content-Type: application/json"};
    }
    inFlight_ = true;
    context_.Send(std::move(r), [this, refresh](const HttpResponse& reply) { Done(reply, refresh); });
}

void Auth::TokenRefused(std::uint64_t usedGeneration) {
    // If a request went out with generation 3 and a refresh has since made it 4, the late refusal
    // of 3 changes nothing.
    if (usedGeneration == generation_) valid_ = false;
}

void Auth::Done(const HttpResponse& reply, bool refresh) {
    inFlight_ = false;
    std::string failure;
    json body;
    if (!reply.error.empty()) {
        failure = FailureText(reply);
    } else if (reply.status != 200) {
        failure = StatusText(reply.status, reply.body);
        // Only a 4xx reply to a refresh gives up the account. Transport errors and 5xx replies
        // keep the refresh token and retry it after the backoff.
        if (refresh && reply.status >= 400 && reply.status < 500) {
            // The stored account is gone or refused: start again as a new player.
            context_.Log("the stored account was refused (" + failure + "); signing in as a new player");
            refreshToken_.clear();
            Hide();
            // With no retry time and no refresh token, the next Step signs up without waiting.
            retryAt_ = {};
            valid_ = false;
            return;
        }
    } else if (!ParseJson(reply.body, body) || !body.is_object()) {
        failure = "the reply is not a JSON object";
    } else if (Text(body, "idToken", "id_token").empty() || Text(body, "localId", "user_id").empty()) {
        failure = "the reply has no id token or user id";
    }
    if (failure.empty()) return SignedIn(body, refresh);
    retryAt_ = Clock::now() + context_.Backoff(failures_++);
    const std::string text = "sign-in failed: " + failure;
    const std::string shown = context_.secrets().Hide(text);
    // The same failure repeated is logged once, until a sign-in succeeds or the text changes.
    if (shown != lastFailure_) context_.Log(text);
    lastFailure_ = shown;
    // An early refresh can fail while the current token still works; that is not reported.
    if (!Ready() && failed_) failed_(text);
}

void Auth::SignedIn(const json& reply, bool refresh) {
    const std::string idToken = Text(reply, "idToken", "id_token");
    const std::string refreshToken = Text(reply, "refreshToken", "refresh_token");
    const std::string uid = Text(reply, "localId", "user_id");
    double expires = 0;
    for (const char* name : {"expiresIn", "expires_in"}) {
        const auto it = reply.find(name);
        if (it == reply.end()) continue;
        if (it->is_number()) expires = it->get<double>();
        if (it->is_string()) expires = std::strtod(it->get<std::string>().c_str(), nullptr);
    }
    context_.secrets().Remember(idToken);
    context_.secrets().Remember(refreshToken);
    // Written as a negation so that NaN is caught along with zero, negative and missing lifetimes.
    if (!(expires > 0) || expires > 1e7) expires = 3600;
    const bool newAccount = uid_ != uid;
    idToken_ = idToken;
    // A reply without a refresh token leaves the earlier one in use.
    if (!refreshToken.empty()) refreshToken_ = refreshToken;
    uid_ = uid;
    Hide();
    valid_ = true;
    failures_ = 0;
    lastFailure_.clear();
    retryAt_ = {};
    ++generation_;
    const auto now = Clock::now();
    expiresAt_ = now + milliseconds(static_cast<long long>(expires * 1000));
    // A lifetime of 3600 seconds is refreshed after 3000, leaving 600 for retries before expiry.
    refreshAt_ = now + milliseconds(static_cast<long long>(expires * 1000 * 5 / 6));
    SaveAccount();
    if (newAccount) context_.Log(std::string(refresh ? "signed in again as " : "signed in as a new player, ") + uid);
    std::lock_guard lock(context_.mailbox().mutex);
    context_.mailbox().uid = uid;
}

void Auth::LoadAccount() {
    const std::filesystem::path& file = context_.options().accountFile;
    if (file.empty()) return;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return;
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json account;
    // Only the refresh token is read back; the uid comes from the next reply, so the first refresh
    // of a run counts as a new account in SignedIn.
    if (!in.bad() && text.size() < 64 * 1024 && ParseJson(text, account) && account.is_object()) {
        const auto it = account.find("refreshToken");
        if (it != account.end() && it->is_string() && !it->get<std::string>().empty()) {
            refreshToken_ = it->get<std::string>();
            context_.secrets().Remember(refreshToken_);
            Hide();
            return;
        }
    }
    context_.Log("the account file " + file.string() + " cannot be read; signing in as a new player");
}

// Written whole to a temporary file, readable by this user only, then renamed over the old.
void Auth::SaveAccount() {
    const std::filesystem::path& target = context_.options().accountFile;
    if (target.empty()) return;
    const std::string text = json{{"refreshToken", refreshToken_}, {"uid", uid_}}.dump();
    std::error_code ec;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    const std::string temp = target.string() + ".tmp";
    const auto fail = [&](const char* what) {
        context_.Log("the account could not be kept in " + target.string() + ": " + what + ": " + std::strerror(errno));
    };
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot create the file");
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write stored nothing, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return fail("cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        return fail("cannot write");
    }
    // Replaces the old file in one step, after the new contents were synced, so a failure before
    // this leaves the old account intact.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return fail("cannot rename");
    }
}

}  // namespace tw::hosted
