#pragma once
// The hosted database's writes, on the transport's thread: one PUT of the raw JSON at a
// time, in the order they were made, each once the account is ready. Their outcome goes
// to the log only; a write that meets an expired token is sent again with a fresh one.
#include <cstdint>
#include <deque>
#include <limits>
#include <string>

#include "engine/db/DbTree.h"
#include "services/db/HostedAuth.h"
#include "services/db/HostedContext.h"

namespace tw::hosted {

class Writes {
public:
    Writes(Context& context, Auth& auth) : context_(context), auth_(auth) {}

    void Add(std::uint64_t seq, const std::string& path, std::string json);
    // Sends the next write when the one before it is done.
    void Step();
    // The order number of the oldest write not yet done; the largest number when none.
    std::uint64_t firstSeq() const {
        return jobs_.empty() ? std::numeric_limits<std::uint64_t>::max() : jobs_.front().seq;
    }

private:
    struct Job {
        std::uint64_t seq = 0;
        std::string path;  // as the log shows it
        db::Path segments;
        std::string json;
        bool authRetried = false;
        bool inFlight = false;
    };

    void Done(const HttpResponse& reply);

    Context& context_;
    Auth& auth_;
    std::deque<Job> jobs_;
    std::uint64_t generation_ = 0;  // of the token the write in flight carries
};

}  // namespace tw::hosted
