/*
 * Moves bytes between a host descriptor and two queues: rx_, which the UART empties a character at
 * a time, and tx_, which holds what the host has not yet taken. service() sends first, then reads,
 * then lets the derived line do its own work. What is read passes through on_data(), which a
 * derived line can override to decode it before push(). wait_fd() and service_deadline() tell the
 * caller what to wait for between services.
 */
#include "lines/stream_line.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vpc {

Nanos StreamLine::rx_ready_at(Nanos) { return rx_.empty() ? kNever : rx_.front().at; }

// The queue must not be empty; rx_ready_at() gives kNever when it is.
LineChar StreamLine::rx_take() {
  LineChar c = rx_.front().c;
  rx_.pop_front();
  // With 4096 places, a paused stream is due again once 2048 characters are left, not after each
  // character taken.
  if (paused_ && rx_.size() <= kRxCapacity / 2) resume_ = true;
  return c;
}

int StreamLine::wait_fd() const {
  if (!data_) return idle_fd();
  return paused_ || read_again_at_ != kNever || !rx_.empty() ? -1 : data_.get();
}

Nanos StreamLine::service_deadline() const {
  if (resume_) return 0;  // due at the next interrupt point
  Nanos own = own_deadline();
  if (!data_) return own;
  // tx_retry_at_ keeps its old value after the buffer has drained, so it counts only while
  // something is queued.
  return std::min({tx_.empty() ? kNever : tx_retry_at_, read_again_at_, own});
}

void StreamLine::service(Nanos now) {
  resume_ = false;
  if (data_) {
    flush_tx(now);
    read_stream(now);
  }
  on_service(now);
}

void StreamLine::read_stream(Nanos now) {
  if (read_again_at_ != kNever && now < read_again_at_) return;  // the budget's pause
  read_again_at_ = kNever;
  reading_ = true;
  read_budgeted(now);
  reading_ = false;
  flush_tx(now);
}

void StreamLine::read_budgeted(Nanos now) {
  uint8_t buf[4096];
  size_t left = kReadBudget;
  while (data_) {
    size_t room = kRxCapacity > rx_.size() ? kRxCapacity - rx_.size() : 0;
    if (room == 0) {
      paused_ = true;
      return;
    }
    paused_ = false;
    // Plain data fills the queue after 4096 bytes and never gets here. Bytes that yield no
    // characters use up the 16384 in four full reads, then wait out kReadPause.
    if (left == 0) {
      read_again_at_ = now + kReadPause;
      return;
    }
    ssize_t r = ::read(data_.get(), buf, std::min({room, left, sizeof buf}));
    if (r > 0) {
      left -= size_t(r);
      on_data(buf, size_t(r), now);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // 0: the peer or the port hung up; an error (EIO, ECONNRESET): it is gone just as well.
    data_.reset();
    paused_ = false;
    // Characters already in rx_ stay there for the UART to take.
    on_closed(now);
    return;
  }
}

void StreamLine::on_data(const uint8_t* bytes, size_t n, Nanos now) {
  for (size_t i = 0; i < n; ++i) push(LineChar{bytes[i], 0}, now);
}

void StreamLine::transmit(uint8_t byte, Nanos when) { queue_tx(&byte, 1, when); }

void StreamLine::queue_tx(const uint8_t* bytes, size_t n, Nanos when) {
  if (!data_) return;  // nobody is there to receive it
  // A block goes in whole or not at all, so a protocol command is never cut in half here.
  if (tx_.size() + n > kTxCapacity) {
    if (!tx_dropped_) note("the other end takes nothing in; what the program sends is dropped");
    tx_dropped_ = true;
    return;
  }
  tx_.insert(tx_.end(), bytes, bytes + n);
  if (!reading_) flush_tx(when);
}

void StreamLine::flush_tx(Nanos now) {
  while (!tx_.empty() && data_) {
    ssize_t w = ::send(data_.get(), tx_.data(), tx_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // send() works on sockets only; a pty or serial port answers ENOTSOCK and gets a plain
    // write().
    if (w < 0 && errno == ENOTSOCK) w = ::write(data_.get(), tx_.data(), tx_.size());
    if (w > 0) {
      tx_.erase(tx_.begin(), tx_.begin() + w);
      tx_dropped_ = false;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      tx_retry_at_ = now + 10 * kMilli;
      return;
    }
    tx_.clear();  // the stream is broken; the read side will find out and close it
    return;
  }
}

}  // namespace vpc
