// filtersim: the noise-filter device, simulated. Sends the spectrum stream of either
// program's device, with the same generator and faults as the virtual PC's `sim` line, to
// a serial port, a pty, a TCP peer or standard output, paced at the line rate.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lines/device_sim.h"
#include "base/fd.h"
#include "base/net_address.h"
#include "pc/uart_regs.h"
#include "pc/variants.h"
#include "lines/pty_line.h"
#include "lines/serial_port.h"

#include "pc_version.h"

namespace {

using namespace vpc;

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

const char* kUsage =
    "usage: filtersim [options] [DEVICE]\n"
    "\n"
    "Sends the noise filter's spectrum batches (channel bytes 1..255, then a 0) at the\n"
    "line rate, 8N1 (10 bits a byte), until the batches are done or it is interrupted.\n"
    "\n"
    "where to:\n"
    "  DEVICE                 a serial port, set to the rate, 8N1 (e.g. /dev/ttyUSB0)\n"
    "  -p, --pty[=LINK]       make a pseudo-terminal, print its name on standard output,\n"
    "                         and link it at LINK (removed again on exit)\n"
    "  -c, --connect HOST:PORT  connect to a TCP peer (retrying until it listens), e.g. a\n"
    "                         virtual PC with PC_COM1=listen:PORT, or DOSBox's nullmodem\n"
    "  -l, --listen [HOST:]PORT wait for TCP peers, one at a time (loopback unless HOST),\n"
    "                         e.g. for PC_COM1=tcp:127.0.0.1:PORT\n"
    "  -o, --stdout           standard output, also when it is a terminal (without this,\n"
    "                         standard output is used only when it is not a terminal)\n"
    "  (none of these)        standard output, redirected to a file or a pipe\n"
    "\n"
    "what:\n";

// After the variants' lines (one each, from pc/variants.h).
const char* kUsageAfterVariants =
    "  -n, --channels N       channels per batch (default: the variant's)\n"
    "  -b, --baud RATE        line rate in bit/s (default: the variant's)\n"
    "  -N, --batches N        stop after N batches (default: endless)\n"
    "  -s, --seed N           the generator's seed (default 1): one seed, one stream\n"
    "  -f, --faults LIST      faults to inject (default none), see below\n"
    "  -q, --quiet            no notes on standard error\n"
    "  -h, --help             this text\n"
    "      --version          the version\n"
    "\n";

const char* kFaultNotes =
    "\n"
    "A stream cannot carry line errors: frame and parity faults go out as their garbled\n"
    "byte, a break as a 0 byte, except on a serial port, where a break is a real break.\n"
    "\n"
    "examples:\n"
    "  filtersim /dev/ttyUSB0                       the orvane device on a serial port\n"
    "  filtersim -v dunvel --pty=/tmp/dunvel-dev    PC_COM1=tty:/tmp/dunvel-dev dunvel com1\n"
    "  filtersim -l 5000 -f lost:0.001+burst:0.01   PC_COM1=tcp:127.0.0.1:5000 orvane com1\n"
    "  filtersim -N 100 -s 7 > batches.bin          PC_COM1=file:batches.bin orvane com1\n";

bool quiet = false;
void note(const std::string& text) {
  if (!quiet) std::fprintf(stderr, "filtersim: %s\n", text.c_str());
}
[[noreturn]] void fail(const std::string& text, int status = 2) {
  std::fprintf(stderr, "filtersim: %s\n", text.c_str());
  std::exit(status);
}

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleep_until(int64_t t) {
  timespec ts{time_t(t / 1'000'000'000), long(t % 1'000'000'000)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);  // a signal ends it early
}

// --connect HOST:PORT and --listen [HOST:]PORT: false when it is neither.
bool host_and_port(const std::string& text, bool host_required, std::string& host, std::string& port) {
  HostPort written = split_host_port(text);
  uint16_t number = 0;
  if ((host_required && !written.host) || !parse_port_number(written.port, number)) return false;
  host = written.host.value_or("");
  port = written.port;
  return true;
}

addrinfo* resolve(const std::string& host, const std::string& port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? "127.0.0.1" : unbracketed(host).c_str(), port.c_str(), &hints, &res);
  if (rc != 0) fail("host '" + host + "' is not known (" + gai_strerror(rc) + ")");
  return res;
}

// Where the bytes go.
class Sink {
 public:
  virtual ~Sink() = default;
  // Blocks until there is somewhere to send (a peer); false when interrupted.
  virtual bool ready() { return true; }
  // Writes all of it; false when the other end went away (the sink may recover at ready()).
  virtual bool write(const uint8_t* p, size_t n) = 0;
  // The last batch went out: wait (a while) until the other end has it.
  virtual void finish() {}
  virtual void send_break(uint32_t rate) {
    (void)rate;
    uint8_t zero = 0;
    write(&zero, 1);
  }
};

