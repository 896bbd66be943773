/*
 * Keeps the claimed ranges in attachment order and flattens them into a per-port table after each
 * change.
 */
#include "machine/io_bus.h"

#include <algorithm>

namespace vpc {

void IoBus::attach(uint16_t first, uint16_t count, IoDevice& device) {
  ranges_.push_back(Range{first, count, &device});
  rebuild();
}

void IoBus::detach(IoDevice& device) {
  std::erase_if(ranges_, [&](const Range& r) { return r.device == &device; });
  rebuild();
}

void IoBus::rebuild() {
  // Starting from empty slots lets a detached device uncover what lay beneath it.
  decode_.fill(Slot{});
  for (const Range& r : ranges_)  // later attachments win
    for (uint32_t p = r.first; p < uint32_t(r.first) + r.count && p < decode_.size(); ++p)
      decode_[p] = Slot{r.device, r.first};
  if (on_change_) on_change_();
}

}  // namespace vpc
