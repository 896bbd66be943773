// A line for tests: characters are queued with the time their start bit may begin and
// their error flags; what the UART transmits is collected.
#pragma once
#include <deque>
#include <vector>

#include "base/line.h"

namespace vpc {

class TestLine final : public Line {
 public:
  std::string describe() const override { return "test"; }

  // Queue characters that may start at `at` or later (back to back at the line rate).
  void feed(uint8_t data, uint8_t errors = 0, Nanos at = 0) { rx_.push_back({at, LineChar{data, errors}}); }
  void feed_bytes(const std::vector<uint8_t>& bytes, Nanos at = 0) {
    for (uint8_t b : bytes) feed(b, 0, at);
  }
  size_t pending() const { return rx_.size(); }
  void set_ended(bool e) { ended_ = e; }

  void configure(const LineParams& p) override { params = p; }
  Nanos rx_ready_at(Nanos) override { return rx_.empty() ? kNever : rx_.front().at; }
  LineChar rx_take() override {
    LineChar c = rx_.front().c;
    rx_.pop_front();
    return c;
  }
  // Those queued for the same time or earlier than the first, unless `tells_together` is
  // off: the UART then asks for each, the way it does of a line that cannot tell.
  std::span<const LineChar> rx_ready_together(Nanos) override {
    together_.clear();
    if (!tells_together) return {};
    for (const Entry& e : rx_) {
      if (e.at > rx_.front().at || together_.size() == 32) break;
      together_.push_back(e.c);
    }
    return together_;
  }
  void rx_skip(size_t n) override { rx_.erase(rx_.begin(), rx_.begin() + std::ptrdiff_t(n)); }
  void transmit(uint8_t byte, Nanos when) override {
    sent.push_back(byte);
    sent_at.push_back(when);
  }
  bool set_modem_control(bool d, bool r) override {
    dtr = d;
    rts = r;
    return has_modem_lines;
  }
  std::optional<uint8_t> modem_status() override {
    if (!has_modem_lines) return std::nullopt;
    return msr_lines;
  }
  bool ended() const override { return ended_ && rx_.empty(); }
  bool self_contained() const override { return true; }  // nothing of the host's

  LineParams params;
  std::vector<uint8_t> sent;
  std::vector<Nanos> sent_at;
  bool has_modem_lines = true;
  bool tells_together = true;
  uint8_t msr_lines = 0;  // MSR bits 4..7 the line presents
  bool dtr = false, rts = false;

 private:
  struct Entry {
    Nanos at;
    LineChar c;
  };
  std::deque<Entry> rx_;
  std::vector<LineChar> together_;
  bool ended_ = false;
};

}  // namespace vpc
