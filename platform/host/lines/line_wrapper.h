// A line that passes everything through to the line it wraps; a wrapper that watches one
// part (what is received, say) overrides that part only.
#pragma once
#include <memory>

#include "base/line.h"

namespace vpc {

class LineWrapper : public Line {
 public:
  explicit LineWrapper(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {}
  std::string describe() const override { return inner_->describe(); }
  LineState state() const override { return inner_->state(); }
  void configure(const LineParams& p) override { inner_->configure(p); }
  Nanos rx_ready_at(Nanos now) override { return inner_->rx_ready_at(now); }
  LineChar rx_take() override { return inner_->rx_take(); }
  void transmit(uint8_t b, Nanos when) override { inner_->transmit(b, when); }
  bool set_modem_control(bool dtr, bool rts) override { return inner_->set_modem_control(dtr, rts); }
  std::optional<uint8_t> modem_status() override { return inner_->modem_status(); }
  bool ended() const override { return inner_->ended(); }
  int wait_fd() const override { return inner_->wait_fd(); }
  bool reads_host() const override { return inner_->reads_host(); }
  void service(Nanos now) override { inner_->service(now); }
  Nanos service_deadline() const override { return inner_->service_deadline(); }
  Line& inner() { return *inner_; }

 private:
  std::unique_ptr<Line> inner_;
};

}  // namespace vpc
