// Uniform random integers: a seed repeats its sequence, and results stay in range.
#include <gtest/gtest.h>

#include <set>

#include "support/Support.h"

namespace tw {
namespace {

std::vector<int> Draw(unsigned seed, int n, int lo, int hi) {
    HarnessOptions o = test::TestAssets();
    o.randomSeed = seed;
    Harness h(o);
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(h.runtime().RandomRange(lo, hi));
    return out;
}

TEST(Random, ASeedRepeatsItsSequenceAndEveryValueOfTheRangeComesUp) {
    auto a = Draw(7, 400, 4, 8), b = Draw(7, 400, 4, 8), c = Draw(8, 400, 4, 8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    std::set<int> seen(a.begin(), a.end());
    EXPECT_EQ(seen, (std::set<int>{4, 5, 6, 7}));  // the upper bound is exclusive
}

TEST(Random, AnEmptyRangeGivesItsLowerBound) {
    Harness h(test::TestAssets());
    EXPECT_EQ(h.runtime().RandomRange(3, 3), 3);
    EXPECT_EQ(h.runtime().RandomRange(5, 2), 5);
}

}  // namespace
}  // namespace tw
