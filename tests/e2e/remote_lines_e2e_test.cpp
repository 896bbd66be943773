// Remote serial ports end to end, with the real programs and the real server: ser2net
// (its telnet(rfc2217) accepter) serving one end of a socat pty pair, the program on
// rfc2217:, the stream written at the pair's other end. The far port must be set to the
// program's speed and 8N1 while it runs, the picture must be the stream's, every byte
// must reach each of two PC_TAP clients, and what the driver sends must reach the pty,
// 0xFF included. A Unix socket served by socat carries a stream into the picture too.
//
// Servers of the test's own on the loopback: one that floods the line with telnet commands
// (the program must still end within a second of its key or SIGTERM, the server must get
// few answers, and the storm must be said as what it is), and a raw one whose stream holds
// FF Fx pairs (every byte must arrive as it was sent). Unix paths no server can listen on
// stop the start with one line.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "base/setting_error.h"
#include "driver_state.h"
#include "harness.h"
#include "line_factory.h"
#include "lines/rfc2217_line.h"
#include "machine/machine.h"
#include "uart.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kBatches = 60;  // dunvel: 60 x 33 bytes at 19200 bit/s, 1.03 s

std::string DeviceStream(uint32_t seed) { return DunvelStream(seed, kBatches); }

bool Eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A helper process, ended (by its PID) with the object.
class Process {
 public:
  Process(std::vector<std::string> args, const std::string& log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Process() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(10ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

bool Listening(int port) {  // without connecting: a connection would open the port
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  std::istringstream tcp(ReadFile("/proc/net/tcp"));
  for (std::string line; std::getline(tcp, line);)
    if (line.find(std::string("0100007F") + hex + " 00000000:0000 0A") != std::string::npos) return true;
  return false;
}

std::string Stty(const std::string& tty) {
  std::string out = "/tmp/stty-" + std::to_string(getpid());
  std::string cmd = "stty -F " + tty + " -a > " + out + " 2>&1";
  int rc = std::system(cmd.c_str());
  std::string s = ReadFile(out);
  std::remove(out.c_str());
  return rc == 0 ? s : "";
}

bool SaysFormat(const std::string& stty, int rate) {
  auto has = [&](const std::string& word) {
    std::istringstream in(stty);
    for (std::string w; in >> w;)
      if (w == word || w == word + ";") return true;
    return false;
  };
  return stty.find("speed " + std::to_string(rate) + " baud") != std::string::npos && has("cs8") && has("-parenb") &&
         has("-cstopb");
}

// ser2net on one end of a socat pty pair: `dev` is what ser2net serves, `far` the device's
// side. Port chosen at run time.
class RemotePort {
 public:
  explicit RemotePort(const Scratch& dir)
      : dev(dir.Path("dev")),
        far(dir.Path("far")),
        socat_({"socat", "pty,raw,echo=0,link=" + dev, "pty,raw,echo=0,link=" + far}, dir.Path("socat.log")) {
    EXPECT_TRUE(Eventually([&] { return access(dev.c_str(), F_OK) == 0 && access(far.c_str(), F_OK) == 0; }, 3s));
    for (int attempt = 0; attempt < 3 && !server_; ++attempt) {
      port = FreePort();
      dir.Write("ser2net.yaml", "%YAML 1.1\n---\nconnection: &com\n  accepter: telnet(rfc2217),tcp,127.0.0.1," +
                                    std::to_string(port) + "\n  connector: serialdev," + dev + ",9600n81,local\n");
      server_ = std::make_unique<Process>(
          std::vector<std::string>{"ser2net", "-n", "-d", "-c", dir.Path("ser2net.yaml"), "-P", dir.Path("ser2net.pid")},
          dir.Path("ser2net.log"));
      if (!Eventually([&] { return Listening(port); }, 3s)) server_.reset();
    }
    EXPECT_TRUE(server_) << ReadFile(dir.Path("ser2net.log"));
  }
  std::string dev, far;
  int port = 0;

 private:
  Process socat_;
  std::unique_ptr<Process> server_;
};

// Reads two tap clients side by side (a client not read falls behind and is dropped)
// until both end or `limit` passes.
void ReadBoth(int a, int b, std::string& got_a, std::string& got_b, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  std::string* into[2] = {&got_a, &got_b};
  char buf[4096];
  while ((p[0].fd >= 0 || p[1].fd >= 0) && std::chrono::steady_clock::now() < end) {
    if (poll(p, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      ssize_t r = ::read(p[i].fd, buf, sizeof buf);
      if (r <= 0)
        p[i].fd = -1;
      else
        into[i]->append(buf, size_t(r));
    }
  }
}

int ConnectWithin(const sockaddr* a, socklen_t len, std::chrono::milliseconds limit) {
  int s = -1;
  Eventually([&] {
    s = ::socket(a->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(s, a, len) == 0) return true;
    ::close(s);
    s = -1;
    return false;
  }, limit);
  return s;
}

// A client of a loopback TCP port (the tap's), once it listens.
int ConnectLoopbackWithin(int port, std::chrono::milliseconds limit) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  return ConnectWithin(reinterpret_cast<sockaddr*>(&a), sizeof a, limit);
}

std::map<std::string, std::string> DunvelEnv(const Scratch& dir, const std::string& com1) {
  return {{"PC_COM1", com1},         {"PC_COM2", "none"},      {"PC_COM3", "none"},
          {"PC_COM4", "none"},       {"PC_DISPLAY", "none"},   {"PC_KEYS", "wait:3000,q"},
          {"PC_SCREENSHOT", dir.Path("shot.png")}};
}

void ExpectPictureOf(const Scratch& dir, const std::string& stream, const Result& r) {
  ASSERT_EQ(r.status, 0) << r.err;
  Picture pic;
  ASSERT_TRUE(ReadPicture(dir.Path("shot.png"), pic));
  EXPECT_EQ(WrongPixels(pic, stream, kDunvel), 0) << r.err;
}

TEST(RemotePorts, Ser2netPortIsSetDrawnAndTapped) {
  Scratch dir;
  RemotePort remote(dir);
  ASSERT_NE(remote.port, 0);
  int tap_port = FreePort();
  std::string stream = DeviceStream(17);
  std::string stty_seen, tap_a, tap_b;
  std::thread device([&] {
    int ca = ConnectLoopbackWithin(tap_port, 3s);
    int cb = ConnectLoopbackWithin(tap_port, 3s);
    // The program has opened its port once the far one runs at its speed.
    Eventually([&] { return SaysFormat(stty_seen = Stty(remote.dev), 19200); }, 3s);
    std::this_thread::sleep_for(100ms);
    int fd = ::open(remote.far.c_str(), O_WRONLY | O_NOCTTY);
    if (fd >= 0) {
      vpc::write_all(fd, stream.data(), stream.size());
      ::close(fd);
    }
    ReadBoth(ca, cb, tap_a, tap_b, 8s);
    ::close(ca);
    ::close(cb);
  });
  auto env = DunvelEnv(dir, "rfc2217:127.0.0.1:" + std::to_string(remote.port));
  env["PC_TAP"] = "listen:" + std::to_string(tap_port);
  Result r = RunProgram("dunvel", {"com1"}, env, dir.dir());
  device.join();
  EXPECT_TRUE(SaysFormat(stty_seen, 19200)) << "the far port while the program ran:\n" << stty_seen << r.err;
  ExpectPictureOf(dir, stream, r);
  EXPECT_TRUE(tap_a == stream) << tap_a.size() << " of " << stream.size();
  EXPECT_TRUE(tap_b == stream) << tap_b.size() << " of " << stream.size();
}

// The driver inside a machine of its own, plugged into ser2net: what it queues reaches
// the pty, every byte value, 0xFF included.
TEST(RemotePorts, WhatTheDriverSendsReachesTheFarPort) {
  Scratch dir;
  RemotePort remote(dir);
  ASSERT_NE(remote.port, 0);
  int far = ::open(remote.far.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(far, 0);
  drivertest::ResetDriverState();
  vpc::Machine machine(vpc::Clock::real());
  auto line = std::make_unique<vpc::Rfc2217Line>("127.0.0.1", uint16_t(remote.port), "PC_COM1", nullptr, 0);
  vpc::Rfc2217Line& rfc = *line;
  machine.plug(1, std::move(line));
  vpc::MachineBinding bind(machine);
  auto idle_until = [&](const std::function<bool()>& done, vpc::Nanos limit) {
    vpc::Nanos end = machine.clock().now() + limit;
    machine.scheduler().call_at(end, [] {});
    while (!done() && machine.clock().now() < end) machine.kbhit();
  };
  ASSERT_EQ(UartOpen(6, 0x3F8, 4), 0);
  idle_until([&] { return rfc.far() == vpc::Rfc2217Line::Far::com_port; }, 3 * vpc::kSecond);
  ASSERT_EQ(rfc.far(), vpc::Rfc2217Line::Far::com_port);
  std::vector<uint8_t> bytes;
  for (int round = 0; round < 2; ++round)
    for (int v = 0; v < 256; ++v) bytes.push_back(uint8_t(round ? 255 - v : v));
  bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF});
  ASSERT_EQ(UartTxBlock(bytes.data(), uint16_t(bytes.size())), 0);
  idle_until([] { return UartTxEmpty() == 1; }, 3 * vpc::kSecond);
  EXPECT_TRUE(SaysFormat(Stty(remote.dev), 19200));
  std::string got;
  Eventually([&] {
    char buf[1024];
    ssize_t r;
    while ((r = ::read(far, buf, sizeof buf)) > 0) got.append(buf, size_t(r));
    return got.size() >= bytes.size();
  }, 3s);
  UartClose();
  ::close(far);
  drivertest::ResetDriverState();
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), bytes);
}

