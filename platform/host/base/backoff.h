// How long a line waits before it tries again to reach what went away (a port unplugged, a
// peer not there yet): a short first wait, each next one twice as long, up to a longest.
#pragma once
#include <algorithm>

#include "base/clock.h"

namespace vpc {

class Backoff {
 public:
  static constexpr Nanos kFirst = 100 * kMilli;
  static constexpr Nanos kLongest = 2 * kSecond;

  // The wait before the next try: kFirst after reset(), then doubled each time up to kLongest.
  Nanos next() {
    wait_ = wait_ ? std::min(wait_ * 2, kLongest) : kFirst;
    return wait_;
  }
  // The next try is a first again (what went away is back).
  void reset() { wait_ = 0; }

 private:
  Nanos wait_ = 0;
};

}  // namespace vpc
