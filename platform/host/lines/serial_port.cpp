/*
 * Takes hold of a host tty, keeps a copy of the settings it finds, and turns a UART format into
 * termios calls. open() works in a fixed order: lock, open, save, and only then change, so that
 * the destructor has the old state to put back. Each saved item has its own flag or optional, and
 * an open() that fails halfway is undone by the same destructor, which restores just what was
 * read. Later changes of format, break and modem lines go straight to the descriptor.
 */
#include "lines/serial_port.h"

#include "pc/uart_regs.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vpc {

namespace {

struct Speed {
  uint32_t rate;
  speed_t code;
};
constexpr Speed kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                             {150, B150},       {200, B200},       {300, B300},       {600, B600},
                             {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                             {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                             {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};

}  // namespace

// Links are resolved first, since the kernel lists bare names such as ttyS0. A path that does not
// resolve, or leads outside /dev, counts as no console.
bool is_system_console(const std::string& path) {
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return false;
  std::string name = real;
  if (name.rfind("/dev/", 0) != 0) return false;
  name = name.substr(5);
  std::ifstream in("/sys/class/tty/console/active");
  // The list is split at white space and compared as whole words, so ttyS1 does not match ttyS10.
  for (std::string active; in >> active;)
    if (active == name) return true;
  return false;
}

std::unique_ptr<SerialPort> SerialPort::open(const std::string& path, OpenError& error, bool dtr, bool rts) {
  error = {};
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) {
    if (errno == ENOENT || errno == ENOTDIR)
      error = {Failure::not_found, path + ": no such device"};
    else if (errno == EACCES)
      error = {Failure::permission, path + ": permission denied"};
    else
      error = {Failure::other, path + ": " + std::strerror(errno)};
    return nullptr;
  }
  std::unique_ptr<SerialPort> port(new SerialPort());
  port->path_ = path;

  std::string holder;
  bool busy = false;
  // The lock goes by the resolved path, so two links to one device meet at the same lock. On
  // failure `holder` carries either who has it or the error text, depending on `busy`.
  port->lock_ = LockFile::acquire(real, holder, busy);
  if (!port->lock_) {
    if (busy)
      error = {Failure::busy, path + " is busy: held by " + holder};
    else
      error = {Failure::other, path + ": " + holder};
    return nullptr;
  }

  // O_NONBLOCK keeps open() from waiting for carrier, and O_NOCTTY keeps the port from becoming
  // the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied before the message strings are built, which may change it.
    int e = errno;
    if (e == ENOENT || e == ENXIO || e == ENODEV)
      error = {Failure::not_found, path + ": no such device"};
    else if (e == EACCES || e == EPERM)
      error = {Failure::permission, path + ": permission denied (serial ports belong to the dialout group: "
                                           "sudo usermod -aG dialout $USER, then log in again)"};
    else if (e == EBUSY)
      error = {Failure::busy, path + " is busy: another program has it open exclusively"};
    else
      error = {Failure::other, path + ": " + std::strerror(e)};
    return nullptr;
  }
  // From here the port object owns the descriptor, so every early return below closes it.
  port->fd_.reset(fd);

  if (tcgetattr(fd, &port->saved_) != 0) {
    error = {Failure::not_a_tty, path + " is not a serial port"};
    return nullptr;
  }
  port->saved_termios_ = true;
  if (ioctl(fd, TIOCEXCL) != 0 && errno == EBUSY) {
    error = {Failure::busy, path + " is busy: another program has it open"};
    return nullptr;
  }

  // Optional: where the driver does not answer, saved_serial_ stays empty and the destructor
  // leaves these settings alone. The copy is saved before the low-latency flag is added.
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) == 0) {
    port->is_uart_ = ss.type != PORT_UNKNOWN;
    port->saved_serial_ = ss;
    if (!(ss.flags & ASYNC_LOW_LATENCY)) {
      serial_struct low = ss;
      low.flags |= ASYNC_LOW_LATENCY;
      [[maybe_unused]] int ignored = ioctl(fd, TIOCSSERIAL, &low);  // where offered
    }
  }

  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) == 0) port->saved_modem_ = bits;

  // Divisor 12 is 115200 / 12 = 9600 bit/s.
  LineParams p;
  p.divisor = 12;
  p.data_bits = 8;
  std::string ignored;
  port->set_format(p, ignored);
  port->set_modem(dtr, rts);
  // Drops what was received before the format above was in force.
  tcflush(fd, TCIOFLUSH);
  return port;
}