TEST(RemotePorts, UnixSocketServedBySocatIsDrawnAndTapped) {
  Scratch dir;
  std::string stream = DeviceStream(23);
  dir.Write("stream.bin", stream);
  std::string sock = dir.Path("com1.sock"), tap = dir.Path("tap.sock");
  std::string tap_a, tap_b;
  std::thread far_end([&] {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", tap.c_str());
    int ca = ConnectWithin(reinterpret_cast<sockaddr*>(&a), sizeof a, 3s);
    int cb = ConnectWithin(reinterpret_cast<sockaddr*>(&a), sizeof a, 3s);
    // The server comes once the program runs and the tap's clients are there: the line
    // waits for it, then socat sends the file and leaves.
    std::this_thread::sleep_for(300ms);
    Process server({"socat", "-u", "OPEN:" + dir.Path("stream.bin"), "UNIX-LISTEN:" + sock}, dir.Path("socat.log"));
    ReadBoth(ca, cb, tap_a, tap_b, 8s);
    ::close(ca);
    ::close(cb);
  });
  auto env = DunvelEnv(dir, "unix:" + sock);
  env["PC_TAP"] = "unix:" + tap;
  Result r = RunProgram("dunvel", {"com1"}, env, dir.dir());
  far_end.join();
  ExpectPictureOf(dir, stream, r);
  EXPECT_THAT(r.err, ::testing::HasSubstr("no peer at " + sock + " yet"));
  EXPECT_TRUE(tap_a == stream) << tap_a.size() << " of " << stream.size();
  EXPECT_TRUE(tap_b == stream) << tap_b.size() << " of " << stream.size();
  EXPECT_EQ(access(tap.c_str(), F_OK), -1) << "the tap's socket file is gone";
}

