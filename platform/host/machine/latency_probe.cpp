#include "machine/latency_probe.h"

#include <algorithm>
#include <cstdio>

namespace vpc {

void LatencyProbe::byte_received(uint8_t data, Nanos completed) {
  if (data == 0) terminators_.emplace_back(completed, clock_.host_now());
}

void LatencyProbe::column_drawn(uint64_t generation) {
  // Paired with the newest terminator delivered: exact while the program keeps up with the
  // line (one full batch held at a time); terminators of frames thrown away are passed over.
  if (terminators_.empty()) return;
  auto [done, delivered] = terminators_.back();
  terminators_.clear();
  batches_.push_back(Batch{done, delivered, clock_.host_now(), generation});
}

void LatencyProbe::frame_taken(uint64_t generation) {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  frames_.emplace_back(generation, clock_.host_now());
}

std::string LatencyProbe::samples() const {
  std::string out;
  std::lock_guard<std::mutex> lock(frames_mutex_);
  for (const Batch& b : batches_) {
    auto it = std::find_if(frames_.begin(), frames_.end(), [&](const auto& fr) { return fr.first >= b.generation; });
    Nanos presented = it == frames_.end() ? -1 : it->second;
    char line[96];
    int n = std::snprintf(line, sizeof line, "%lld %lld %lld %lld\n", (long long)b.line_done, (long long)b.delivered,
                          (long long)b.drawn, (long long)presented);
    out.append(line, size_t(n));
  }
  return out;
}

}  // namespace vpc
