#pragma once
// Push keys for new children, made the way the hosted database makes its own: 20
// characters of a 64-letter alphabet that sorts in ASCII order; the first 8 hold the
// milliseconds since 1970, the last 12 are 72 random bits. Keys made in the same
// millisecond (or after the clock stepped back) take the last key's random part plus
// one, so keys from one generator always increase.
#include <cstdint>
#include <functional>
#include <string>

namespace tw {

class PushIdGenerator {
public:
    static constexpr const char* kAlphabet = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    static constexpr int kTimeChars = 8;
    static constexpr int kRandomChars = 12;
    static constexpr int kLength = kTimeChars + kRandomChars;

    using Clock = std::function<std::int64_t()>;    // milliseconds since 1970
    using Random = std::function<std::uint64_t()>;  // 64 uniformly random bits a call

    // The system clock and a generator seeded from std::random_device.
    PushIdGenerator();
    PushIdGenerator(Clock clock, Random random);

    std::string Next();

private:
    Clock clock_;
    Random random_;
    std::int64_t lastTime_ = -1;
    int lastRandom_[kRandomChars] = {};
};

}  // namespace tw
