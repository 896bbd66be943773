// A device for tests on the I/O bus: it records every access and answers reads from a
// per-offset script (the last scripted value repeats), or with a fixed value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/io_bus.h"

namespace vpc {

class ScriptedDevice final : public IoDevice {
 public:
  explicit ScriptedDevice(uint8_t default_value = 0xFF) : default_(default_value) {}
  void script(uint16_t offset, std::vector<uint8_t> values);
  uint8_t read(uint16_t offset) override;
  void write(uint16_t offset, uint8_t value) override;
  const std::vector<BusCycle>& cycles() const { return cycles_; }  // port = offset here

 private:
  struct Script {
    uint16_t offset;
    std::vector<uint8_t> values;
    size_t next = 0;
  };
  uint8_t default_;
  std::vector<Script> scripts_;
  std::vector<BusCycle> cycles_;
};

}  // namespace vpc
