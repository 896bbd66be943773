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
  decode_.fill(nullptr);
  for (const Range& r : ranges_)  // later attachments win
    for (uint32_t p = r.first; p < uint32_t(r.first) + r.count && p < decode_.size(); ++p) decode_[p] = &r;
}

uint8_t IoBus::read8(uint16_t port) {
  const Range* r = find(port);
  uint8_t v = r ? r->device->read(uint16_t((port & 0x3FF) - r->first)) : 0xFF;
  if (observer_) observer_(BusCycle{BusCycle::in, port, v});
  return v;
}

void IoBus::write8(uint16_t port, uint8_t value) {
  if (observer_) observer_(BusCycle{BusCycle::out, port, value});
  if (const Range* r = find(port)) r->device->write(uint16_t((port & 0x3FF) - r->first), value);
}

void IoBus::write16(uint16_t port, uint16_t value) {
  write8(port, uint8_t(value & 0xFF));
  write8(uint16_t(port + 1), uint8_t(value >> 8));
}

}  // namespace vpc