// ---- servers of the test's own ----

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A listener on the loopback, on a port of its own.
int ListenLoopback(int& port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, 1);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

// The first connection to `listener` within `limit`, or -1.
int AcceptWithin(int listener, std::chrono::milliseconds limit) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, int(limit.count())) <= 0) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// A telnet server that greets as an RFC 2217 server does (DO COM-PORT, binary both ways)
// and then floods its one client: `pattern` again and again, as fast as the connection
// takes it, or once every `every`. It stops when the client leaves or after `limit`, and
// counts the bytes the client sent it.
class FloodServer {
 public:
  FloodServer(std::vector<uint8_t> pattern, std::chrono::microseconds every, std::chrono::seconds limit)
      : listener_(ListenLoopback(port_)), thread_([this, pattern, every, limit] { Run(pattern, every, limit); }) {}
  ~FloodServer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  // What the client sent, once it has left.
  uint64_t Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void Run(std::vector<uint8_t> pattern, std::chrono::microseconds every, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int c = AcceptWithin(listener_, std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    if (c < 0) return;
    const uint8_t greeting[] = {255, 253, 44, 255, 251, 0, 255, 253, 0};
    ::send(c, greeting, sizeof greeting, MSG_NOSIGNAL);
    std::vector<uint8_t> buf;
    do buf.insert(buf.end(), pattern.begin(), pattern.end());
    while (every.count() == 0 && buf.size() < 65536);
    size_t at = 0;
    auto next = std::chrono::steady_clock::now();
    uint8_t in[4096];
    for (auto now = next; now < end; now = std::chrono::steady_clock::now()) {
      pollfd p{c, short(POLLIN | (now >= next ? POLLOUT : 0)), 0};
      if (::poll(&p, 1, 1) <= 0) continue;
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t r = ::recv(c, in, sizeof in, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN)) break;  // the client left
        if (r > 0) received_ += uint64_t(r);
      }
      if (!(p.revents & POLLOUT)) continue;
      ssize_t w = ::send(c, buf.data() + at, buf.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) at = (at + size_t(w)) % buf.size();
      if (every.count() && at == 0) next = now + every;
    }
    ::close(c);
  }
  int port_ = 0;
  int listener_;
  std::atomic<uint64_t> received_{0};
  std::thread thread_;
};