bool write_fd(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // A signal that cut a write short returns what was written, not EINTR: look again here.
    if (g_stop) return false;
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

class StdoutSink final : public Sink {
 public:
  bool write(const uint8_t* p, size_t n) override {
    if (!write_fd(1, p, n)) {
      g_stop = 1;  // standard output is closed: nothing more to do
      return false;
    }
    return true;
  }
};

// A serial port that goes away (a USB adapter unplugged) is waited for: the same path is
// opened again every half second, set to the rate again, and the stream goes on.
class SerialSink final : public Sink {
 public:
  SerialSink(const std::string& path, uint32_t rate) : path_(path), rate_(rate) {
    if (UART_BASE_BAUD % rate != 0)
      fail("the rate " + std::to_string(rate) + " bit/s is not " + std::to_string(UART_BASE_BAUD) +
           " divided by a whole number");
    std::string why;
    if (!open(why)) fail(why);
  }
  bool ready() override {
    bool told = false;
    while (!port_ && !g_stop) {
      std::string why;
      if (open(why)) {
        note(path_ + " is back");
        break;
      }
      if (!told) note(path_ + " cannot be opened (" + why + "); trying again until it can");
      told = true;
      timespec ts{0, 500'000'000};
      nanosleep(&ts, nullptr);
    }
    return !g_stop;
  }
  bool write(const uint8_t* p, size_t n) override {
    if (write_fd(port_->fd(), p, n)) return true;
    if (g_stop) return false;
    note(path_ + " is gone (unplugged?); waiting for it to come back");
    port_->abandon();
    port_.reset();
    return false;
  }
  void finish() override {
    if (port_) tcdrain(port_->fd());
  }
  void send_break(uint32_t rate) override {
    if (!port_) return;
    tcdrain(port_->fd());
    port_->set_break(true);
    // Two character times of space: longer than a frame, as a break must be.
    int64_t ns = int64_t(2) * 10 * 1'000'000'000 / rate;
    timespec ts{0, long(ns)};
    nanosleep(&ts, nullptr);
    port_->set_break(false);
  }

 private:
  bool open(std::string& why) {
    SerialPort::OpenError error;
    auto port = SerialPort::open(path_, error, true, true);
    if (!port) {
      why = error.message;
      return false;
    }
    LineParams p;
    p.divisor = uint16_t(UART_BASE_BAUD / rate_);
    p.data_bits = 8;
    if (!port->set_format(p, why)) {
      why = path_ + ": " + why;
      return false;
    }
    int flags = fcntl(port->fd(), F_GETFL);
    fcntl(port->fd(), F_SETFL, flags & ~O_NONBLOCK);  // the port's own pace holds us back
    port_ = std::move(port);
    return true;
  }
  std::string path_;
  uint32_t rate_;
  std::unique_ptr<SerialPort> port_;
};

class PtySink final : public Sink {
 public:
  explicit PtySink(const std::string& link) : link_(link) {
    std::string error;
    if (!open_raw_pty(master_, slave_name_, error)) fail(error);
    // Held open here, so that the pty stays up while readers come and go.
    slave_.reset(::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!link_.empty() && !make_link(link_, slave_name_, error)) fail(error);
    std::printf("%s\n", slave_name_.c_str());
    std::fflush(stdout);
    if (!link_.empty()) note("the device is at " + slave_name_ + ", linked at " + link_);
  }
  ~PtySink() override {
    if (!link_.empty()) remove_link(link_, slave_name_);
  }
  void finish() override {
    // Closing the master hangs the other end up: first let its reader take what is queued.
    // Bytes written to the master reach the other end's queue a little later (the kernel
    // moves them over in the background), so the queue must stay empty for a while.
    for (int i = 0, empty = 0; i < 500 && !g_stop && empty < 10; ++i) {
      int queued = 0;
      if (ioctl(slave_.get(), FIONREAD, &queued) != 0) return;
      empty = queued == 0 ? empty + 1 : 0;
      timespec ts{0, 10'000'000};
      nanosleep(&ts, nullptr);
    }
  }
  bool write(const uint8_t* p, size_t n) override {
    // Nobody reading: what a device sends then is lost, as on a wire.
    ssize_t w = ::write(master_.get(), p, n);
    return w >= 0 || errno == EAGAIN;
  }

 private:
  std::string link_, slave_name_;
  FileDescriptor master_, slave_;
};

class TcpSink final : public Sink {
 public:
  TcpSink(bool listen_mode, const std::string& host, const std::string& port)
      : listen_(listen_mode), host_(host), port_(port) {
    if (!listen_) return;
    addrinfo* res = resolve(host, port, true);
    listener_.reset(socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener_.get(), res->ai_addr, res->ai_addrlen) != 0 || ::listen(listener_.get(), 1) != 0)
      fail("cannot listen on " + (host.empty() ? std::string("127.0.0.1") : host) + ":" + port + ": " +
           std::strerror(errno));
    freeaddrinfo(res);
    note("waiting for a peer on " + (host.empty() ? std::string("127.0.0.1") : host) + ":" + port);
  }
  bool ready() override {
    while (!peer_ && !g_stop) {
      if (listen_) {
        int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;  // EINTR: look at g_stop
        peer_.reset(fd);
        note("a peer connected");
      } else {
        addrinfo* res = resolve(host_, port_, false);
        FileDescriptor fd(socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        bool ok = connect(fd.get(), res->ai_addr, res->ai_addrlen) == 0;
        freeaddrinfo(res);
        if (ok) {
          peer_ = std::move(fd);
          note("connected to " + host_ + ":" + port_);
        } else {
          if (!said_waiting_) note("no peer at " + host_ + ":" + port_ + " yet; trying again until there is");
          said_waiting_ = true;
          timespec ts{0, 500'000'000};
          nanosleep(&ts, nullptr);
        }
      }
    }
    if (peer_) {
      int one = 1;
      setsockopt(peer_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return !g_stop;
  }
  bool write(const uint8_t* p, size_t n) override {
    while (n > 0 && peer_) {
      ssize_t w = ::send(peer_.get(), p, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) {
        if (g_stop) return false;
        continue;
      }
      if (w <= 0) {
        note("the peer left");
        peer_.reset();
        said_waiting_ = false;
        return false;
      }
      p += w;
      n -= size_t(w);
    }
    return bool(peer_);
  }

 private:
  bool listen_;
  std::string host_, port_;
  FileDescriptor listener_, peer_;
  bool said_waiting_ = false;
};

uint64_t number(const char* opt, const char* value, uint64_t max) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = value ? std::strtoull(value, &end, 10) : 0;
  if (!value || !*value || *end || errno || v > max || value[0] == '-')
    fail(std::string(opt) + " needs a whole number" + (max < UINT64_MAX ? " up to " + std::to_string(max) : ""));
  return v;
}

// What the command line asks for.
struct Options {
  std::string device, pty_link, connect_to, listen_on, faults;
  std::string variant = pc_default_variant.name;
  bool use_pty = false, use_stdout = false;
  std::optional<uint64_t> channels, rate, batches;
  uint64_t seed = 1;
};

void print_help() {
  std::printf("%s", kUsage);
  for (const pc_variant& v : pc_variants) {
    const char* option = &v == pc_variants ? "  -v, --variant NAME     " : "                         ";
    std::printf("%s%s: %d channels at %d bit/s%s\n", option, v.name, int(v.batch_len), int(v.line_speed),
                &v == &pc_default_variant ? " (the default)" : "");
  }
  std::printf("%s%s\n%s", kUsageAfterVariants, sim_faults_help(), kFaultNotes);
}

// The options in order; --help and --version answer and end here, a bad option fails.
Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      size_t eq = a.find('=');
      if (a.rfind("--", 0) == 0 && eq != std::string::npos) return argv[i] + eq + 1;
      if (i + 1 >= argc) fail(std::string(name) + " needs a value (see --help)");
      return argv[++i];
    };
    auto is = [&](const char* s, const char* l) { return a == s || a == l || a.rfind(std::string(l) + "=", 0) == 0; };
    if (a == "-h" || a == "--help") {
      print_help();
      std::exit(0);
    } else if (a == "--version") {
      std::printf("filtersim %s\n", PC_VERSION);
      std::exit(0);
    } else if (a == "-o" || a == "--stdout") {
      o.use_stdout = true;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (a == "-p" || a == "--pty") {
      o.use_pty = true;
    } else if (a.rfind("--pty=", 0) == 0) {
      o.use_pty = true;
      o.pty_link = a.substr(6);
    } else if (is("-c", "--connect")) {
      o.connect_to = value("--connect");
    } else if (is("-l", "--listen")) {
      o.listen_on = value("--listen");
    } else if (is("-v", "--variant")) {
      o.variant = value("--variant");
    } else if (is("-n", "--channels")) {
      o.channels = number("--channels", value("--channels"), 4096);
    } else if (is("-b", "--baud")) {
      o.rate = number("-b", value("-b"), UART_BASE_BAUD);
    } else if (is("-N", "--batches")) {
      o.batches = number("--batches", value("--batches"), UINT64_MAX);
    } else if (is("-s", "--seed")) {
      o.seed = number("--seed", value("--seed"), UINT64_MAX);
    } else if (is("-f", "--faults")) {
      o.faults = value("--faults");
    } else if (a.size() > 1 && a[0] == '-') {
      fail("unknown option '" + a + "' (see --help)");
    } else if (o.device.empty()) {
      o.device = a;
    } else {
      fail("one device at most (see --help)");
    }
  }
  return o;
}

