#include "base/clock.h"

#include <ctime>

namespace vpc {

namespace {
int64_t host_monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * kSecond + ts.tv_nsec;
}
}  // namespace

Clock::Clock(bool is_virtual, Nanos step) : virtual_(is_virtual), step_(step) {
  if (!virtual_) origin_ = host_monotonic_ns();
  sync();
}

Clock Clock::real() { return Clock(false, 0); }
Clock Clock::virtual_time(Nanos step) { return Clock(true, step); }

Nanos Clock::host_now() const { return host_monotonic_ns() - origin_; }

}  // namespace vpc
