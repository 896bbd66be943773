// The wake-up of a thread that waits in poll(): woken from another thread and from a signal
// handler, wake-ups before a drain taken back as one, and a counter at its limit still
// readable with errno left alone.
#include "base/waker.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>

namespace vpc {
namespace {

bool readable(const Waker& w, int timeout_ms = 0) {
  pollfd p{w.fd(), POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

TEST(Waker, AnotherThreadEndsAWait) {
  Waker w;
  EXPECT_FALSE(readable(w)) << "readable before any wake-up";
  auto start = std::chrono::steady_clock::now();
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w.wake();
  });
  EXPECT_TRUE(readable(w, 5000)) << "the wait did not end";
  other.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Waker, WakeUpsBeforeADrainAreOne) {
  Waker w;
  w.drain();  // nothing to take: returns at once
  for (int i = 0; i < 3; ++i) w.wake();
  EXPECT_TRUE(readable(w));
  EXPECT_TRUE(readable(w)) << "a look takes nothing back";
  w.drain();
  EXPECT_FALSE(readable(w)) << "the three wake-ups were not all taken back";
  w.wake();
  EXPECT_TRUE(readable(w)) << "a wake-up after the drain";
}

std::atomic<const Waker*> g_waker{nullptr};
std::atomic<int> g_errno_in_handler{0};
void wake_from_handler(int) {
  errno = EDOM;
  if (const Waker* w = g_waker.load()) w->wake();
  g_errno_in_handler.store(errno);
}

// The counter one below its limit: the handler's wake-up cannot be added (EAGAIN), and the
// descriptor is readable all the same.
TEST(Waker, FromASignalHandlerAtTheCountersLimit) {
  struct Case {
    const char* what;
    uint64_t count_before;
  };
  for (const Case& c : {Case{"empty", 0}, Case{"at the limit", 0xFFFFFFFFFFFFFFFEull}}) {
    Waker w;
    if (c.count_before) {
      ASSERT_EQ(::write(w.fd(), &c.count_before, sizeof c.count_before), 8) << c.what;
    }
    struct sigaction sa {}, old{};
    sa.sa_handler = wake_from_handler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR2, &sa, &old), 0);
    g_waker.store(&w);
    g_errno_in_handler.store(0);
    ::raise(SIGUSR2);
    g_waker.store(nullptr);
    ::sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(g_errno_in_handler.load(), EDOM) << c.what << ": errno changed in the handler";
    EXPECT_TRUE(readable(w)) << c.what;
    w.drain();
    EXPECT_FALSE(readable(w)) << c.what;
  }
}

}  // namespace
}  // namespace vpc
