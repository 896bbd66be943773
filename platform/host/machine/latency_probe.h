// A measuring probe for benchmarks (PC_LATENCY): for every batch, when its terminator
// entered the UART's receive FIFO, when its column was complete in the framebuffer, and
// when a presenter first took a frame holding it.
//
// Two times are kept for the terminator: its completion on the line (model time, which
// includes the wait for the FIFO's trigger level that a real 16550A imposes as well), and
// the host time at which the virtual PC brought the UART up to it (what the emulation
// itself adds is measured from there).
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"

namespace vpc {

class LatencyProbe {
 public:
  explicit LatencyProbe(const Clock& clock) : clock_(clock) {}

  // Main thread.
  void byte_received(uint8_t data, Nanos completed);
  void column_drawn(uint64_t generation);
  // Presenter thread.
  void frame_taken(uint64_t generation);

  // One line per batch: "line_done delivered in_framebuffer presented" in ns, presented -1
  // when no presenter took it. Main thread, after the program ended.
  std::string samples() const;

 private:
  struct Batch {
    Nanos line_done, delivered, drawn;
    uint64_t generation;
  };
  const Clock& clock_;
  std::vector<std::pair<Nanos, Nanos>> terminators_;  // delivered since the last column
  std::vector<Batch> batches_;
  mutable std::mutex frames_mutex_;
  std::vector<std::pair<uint64_t, Nanos>> frames_;  // generation, time taken
};

}  // namespace vpc