// The device the options name; fails for a name that is no program's.
const pc_variant& variant_of(const Options& o) {
  std::string names;
  for (const pc_variant& v : pc_variants) {
    if (o.variant == v.name) return v;
    names += std::string(names.empty() ? "" : &v == pc_variants + pc_variant_count - 1 ? " or " : ", ") + v.name;
  }
  fail("--variant is " + names);
}

// The options that cannot go together, or cannot be what they say.
void check_choices(const Options& o) {
  int destinations =
      int(!o.device.empty()) + int(o.use_pty) + int(!o.connect_to.empty()) + int(!o.listen_on.empty()) + int(o.use_stdout);
  if (destinations > 1) fail("choose one of DEVICE, --pty, --connect, --listen and --stdout");
  if (!o.use_stdout && o.device.empty() && !o.use_pty && o.connect_to.empty() && o.listen_on.empty() && isatty(1))
    fail("standard output is a terminal, where binary batches do harm: give a DEVICE, --pty, --connect or "
         "--listen, redirect standard output, or ask for it with --stdout (see --help)");
  if (o.channels && *o.channels == 0) fail("--channels needs a number from 1 to 4096");
  if (o.rate && *o.rate == 0) fail("-b needs a rate from 1 bit/s");
}

SimConfig sim_config(const Options& o, const pc_variant& variant) {
  SimConfig config;
  config.channels = int(o.channels.value_or(uint64_t(variant.batch_len)));
  config.seed = o.seed;
  config.batches = o.batches;
  try {
    config.faults = parse_sim_faults(o.faults);
  } catch (const SimOptionError& e) {
    fail("--faults: " + e.message);
  }
  return config;
}

