// A host serial port, held for a line or a tool: opened non-blocking and exclusive (a UUCP
// lock file, lines/lock_file.h, and TIOCEXCL), set raw with errors marked in the byte
// stream (read with lines/parmrk_decoder.h), and put back as it was (termios, DTR/RTS, the
// low-latency flag) when it is closed.
#pragma once
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/fd.h"
#include "base/line.h"
#include "lines/lock_file.h"

namespace vpc {

class SerialPort {
 public:
  enum class Failure { none, not_found, permission, busy, not_a_tty, other };
  struct OpenError {
    Failure failure = Failure::none;
    std::string message;  // for the user: what and why, with a hint where one helps
  };

  // Opens, locks and sets raw 8N1 at 9600 with DTR and RTS as given. nullptr on failure.
  static std::unique_ptr<SerialPort> open(const std::string& path, OpenError& error, bool dtr = false,
                                          bool rts = false);
  ~SerialPort();  // puts everything back, then closes
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // TIOCGSERIAL answered and named a UART type: a real 8250-family port (not a pty, not a
  // phantom /dev/ttyS node with no chip behind it).
  bool is_uart() const { return is_uart_; }

  // The format: speed from the divisor (115200 / divisor bit/s), data bits, parity, stop
  // bits. False when the port cannot do the rate; `error` says so, the rest is set.
  bool set_format(const LineParams& p, std::string& error);
  bool set_break(bool on);
  // False: the port has no modem control lines.
  bool set_modem(bool dtr, bool rts);
  // TIOCM_* bits, or nullopt: the port has no modem lines.
  std::optional<int> modem_bits() const;
  std::optional<serial_icounter_struct> counters() const;

  // The port is gone (unplugged): close it without trying to put anything back.
  void abandon();

 private:
  SerialPort() = default;
  FileDescriptor fd_;
  std::string path_;
  std::optional<LockFile> lock_;
  termios saved_{};
  bool saved_termios_ = false;
  std::optional<int> saved_modem_;
  std::optional<serial_struct> saved_serial_;
  bool is_uart_ = false;
};

// Sets a rate no Bnnn constant names (termios2 with BOTHER); false where the driver refuses.
bool set_custom_speed(int fd, uint32_t rate);
// Reads back the rate a port is set to through termios2 (0 where unknown).
uint32_t read_custom_speed(int fd);

// The kernel writes its console to this port (/sys/class/tty/console/active names it).
bool is_system_console(const std::string& path);

// MSR bits 4..7 from TIOCM_* bits.
inline uint8_t msr_from_modem_bits(int bits) {
  return uint8_t((bits & TIOCM_CTS ? 0x10 : 0) | (bits & TIOCM_DSR ? 0x20 : 0) | (bits & TIOCM_RNG ? 0x40 : 0) |
                 (bits & TIOCM_CAR ? 0x80 : 0));
}

}  // namespace vpc
