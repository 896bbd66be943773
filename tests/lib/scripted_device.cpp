/*
 * Reads and writes append to one shared list, so a test sees their order across all offsets.
 */
#include "scripted_device.h"

#include <algorithm>
#include <utility>

namespace vpc {

void ScriptedDevice::script(uint16_t offset, std::vector<uint8_t> values) {
  // A second script for an offset replaces the first and starts from its first value.
  std::erase_if(scripts_, [&](const Script& s) { return s.offset == offset; });
  scripts_.push_back(Script{offset, std::move(values)});
}

uint8_t ScriptedDevice::read(uint16_t offset) {
  uint8_t v = default_;
  for (Script& s : scripts_) {
    if (s.offset != offset || s.values.empty()) continue;
    // Values {1, 2} read as 1, 2, 2.
    v = s.values[std::min(s.next, s.values.size() - 1)];
    if (s.next < s.values.size()) ++s.next;
  }
  cycles_.push_back(BusCycle{BusCycle::in, offset, v});
  return v;
}

void ScriptedDevice::write(uint16_t offset, uint8_t value) {
  cycles_.push_back(BusCycle{BusCycle::out, offset, value});
}

}  // namespace vpc
