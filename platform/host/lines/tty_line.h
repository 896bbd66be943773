// `tty:PATH`: a host serial port behind the UART. The UART's format is set on the port;
// errors the port's receiver saw (parity, framing, break) arrive marked in the byte stream
// and reach the UART as per-character flags; hardware overruns, counted by the driver,
// become LSR_OE on the next character. DTR and RTS follow the UART's MCR, and its MSR reads
// the port's CTS, DSR, RI and DCD; a port without modem lines (a pty) says so.
//
// Unplugged (hang-up, EIO): the line goes quiet, leaves one note, and tries to open the same
// path again, at growing intervals up to 2 s; once it opens, one more note and it goes on
// with the format and modem lines the UART has programmed.
#pragma once
#include <memory>

#include "lines/parmrk_decoder.h"
#include "base/backoff.h"
#include "lines/serial_port.h"
#include "lines/stream_line.h"

namespace vpc {

class TtyLine final : public StreamLine {
 public:
  // Throws nothing; `port` is open. `clock` times the reopening attempts.
  TtyLine(std::unique_ptr<SerialPort> port, NoteSink notes);

  std::string describe() const override { return "tty:" + path_; }
  LineState state() const override { return port_ ? LineState::connected : LineState::unplugged; }
  void configure(const LineParams& params) override;
  bool set_modem_control(bool dtr, bool rts) override;
  std::optional<uint8_t> modem_status() override;

  bool present() const { return port_ != nullptr; }

 protected:
  void on_data(const uint8_t* bytes, size_t n, Nanos now) override;
  void on_closed(Nanos now) override;
  void on_service(Nanos now) override;
  Nanos own_deadline() const override { return port_ ? kNever : retry_at_; }

 private:
  void adopt(std::unique_ptr<SerialPort> port);
  uint8_t classify(const ParmrkDecoder::Char& c);
  void read_counters();

  std::unique_ptr<SerialPort> port_;
  std::string path_;
  LineParams params_;
  bool params_set_ = false;
  bool dtr_ = false, rts_ = false;
  bool has_modem_ = true;
  bool has_counters_ = false;
  serial_icounter_struct counters_{};
  // Events the driver counted that the stream has not yet shown.
  int pending_brk_ = 0, pending_frame_ = 0, pending_parity_ = 0;
  bool pending_overrun_ = false;
  ParmrkDecoder decoder_;
  std::vector<uint32_t> rates_refused_;
  Nanos retry_at_ = kNever;
  Backoff backoff_;
};

}  // namespace vpc
