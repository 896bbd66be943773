// A wake-up for a thread that waits in poll(): any thread, or a signal handler, makes the
// descriptor readable, and it stays readable until the waiting thread drains it. Wake-ups
// before a drain count as one: a waiting thread learns that something happened, never how
// often; it looks at its own state for what.
#pragma once
#include "base/fd.h"

namespace vpc {

class Waker {
 public:
  // Throws std::system_error when the host gives no eventfd.
  Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // For poll() with POLLIN: readable from a wake() on until the next drain().
  int fd() const { return fd_.get(); }

  // Any thread, also a signal handler: async-signal-safe, never blocks, leaves errno as it
  // was.
  void wake() const noexcept;

  // The waiting thread: takes back every wake() so far, and does not block when there was
  // none. Drain before looking at what the wake-ups were for: a wake() after the drain makes
  // the descriptor readable again.
  void drain() noexcept;

 private:
  FileDescriptor fd_;
};

}  // namespace vpc
