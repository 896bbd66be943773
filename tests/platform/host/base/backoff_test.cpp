// The waits of a line that tries again: 100 ms first, doubled each time, never over 2 s,
// and from the first again once what went away is back.
#include "base/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace vpc {
namespace {

const std::vector<Nanos> kWaits = {100 * kMilli, 200 * kMilli, 400 * kMilli, 800 * kMilli,
                                   1600 * kMilli, 2 * kSecond, 2 * kSecond, 2 * kSecond};

std::vector<Nanos> waits(Backoff& backoff, size_t n) {
  std::vector<Nanos> got;
  for (size_t i = 0; i < n; ++i) got.push_back(backoff.next());
  return got;
}

TEST(Backoff, DoublesFromTheFirstWaitUpToTheLongest) {
  Backoff backoff;
  EXPECT_EQ(waits(backoff, kWaits.size()), kWaits);
}

TEST(Backoff, StartsAgainFromTheFirstWaitAfterAReset) {
  Backoff backoff;
  for (size_t tries : {1u, 3u, 12u}) {
    waits(backoff, tries);
    backoff.reset();
    EXPECT_EQ(waits(backoff, kWaits.size()), kWaits) << "after " << tries << " tries";
  }
}

}  // namespace
}  // namespace vpc
