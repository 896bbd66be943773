// The ISA I/O bus: byte ports 0x000..0x3FF decoded by the devices registered on them.
//
// An unclaimed port reads 0xFF and ignores writes, as on an ISA bus with nothing to drive
// the data lines. A 16-bit access is two byte cycles, low byte at the port, high byte at
// port + 1, as an 8-bit device sees an `out dx, ax`.
#pragma once
#include <cstdint>
#include <array>
#include <functional>
#include <vector>

namespace vpc {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // `offset` counts from the first port of the range the device was attached at.
  virtual uint8_t read(uint16_t offset) = 0;
  virtual void write(uint16_t offset, uint8_t value) = 0;
};

// One bus cycle, for tests that check the order of accesses.
struct BusCycle {
  enum Kind : uint8_t { in, out } kind;
  uint16_t port;
  uint8_t value;
  bool operator==(const BusCycle&) const = default;
};

class IoBus {
 public:
  // Claim `count` ports from `first`. Later attachments win where ranges overlap, so a test
  // can lay a scripted device over part of a real one.
  void attach(uint16_t first, uint16_t count, IoDevice& device);
  void detach(IoDevice& device);

  // What answers at `port`, or null; whether an observer is set.
  const IoDevice* device_at(uint16_t port) const { return find(port).device; }
  bool observed() const { return bool(observer_); }
  // Something answers at `port`.
  bool claimed(uint16_t port) const { return find(port).device != nullptr; }
  uint8_t read8(uint16_t port) {
    const Slot& s = find(port);
    uint8_t v = s.device ? s.device->read(uint16_t((port & 0x3FF) - s.first)) : 0xFF;
    if (observer_) [[unlikely]]
      observer_(BusCycle{BusCycle::in, port, v});
    return v;
  }
  void write8(uint16_t port, uint8_t value) {
    if (observer_) [[unlikely]]
      observer_(BusCycle{BusCycle::out, port, value});
    if (const Slot& s = find(port); s.device) s.device->write(uint16_t((port & 0x3FF) - s.first), value);
  }
  void write16(uint16_t port, uint16_t value) {
    write8(port, uint8_t(value & 0xFF));
    write8(uint16_t(port + 1), uint8_t(value >> 8));
  }

  // Every cycle is handed to the observer, if one is set (tests).
  void set_observer(std::function<void(const BusCycle&)> observer) {
    observer_ = std::move(observer);
    if (on_change_) on_change_();
  }
  // Told after every change of what answers where, or of the observer.
  void on_change(std::function<void()> hook) { on_change_ = std::move(hook); }

 private:
  struct Range {
    uint16_t first;
    uint16_t count;
    IoDevice* device;
  };
  // What answers at one port, read in one load with no indirection through the ranges.
  struct Slot {
    IoDevice* device = nullptr;
    uint16_t first = 0;
  };
  const Slot& find(uint16_t port) const { return decode_[port & 0x3FF]; }
  void rebuild();
  std::vector<Range> ranges_;
  std::array<Slot, 1024> decode_{};  // the PC decodes ten address lines for I/O
  std::function<void(const BusCycle&)> observer_;
  std::function<void()> on_change_;
};

}  // namespace vpc
