#include "engine/db/PushId.h"

#include <chrono>
#include <memory>
#include <random>

namespace tw {

PushIdGenerator::PushIdGenerator()
    : PushIdGenerator(
          [] {
              using namespace std::chrono;
              return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
          },
          [engine = std::make_shared<std::mt19937_64>(std::random_device{}())] { return (*engine)(); }) {}

PushIdGenerator::PushIdGenerator(Clock clock, Random random) : clock_(std::move(clock)), random_(std::move(random)) {}

std::string PushIdGenerator::Next() {
    std::int64_t now = clock_();
    if (now < 0) now = 0;
    bool fresh = now > lastTime_;
    if (!fresh) {
        // Same millisecond (or the clock went back): the last random part plus one.
        now = lastTime_;
        int i = kRandomChars - 1;
        for (; i >= 0 && lastRandom_[i] == 63; --i) lastRandom_[i] = 0;
        if (i >= 0) {
            ++lastRandom_[i];
        } else {
            // All 72 bits were ones: the next millisecond's key is still larger.
            ++now;
            fresh = true;
        }
    }
    if (fresh) {
        // 72 bits from two draws: 60 from the first, 12 from the second.
        const std::uint64_t a = random_();
        const std::uint64_t b = random_();
        for (int i = 0; i < 10; ++i) lastRandom_[i] = static_cast<int>((a >> (6 * i)) & 63);
        for (int i = 10; i < kRandomChars; ++i) lastRandom_[i] = static_cast<int>((b >> (6 * (i - 10))) & 63);
    }
    lastTime_ = now;

    std::string key(kLength, '-');
    std::uint64_t t = static_cast<std::uint64_t>(now);
    for (int i = kTimeChars - 1; i >= 0; --i) {
        key[i] = kAlphabet[t % 64];
        t /= 64;
    }
    for (int i = 0; i < kRandomChars; ++i) key[kTimeChars + i] = kAlphabet[lastRandom_[i]];
    return key;
}

}  // namespace tw