// A signal ends the stream: a blocked write or sleep at once (no SA_RESTART).
void end_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<Sink> make_sink(const Options& o, uint32_t bps) {
  std::string host, port;
  if (!o.device.empty()) return std::make_unique<SerialSink>(o.device, bps);
  if (o.use_pty) return std::make_unique<PtySink>(o.pty_link);
  if (!o.connect_to.empty()) {
    if (!host_and_port(o.connect_to, true, host, port)) fail("--connect needs HOST:PORT, as in 127.0.0.1:5000");
    return std::make_unique<TcpSink>(false, host, port);
  }
  if (!o.listen_on.empty()) {
    if (!host_and_port(o.listen_on, false, host, port)) fail("--listen needs [HOST:]PORT, as in 5000");
    return std::make_unique<TcpSink>(true, host, port);
  }
  return std::make_unique<StdoutSink>();
}

// Sends what `sim` makes at `bps` until it is done or a signal ends it. The clock paces:
// character k may leave at start + k character times. A sink that held us back (a slow
// peer) does not make us rush afterwards: the schedule starts again.
void send(DeviceSim& sim, Sink& sink, uint32_t bps) {
  const int64_t char_ns = int64_t(10) * 1'000'000'000 / bps;
  constexpr int64_t kSlice = 2'000'000;  // send what fell due every 2 ms
  std::vector<uint8_t> chunk;
  LineChar c{};
  bool have = sim.next(c);
  while (have && !g_stop) {
    if (!sink.ready()) break;
    int64_t start = monotonic_ns();
    uint64_t sent = 0;
    bool broken = false;
    while (have && !g_stop && !broken) {
      int64_t now = monotonic_ns();
      if (now - start - int64_t(sent) * char_ns > 500'000'000) {
        start = now;
        sent = 0;
      }
      uint64_t due = uint64_t((now - start) / char_ns) + 1;
      chunk.clear();
      while (have && sent + chunk.size() < due) {
        if (c.errors & LSR_BI) {
          if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) broken = true;
          sent += chunk.size();
          chunk.clear();
          sink.send_break(bps);
          ++sent;
        } else {
          chunk.push_back(c.data);
        }
        have = sim.next(c);
        if (broken) break;
      }
      if (!broken && !chunk.empty() && !sink.write(chunk.data(), chunk.size())) broken = true;
      sent += chunk.size();
      if (have && !broken) sleep_until(std::max(start + int64_t(sent) * char_ns, now + kSlice));
    }
  }
  if (!have && !g_stop) sink.finish();
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  const pc_variant& variant = variant_of(options);
  check_choices(options);
  SimConfig config = sim_config(options, variant);
  uint32_t bps = uint32_t(options.rate.value_or(uint64_t(variant.line_speed)));
  end_on_signals();
  std::unique_ptr<Sink> sink = make_sink(options, bps);
  DeviceSim sim(config);
  send(sim, *sink, bps);
  return 0;
}
