#include "base/waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace vpc {

Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

// The counter only grows: a write that would take it to its limit fails with EAGAIN, and the
// descriptor is readable then anyway.
void Waker::wake() const noexcept {
  const int saved = errno;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(fd_.get(), &one, sizeof one);
  errno = saved;
}

// One read takes the whole count back to zero.
void Waker::drain() noexcept {
  uint64_t count;
  [[maybe_unused]] ssize_t r = ::read(fd_.get(), &count, sizeof count);
}

}  // namespace vpc
