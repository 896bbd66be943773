// `sim`: the built-in device, plugged straight into the UART. It always has its next
// character ready (at the time it was switched on, so "at once"): the UART takes them back
// to back at the programmed line rate.
#pragma once
#include "lines/device_sim.h"
#include "base/line.h"

namespace vpc {

// Asking and taking are a load and a step through the batch the device made, and the rest
// of the batch is shown to the UART as ready together (rx_ready_together), which it takes
// in runs; the device is called once a batch.
class SimLine final : public Line {
 public:
  explicit SimLine(const SimConfig& config) : sim_(config) { refill(); }
  SimLine(const SimLine&) = delete;  // it points into its own device
  SimLine& operator=(const SimLine&) = delete;

  std::string describe() const override { return "sim"; }
  LineState state() const override { return ended_ ? LineState::ended : LineState::sending; }
  Nanos rx_ready_at(Nanos now) override {
    if (!switched_on_) [[unlikely]]
      switch_on(now);
    return ready_;
  }
  LineChar rx_take() override {
    const LineChar* c = pos_++;
    if (pos_ == end_) [[unlikely]]
      return last_of_batch(*c);
    return *c;
  }
  Taken rx_take_then_ready(Nanos) override {
    const LineChar c = rx_take();  // switched on already: the UART asked before it took
    return {c, ready_};
  }
  // The rest of the batch, all ready since the device was switched on, but for its last
  // character: taking that one makes the next batch, or ends the line, as rx_take() does.
  std::span<const LineChar> rx_ready_together(Nanos) override { return {pos_, size_t(end_ - pos_ - 1)}; }
  void rx_skip(size_t n) override { pos_ += n; }
  bool ended() const override { return ended_; }
  bool self_contained() const override { return true; }
  bool modem_inputs_fixed() const override { return true; }  // no modem lines

 private:
  void switch_on(Nanos now) {
    switched_on_ = true;
    if (!ended_) ready_ = now;
  }
  // Out of line, so that taking any other character saves no registers.
  [[gnu::noinline]] LineChar last_of_batch(LineChar c) {
    refill();
    return c;
  }
  void refill() {
    std::span<const LineChar> batch = sim_.take();
    if (batch.empty()) {
      // Taking past the end (which the UART does not) gives the idle character.
      ended_ = true;
      ready_ = kNever;
      pos_ = &idle_;
      end_ = &idle_ + 1;
      return;
    }
    pos_ = batch.data();
    end_ = batch.data() + batch.size();
  }

  DeviceSim sim_;
  const LineChar* pos_ = nullptr;  // the next character, in the batch the device made
  const LineChar* end_ = nullptr;
  Nanos ready_ = kNever;  // what rx_ready_at gives once switched on
  bool switched_on_ = false;
  bool ended_ = false;
  LineChar idle_{};
};

}  // namespace vpc