// Signals a process by a pidfd taken while it runs: never another process that has its
// number later.
void SignalLater(int pidfd, int sig, std::chrono::milliseconds after) {
  std::this_thread::sleep_for(after);
  ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
  ::close(pidfd);
}

// Whatever telnet storm the server raises, the program ends within a second of its key,
// Ctrl-C or SIGTERM; the server gets a handful of answers; the storm is said once, and
// the host is not blamed for it.
TEST(RemotePorts, ATelnetStormHoldsUpNeitherAKeyNorASignal) {
  using std::chrono::microseconds;
  struct Row {
    const char* what;
    std::vector<uint8_t> pattern;
    microseconds every;
    std::string way_out;  // a key of PC_KEYS, or SIGTERM
    int status;
  };
  std::vector<uint8_t> offers;
  for (int i = 0; i < 300; ++i) offers.insert(offers.end(), {255, 251, 99});
  const Row rows[] = {
      {"IAC WILL 99 as fast as it goes", {255, 251, 99}, microseconds(0), "q", 0},
      {"binary turned off and on", {255, 254, 0, 255, 253, 0}, microseconds(0), "ctrl-c", 0},
      {"subnegotiations and NOPs", {255, 250, 44, 107, 0, 255, 240, 255, 241}, microseconds(0), "SIGTERM", 128 + SIGTERM},
      {"300 offers a millisecond", offers, microseconds(1000), "q", 0},
  };
  constexpr auto kWayOutAt = 1500ms;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scratch dir;
    FloodServer server(row.pattern, row.every, std::chrono::seconds(5));
    auto env = DunvelEnv(dir, "rfc2217:127.0.0.1:" + std::to_string(server.port()));
    bool signal = row.way_out == "SIGTERM";
    env["PC_KEYS"] = signal ? "wait:60000,q" : "wait:" + std::to_string(kWayOutAt.count()) + "," + row.way_out;
    std::thread signaller;
    auto start = std::chrono::steady_clock::now();
    Result r = RunProgram("dunvel", {"com1"}, env, dir.dir(), [&](pid_t pid) {
      int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
      if (pidfd < 0) return;
      if (signal)
        signaller = std::thread(SignalLater, pidfd, SIGTERM, kWayOutAt);
      else
        ::close(pidfd);
    });
    auto took = std::chrono::steady_clock::now() - start;
    if (signaller.joinable()) signaller.join();
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_LT(took, kWayOutAt + 1s) << "ended " << std::chrono::duration<double>(took - kWayOutAt).count()
                                     << " s after its way out";
    EXPECT_LT(server.Received(), 1024u) << "what the line answered";
    EXPECT_EQ(Count(r.err, "PC_COM1: the server sends a storm of telnet commands; "), 1) << r.err;
    EXPECT_EQ(Count(r.err, "behind the host's clock"), 0) << r.err;
  }
}