SerialPort::~SerialPort() {
  if (!fd_) return;
  int fd = fd_.get();
  if (saved_serial_) ioctl(fd, TIOCSSERIAL, &*saved_serial_);
  if (saved_termios_) tcsetattr(fd, TCSANOW, &saved_);
  // TIOCMBIS only raises lines and TIOCMBIC only lowers them, so both are needed: with DTR alone
  // saved as on, `lines` is DTR and `off` is RTS.
  if (saved_modem_) {
    int lines = *saved_modem_ & (TIOCM_DTR | TIOCM_RTS);
    int off = ~lines & (TIOCM_DTR | TIOCM_RTS);
    ioctl(fd, TIOCMBIS, &lines);
    ioctl(fd, TIOCMBIC, &off);
  }
  // Exclusive mode belongs to the tty, not to this descriptor, and would outlast it if another
  // descriptor were still open.
  ioctl(fd, TIOCNXCL);
}

// With the descriptor reset, the destructor returns at once. The lock stays until the object is
// destroyed.
void SerialPort::abandon() {
  saved_termios_ = false;
  saved_modem_.reset();
  saved_serial_.reset();
  fd_.reset();
}

bool SerialPort::set_format(const LineParams& p, std::string& error) {
  int fd = fd_.get();
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    error = "cannot read the port's settings: " + std::string(std::strerror(errno));
    return false;
  }
  cfmakeraw(&t);
  // Errors marked in the stream (see ParmrkDecoder); nothing flushed or dropped on a break.
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  // INPCK turns parity checking on; PARMRK then puts FF 00 before a bad character and doubles a
  // genuine FF.
  t.c_iflag |= INPCK | PARMRK;
  // The fields are cleared first because the cases below only OR bits in; a size left over from
  // before would mix with the new one.
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL ignores carrier, so a drop of DCD is not taken as a hang-up.
  t.c_cflag |= CLOCAL | CREAD;
  switch (p.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  switch (p.parity) {
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'E': t.c_cflag |= PARENB; break;
    case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (p.stop_bits >= 2) t.c_cflag |= CSTOPB;
  t.c_cc[VMIN] = 1;  // with O_NONBLOCK: no data is EAGAIN, and 0 means hang-up
  t.c_cc[VTIME] = 0;

  // Divisor 0 is taken as 1, which avoids dividing by zero.
  uint32_t divisor = p.divisor ? p.divisor : 1;
  uint32_t rate = UART_BASE_BAUD / divisor;
  // Only an undivided remainder may use a Bnnn constant. Divisor 859 gives 134 with 94 left over,
  // so it goes to the custom path and not to B134.
  bool exact = UART_BASE_BAUD % divisor == 0;
  const Speed* standard = nullptr;
  for (const Speed& s : kSpeeds)
    if (exact && s.rate == rate) standard = &s;
  if (standard) {
    cfsetispeed(&t, standard->code);
    cfsetospeed(&t, standard->code);
  }
  // The custom rate comes second: set_custom_speed() reads the settings back and changes only the
  // speed, so the format set here survives.
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    error = "cannot set the port: " + std::string(std::strerror(errno));
    return false;
  }
  if (!standard && !set_custom_speed(fd, rate)) {
    error = "the port cannot do " + std::to_string(rate) + " bit/s (divisor " + std::to_string(p.divisor) +
            "); it stays at its previous rate";
    return false;
  }
  return true;
}

bool SerialPort::set_break(bool on) { return ioctl(fd_.get(), on ? TIOCSBRK : TIOCCBRK) == 0; }

bool SerialPort::set_modem(bool dtr, bool rts) {
  // The two masks complement each other, so each call settles both lines; an empty mask needs no
  // ioctl.
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = ~on & (TIOCM_DTR | TIOCM_RTS);
  bool ok = true;
  if (on && ioctl(fd_.get(), TIOCMBIS, &on) != 0) ok = false;
  if (off && ioctl(fd_.get(), TIOCMBIC, &off) != 0) ok = false;
  return ok;
}

std::optional<int> SerialPort::modem_bits() const {
  int bits = 0;
  if (ioctl(fd_.get(), TIOCMGET, &bits) != 0) return std::nullopt;
  return bits;
}

std::optional<serial_icounter_struct> SerialPort::counters() const {
  serial_icounter_struct c{};
  if (ioctl(fd_.get(), TIOCGICOUNT, &c) != 0) return std::nullopt;
  return c;
}

}  // namespace vpc
