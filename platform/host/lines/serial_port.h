// A host serial port, held for a line or a tool: opened non-blocking and exclusive (a UUCP
// lock file and TIOCEXCL), set raw with errors marked in the byte stream, and put back as
// it was (termios, DTR/RTS, the low-latency flag) when it is closed.
//
// Also the decoder of that marked stream: with INPCK and PARMRK, n_tty delivers
//   b (b != FF)  a plain byte       FF FF   a plain FF
//   FF 00 b      b with a parity or framing error
//   FF 00 00     a break (or a framing error on a 0 byte)
// and a sequence may be split across reads.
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

namespace vpc {

class ParmrkDecoder {
 public:
  struct Char {
    uint8_t data;
    bool marked;  // it came as FF 00 b: the driver saw an error on it
    bool operator==(const Char&) const = default;
  };
  // Feeds what read() returned; emit(Char) for each complete character.
  template <class Emit>
  void feed(const uint8_t* bytes, size_t n, Emit&& emit) {
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = bytes[i];
      switch (state_) {
        case plain:
          if (b == 0xFF) state_ = after_ff;
          else emit(Char{b, false});
          break;
        case after_ff:
          if (b == 0xFF) {
            emit(Char{0xFF, false});
            state_ = plain;
          } else if (b == 0x00) {
            state_ = after_ff00;
          } else {  // not a sequence n_tty makes; take both bytes as they are
            emit(Char{0xFF, false});
            emit(Char{b, false});
            state_ = plain;
          }
          break;
        case after_ff00:
          emit(Char{b, true});
          state_ = plain;
          break;
      }
    }
  }
  bool mid_sequence() const { return state_ != plain; }

 private:
  enum State : uint8_t { plain, after_ff, after_ff00 } state_ = plain;
};

// /var/lock/LCK..NAME in the usual (HDB) format: the holder's pid as ten characters and a
// newline, written whole beside it and linked into place. A stale lock (its process gone)
// is taken over in one step (rename), by one program at a time (a takeover mark made with
// link), so two programs never both hold a port. The lock is removed at the end only
// while it is still this program's own. Where the lock directory cannot be written the
// port is used without a lock.
class LockFile {
 public:
  // Takes the lock for `device` (a path under /dev, symlinks resolved by the caller).
  // Returns nullopt when it cannot: `busy` and `why` names the live holder; or not `busy`,
  // and `why` says what is wrong with the lock file (a directory, unreadable, garbage).
  static std::optional<LockFile> acquire(const std::string& device, std::string& why, bool& busy,
                                         const std::string& dir = "/var/lock");
  LockFile(LockFile&& o) noexcept : path_(std::move(o.path_)), dev_(o.dev_), ino_(o.ino_) { o.path_.clear(); }
  LockFile& operator=(LockFile&& o) noexcept {
    std::swap(path_, o.path_);
    std::swap(dev_, o.dev_);
    std::swap(ino_, o.ino_);
    return *this;
  }
  ~LockFile();
  const std::string& path() const { return path_; }  // empty: held without a lock file

  static std::string name_for(const std::string& device);  // "LCK..ttyUSB0", "LCK..pts_3"

 private:
  explicit LockFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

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
