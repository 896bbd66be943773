// Batches as the programs frame them out of what their port received, so that a tool
// reading a recording finds exactly the batches a program replaying it draws.
//
// The driver's interrupt routine keeps only clean characters: one with a break, a framing
// error, or the overrun flag is dropped before the ring. A parity error is no error to the
// programs: they run their port at 8N1, and a UART that frames no parity bit cannot see one,
// so a character the line flagged with PE alone is kept as it came. The framing then takes
// every run of at least `batch_len` non-zero bytes that ends in a 0 byte, and of it the last
// `batch_len` bytes (a longer run is trimmed from its head, a shorter one thrown away).
// A run still open at the end of the stream is no batch.
//
// Not modelled, because a recording cannot show it: bytes lost in the UART's FIFO or in the
// driver's ring while the program was too slow to take them (after the recording took
// them). Approximated: the overrun flag a host port reports (OE) makes the program drop the
// character at the head of the FIFO when it reads LSR, which depends on the program's
// timing; here the character that carries the flag is dropped. A recording holds the flag
// only where the host's own port overran, and the sim device never sets it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pc/uart_regs.h"

namespace vpc {

class BatchFramer {
 public:
  static constexpr int kMaxBatchLen = 255;
  // 1 <= batch_len <= kMaxBatchLen.
  explicit BatchFramer(int batch_len) : len_(batch_len) {}
  // One character as the UART received it; true when it ends a batch, which batch() then
  // holds (channel 0 first) until the next call.
  bool add(uint8_t data, uint8_t errors) {
    if (errors & ~LSR_PE) return false;
    if (data != 0) {
      ring_[head_] = data;
      head_ = head_ + 1 == size_t(len_) ? 0 : head_ + 1;
      ++run_;
      return false;
    }
    bool full = run_ >= uint64_t(len_);
    run_ = 0;
    if (!full) return false;
    // The last len_ bytes, oldest first: from head_ round the ring.
    const size_t n = size_t(len_), first = n - head_;
    std::memcpy(batch_, ring_ + head_, first);
    std::memcpy(batch_ + first, ring_, head_);
    return true;
  }
  const uint8_t* batch() const { return batch_; }
  int batch_len() const { return len_; }
  // Starts again as at the start of a stream.
  void reset() { run_ = 0; }

 private:
  int len_;
  size_t head_ = 0;
  uint64_t run_ = 0;
  uint8_t ring_[kMaxBatchLen]{};
  uint8_t batch_[kMaxBatchLen]{};
};

}  // namespace vpc
