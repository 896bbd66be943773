// `sim`: the built-in device, plugged straight into the UART. It always has its next
// character ready (at the time it was switched on, so "at once"): the UART takes them back
// to back at the programmed line rate.
#pragma once
#include "lines/device_sim.h"
#include "base/line.h"

namespace vpc {

class SimLine final : public Line {
 public:
  explicit SimLine(const SimConfig& config) : sim_(config) { has_ = sim_.next(next_); }

  std::string describe() const override { return "sim"; }
  LineState state() const override { return has_ ? LineState::sending : LineState::ended; }
  Nanos rx_ready_at(Nanos now) override {
    if (!has_) return kNever;
    if (on_ == kNever) on_ = now;
    return on_;
  }
  LineChar rx_take() override {
    LineChar c = next_;
    has_ = sim_.next(next_);
    return c;
  }
  bool ended() const override { return !has_; }

 private:
  DeviceSim sim_;
  LineChar next_;
  bool has_ = false;
  Nanos on_ = kNever;
};

}  // namespace vpc