// A raw server behind rfc2217: its first bytes are no negotiation (IAC WILL of an option
// nobody named), so every byte reaches the picture and the taps as it was sent, the FF Fx
// pairs further on included.
TEST(RemotePorts, ARawStreamBehindRfc2217IsDrawnAndTappedByteForByte) {
  Scratch dir;
  std::string stream = DeviceStream(29);
  // Channel bytes only (a batch: 32 of them, then its 0), none of them 0.
  const std::pair<size_t, std::string> pairs[] = {
      {0, "\xFF\xFB\x63"},                                   // IAC WILL 99
      {33 * 3 + 2, "\xFF\xFB\x01"},                          // IAC WILL ECHO
      {33 * 5 + 4, "\xFF\xFD\x2C"},                          // IAC DO COM-PORT
      {33 * 7 + 1, "\xFF\xFA\x2C\x65\x01\x02\x03\x04\xFF\xF0"},  // a SET-BAUDRATE answer
      {33 * 9 + 6, "\xFF\xFF\xFF\xFE\x2C\xFF\xFC\x01"},          // IAC IAC, DONT COM-PORT, WONT ECHO
  };
  for (const auto& [at, bytes] : pairs) stream.replace(at, bytes.size(), bytes);
  int port = 0, tap_port = FreePort();
  int listener = ListenLoopback(port);
  std::string tap_a, tap_b;
  std::thread far_end([&] {
    int ca = ConnectLoopbackWithin(tap_port, 3s);
    int cb = ConnectLoopbackWithin(tap_port, 3s);
    int line = AcceptWithin(listener, 3s);
    std::this_thread::sleep_for(300ms);  // the program has opened its port
    if (line >= 0) vpc::write_all(line, stream.data(), stream.size());
    ReadBoth(ca, cb, tap_a, tap_b, 6s);
    ::close(ca);
    ::close(cb);
    if (line >= 0) ::close(line);
  });
  auto env = DunvelEnv(dir, "rfc2217:127.0.0.1:" + std::to_string(port));
  env["PC_TAP"] = "listen:" + std::to_string(tap_port);
  Result r = RunProgram("dunvel", {"com1"}, env, dir.dir());
  far_end.join();
  ::close(listener);
  ExpectPictureOf(dir, stream, r);
  EXPECT_EQ(Count(r.err, "answers no telnet"), 1) << r.err;
  EXPECT_TRUE(tap_a == stream) << tap_a.size() << " of " << stream.size();
  EXPECT_TRUE(tap_b == stream) << tap_b.size() << " of " << stream.size();
}

// unix: paths as the program meets them: one where no server can listen stops the start
// (status 2, one line naming the setting and the path), and a newline in one stays
// escaped in every line the program writes.
TEST(RemotePorts, UnixPathsAreJudgedAtTheStartAndNamedOnOneLine) {
  Scratch dir;
  dir.Write("plain", "x");
  struct Row {
    std::string setting, value;
    int status;
    std::string says;
  };
  const Row rows[] = {
      {"PC_COM1", "unix:" + dir.Path("plain"), 2,
       "PC_COM1: '" + dir.Path("plain") + "' exists and is no socket; unix: connects to the socket a server listens on\n"},
      {"PC_TAP", "unix:" + dir.Path("missing/tap.sock"), 2,
       "PC_TAP: cannot listen on " + dir.Path("missing/tap.sock") + ": its folder does not exist\n"},
      {"PC_COM1", "unix:" + dir.Path("a\nb.sock"), 0, "COM1 unix:" + dir.Path("a\\nb.sock") + ": 0 bytes received"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting + "=" + vpc::one_line(row.value));
    auto env = DunvelEnv(dir, "sim");
    env[row.setting] = row.value;
    env["PC_KEYS"] = "wait:300,q";
    Result r = RunProgram("dunvel", {"com1"}, env, dir.dir());
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_THAT(r.err, ::testing::HasSubstr(row.says));
    if (row.status == 2) {
      EXPECT_EQ(Count(r.err, "\n"), 1) << r.err;
    }
    EXPECT_EQ(Count(r.err, "\nb.sock"), 0) << r.err;
  }
}

}  // namespace
}  // namespace e2e
