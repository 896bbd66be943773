// The host's own price of a wake-up: bench/wake_floor SECONDS RATE sleeps and wakes RATE
// times a second for SECONDS and does nothing else, the way the virtual PC's idle sleep
// does (ppoll with a timeout, then a clock read). Its processor share is the floor under
// any program that wakes as often.
#include <poll.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wake_floor SECONDS RATE\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]), rate = std::atof(argv[2]);
  if (!(seconds > 0) || !(rate > 0) || rate > 100000) {
    std::fprintf(stderr, "wake_floor: SECONDS and RATE must be positive (RATE at most 100000)\n");
    return 2;
  }
  const long period = long(1e9 / rate);
  const timespec wait{period / 1000000000, period % 1000000000};
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    ppoll(nullptr, 0, &wait, nullptr);
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while (double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9 < seconds);
  return 0;
}
