// PC_TAP: clients over TCP and a Unix socket each get every byte fed; one that stops
// reading is dropped after a second without holding the others or the feeder back; only
// the port the program opened feeds it. The tap stays cheap when it cannot accept a client
// or a client writes to it, never waits on a busy socket at its path, keeps sending to a
// client that half-closed, sends the last bytes at the end, takes no descriptor once it has
// ended, and routes its notes.
#include "tap/tap.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "test_line.h"
#include "machine/machine.h"
#include "machine/opened_port.h"
#include "pc/uart_regs.h"

namespace vpc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Notes from the tap's thread, read by the test's.
struct SharedNotes {
  std::mutex mutex;
  std::vector<std::string> lines;
  NoteSink sink() {
    return [this](const std::string& t) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(t);
    };
  }
  int count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
};

FileDescriptor connect_to(const SocketAddress& a, int rcvbuf = 0) {
  FileDescriptor fd(socket(a.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (rcvbuf) setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  EXPECT_EQ(connect(fd.get(), a.get(), a.len), 0);
  return fd;
}

void read_some(int fd, Bytes& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  uint8_t buf[65536];
  while (poll(&p, 1, ms) > 0) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return;
    into.insert(into.end(), buf, buf + r);
    ms = 0;
  }
}

bool wait_for(const std::function<bool()>& ok, std::chrono::milliseconds limit = 3000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!ok() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  return ok();
}

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + i / 251);  // 0x00 and 0xFF among them
  return b;
}

TEST(Tap, EveryClientGetsEveryByteOverTcpAndAUnixSocket) {
  std::string path = std::filesystem::temp_directory_path() / ("vpc-tap-" + std::to_string(getpid()));
  for (bool unix_socket : {false, true}) {
    SharedNotes notes;
    SocketAddress where = unix_socket ? unix_address(path, "PC_TAP") : tcp_address("", 0, true, "PC_TAP");
    auto tap = std::make_unique<Tap>(where, notes.sink());
    if (!unix_socket) where = tcp_address("127.0.0.1", tap->local_port(), false, "test");
    tap->feed(pattern(10).data(), 10);  // nobody there yet: kept for nobody
    FileDescriptor a = connect_to(where), b = connect_to(where);
    ASSERT_TRUE(wait_for([&] { return tap->clients() == 2; })) << unix_socket;
    Bytes sent = pattern(100000), got_a, got_b;
    for (size_t at = 0; at < sent.size(); at += 1000) {
      tap->feed(sent.data() + at, 1000);
      read_some(a.get(), got_a, 0);
      read_some(b.get(), got_b, 0);
    }
    while (got_a.size() < sent.size() || got_b.size() < sent.size()) {
      size_t before = got_a.size() + got_b.size();
      read_some(a.get(), got_a, 200);
      read_some(b.get(), got_b, 200);
      if (got_a.size() + got_b.size() == before) break;
    }
    EXPECT_EQ(got_a, sent) << unix_socket;
    EXPECT_EQ(got_b, sent) << unix_socket;
    a.reset();
    uint8_t zero = 0;
    EXPECT_TRUE(wait_for([&] {
      tap->feed(&zero, 1);  // a TCP peer that went is found out by what is sent to it
      return tap->clients() == 1;
    })) << "a client that left is let go";
    EXPECT_EQ(notes.count("loopback"), 0);
    tap.reset();
    EXPECT_FALSE(std::filesystem::exists(path)) << "the socket's file goes with the tap";
  }
}

TEST(Tap, AClientThatStopsReadingIsDroppedAndHoldsNobodyBack) {
  SharedNotes notes;
  Tap tap(tcp_address("", 0, true, "PC_TAP"), notes.sink());
  SocketAddress where = tcp_address("127.0.0.1", tap.local_port(), false, "test");
  FileDescriptor stuck = connect_to(where, 4096), reader = connect_to(where);
  ASSERT_TRUE(wait_for([&] { return tap.clients() == 2; }));
  Bytes chunk = pattern(20000), got;
  size_t fed = 0;
  auto end = std::chrono::steady_clock::now() + 1800ms;
  while (std::chrono::steady_clock::now() < end) {
    auto before = std::chrono::steady_clock::now();
    tap.feed(chunk.data(), chunk.size());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms) << "feeding never waits for a client";
    fed += chunk.size();
    read_some(reader.get(), got, 20);
  }
  EXPECT_TRUE(wait_for([&] { return tap.clients() == 1; }));
  EXPECT_EQ(notes.count("more than a second behind"), 1);
  while (got.size() < fed) {
    size_t before = got.size();
    read_some(reader.get(), got, 300);
    if (got.size() == before) break;
  }
  EXPECT_EQ(got.size(), fed) << "the reading client got everything";
}

TEST(Tap, AnAddressBeyondTheLoopbackIsSaid) {
  SharedNotes notes;
  Tap tap(tcp_address("0.0.0.0", 0, true, "PC_TAP"), notes.sink());
  EXPECT_EQ(notes.count("not only the loopback"), 1);
}

// Through the machine's COM1: what the UART receives reaches the tap from the moment the
// program lets its interrupt through (MCR OUT2) until it takes it back.
TEST(Tap, OnlyThePortTheProgramOpenedFeedsIt) {
  SharedNotes notes;
  Tap tap(tcp_address("", 0, true, "PC_TAP"), notes.sink());
  FileDescriptor client = connect_to(tcp_address("127.0.0.1", tap.local_port(), false, "test"));
  ASSERT_TRUE(wait_for([&] { return tap.clients() == 1; }));

  Machine m(Clock::virtual_time(100));
  auto test_line = std::make_unique<TestLine>();
  TestLine& line = *test_line;
  Uart16550& uart = m.board().com(1);
  m.plug(1, std::make_unique<TapLine>(std::move(test_line), tap, [&uart] { return opened_by_program(uart); }));
  auto take = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      m.clock().jump_to(m.clock().now() + 2 * uart.params().char_time());
      uart.advance(m.clock().now());
      m.in(0x3F8 + UART_RBR);
    }
  };
  line.feed_bytes({0x01, 0x02});
  take(2);
  m.out(0x3F8 + UART_MCR, MCR_OUT2);
  line.feed_bytes({0xFF, 0x00, 0x03});
  line.feed(0x55, LSR_BI | LSR_FE);
  take(4);
  m.out(0x3F8 + UART_MCR, 0);
  line.feed(0x04);
  take(1);
  Bytes got;
  read_some(client.get(), got, 500);
  EXPECT_EQ(got, (Bytes{0xFF, 0x00, 0x03, 0x00})) << "a break is a 0";
}

// A child process of the test, ended by its PID when it has not reported in time. It
// runs `body` and sends back what that returns, a trivially copyable report.
template <class Report>
std::optional<Report> in_child(const std::function<Report()>& body, std::chrono::milliseconds limit) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  FileDescriptor from_child(pipe_fds[0]), to_parent(pipe_fds[1]);
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    from_child.reset();
    Report r = body();
    write_all(to_parent.get(), &r, sizeof r);
    _exit(0);
  }
  to_parent.reset();
  Report r{};
  pollfd p{from_child.get(), POLLIN, 0};
  bool got = poll(&p, 1, int(limit.count())) == 1 && ::read(from_child.get(), &r, sizeof r) == ssize_t(sizeof r);
  if (!got) kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (!got) return std::nullopt;
  return r;
}

double cpu_share(std::chrono::nanoseconds used, std::chrono::nanoseconds over) {
  return double(used.count()) / double(over.count());
}

// The process's descriptors run out but for `spare`: the soft limit set 16 above the
// highest one open, the rest of them taken (/dev/null, closed with what is returned); `old`
// gets the limit as it was.
std::vector<FileDescriptor> take_descriptors_but(size_t spare, rlimit& old) {
  getrlimit(RLIMIT_NOFILE, &old);
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  rlimit low = old;
  low.rlim_cur = rlim_t(highest + 16);
  setrlimit(RLIMIT_NOFILE, &low);
  std::vector<FileDescriptor> filler;
  for (;;) {
    FileDescriptor fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!fd) break;
    filler.push_back(std::move(fd));
  }
  filler.resize(filler.size() - spare);
  return filler;
}

// With every descriptor of the process taken, a client cannot be accepted: the tap closes
// its connection, says so once, does not spin on the listener, and takes clients again
// once descriptors are free.
TEST(Tap, AClientBeyondTheDescriptorLimitIsClosedWithoutSpinning) {
  struct Report {
    double cpu;
    int closed, notes, recovered;
  };
  auto report = in_child<Report>(
      [] {
        SharedNotes notes;
        Report r{};
        Tap tap(tcp_address("", 0, true, "PC_TAP"), notes.sink());
        SocketAddress where = tcp_address("127.0.0.1", tap.local_port(), false, "test");
        rlimit old{};
        std::vector<FileDescriptor> filler = take_descriptors_but(1, old);  // the client's end, none for the tap's
        FileDescriptor refused = connect_to(where);
        for (int round = 0; round < 3; ++round) {  // a second and a third try change nothing
          auto before = tap.cpu_time();
          std::this_thread::sleep_for(300ms);
          r.cpu = std::max(r.cpu, cpu_share(tap.cpu_time() - before, 300ms));
        }
        pollfd p{refused.get(), POLLIN, 0};
        uint8_t byte;
        r.closed = poll(&p, 1, 0) == 1 && ::recv(refused.get(), &byte, 1, MSG_DONTWAIT) <= 0;
        r.notes = notes.count("descriptor");
        filler.clear();
        setrlimit(RLIMIT_NOFILE, &old);
        FileDescriptor taken = connect_to(where);
        r.recovered = wait_for([&] { return tap.clients() == 1; });
        return r;
      },
      10s);
  ASSERT_TRUE(report) << "the child did not report within 10 s";
  EXPECT_LT(report->cpu, 0.05) << "the tap's thread used this share of a core while it could not accept";
  EXPECT_TRUE(report->closed) << "the refused connection is closed";
  EXPECT_EQ(report->notes, 1) << "one note says why";
  EXPECT_TRUE(report->recovered) << "clients are taken again once descriptors are free";
}

// The program's end ends the tap before the rest of the way out closes what it holds: from
// then on the tap takes none of the descriptors that come free, not for the clients still
// waiting at its listener once its rest is over either (they are let go), says nothing
// more, and its socket's file is gone, while the tap itself still lives.
TEST(Tap, AnEndedTapTakesNoDescriptorThatComesFree) {
  std::string path = std::filesystem::temp_directory_path() / ("vpc-tap-end-" + std::to_string(getpid()));
  struct Report {
    bool refused, path_left, waiting_kept;
    int notes, taken;
  };
  auto open_descriptors = [] {
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
  };
  auto report = in_child<Report>(
      [&] {
        SharedNotes notes;
        Report r{};
        SocketAddress where = unix_address(path, "PC_TAP");
        Tap tap(where, notes.sink());
        // Clients it has before the descriptors run out; their sockets close as its thread ends
        // (and with them the descriptors the thread's own end may need).
        FileDescriptor reader_a = connect_to(where), reader_b = connect_to(where);
        if (!wait_for([&] { return tap.clients() == 2; })) return r;
        rlimit old{};
        std::vector<FileDescriptor> filler = take_descriptors_but(3, old);  // the clients' ends, none for the tap's
        std::vector<FileDescriptor> waiting;
        for (int i = 0; i < 3; ++i) waiting.emplace_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        bool connected = true;
        for (FileDescriptor& c : waiting) connected &= connect(c.get(), where.get(), where.len) == 0;
        r.refused = connected && wait_for([&] { return notes.count("no file descriptor to spare") == 1; });
        tap.end();
        filler.clear();
        int free_now = open_descriptors();
        std::this_thread::sleep_for(Tap::kAcceptPause + 200ms);
        r.taken = open_descriptors() - free_now;
        r.notes = notes.count("descriptor");
        r.path_left = std::filesystem::exists(path);
        for (FileDescriptor& c : waiting) {
          uint8_t byte;
          r.waiting_kept |= ::recv(c.get(), &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
        }
        return r;
      },
      10s);
  unlink(path.c_str());
  ASSERT_TRUE(report) << "the child did not report within 10 s";
  ASSERT_TRUE(report->refused) << "the descriptors did not run out";
  EXPECT_EQ(report->taken, 0) << "descriptors the ended tap took";
  EXPECT_EQ(report->notes, 1) << "notes of the descriptors";
  EXPECT_FALSE(report->path_left) << "the socket's file is left at " << path;
  EXPECT_FALSE(report->waiting_kept) << "a client waiting at the listener is still held";
}

// What a client sends is thrown away at little cost, whether it comes in large writes or
// a byte at a time, and the client keeps getting every byte fed.
TEST(Tap, AClientThatWritesCostsTheTapLittle) {
  for (size_t write_size : {size_t(65536), size_t(1)}) {
    SharedNotes notes;
    Tap tap(tcp_address("", 0, true, "PC_TAP"), notes.sink());
    FileDescriptor client = connect_to(tcp_address("127.0.0.1", tap.local_port(), false, "test"));
    ASSERT_TRUE(wait_for([&] { return tap.clients() == 1; }));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      std::vector<uint8_t> junk(write_size, 'x');
      while (!stop.load()) {
        pollfd p{client.get(), POLLOUT, 0};
        if (poll(&p, 1, 20) == 1 && ::send(client.get(), junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
            errno != EAGAIN)
          return;
      }
    });
    Bytes sent = pattern(30000), got;
    auto before = tap.cpu_time();
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < sent.size(); at += 100) {
      tap.feed(sent.data() + at, 100);
      read_some(client.get(), got, 3);
    }
    while (std::chrono::steady_clock::now() - start < 1s) read_some(client.get(), got, 10);
    auto over = std::chrono::steady_clock::now() - start;
    double cpu = cpu_share(tap.cpu_time() - before, over);
    stop.store(true);
    writer.join();
    read_some(client.get(), got, 200);
    EXPECT_LT(cpu, 0.10) << "the tap's thread used this share of a core, writes of " << write_size;
    EXPECT_EQ(got, sent) << "writes of " << write_size;
    EXPECT_EQ(tap.clients(), 1u) << "writes of " << write_size;
  }
}

// PC_TAP=unix:PATH where another program listens with its backlog full: refused at once as
// any live listener is, never waited on.
TEST(Tap, ALiveListenerWithAFullBacklogIsRefusedAtOnce) {
  std::string path = std::filesystem::temp_directory_path() / ("vpc-tap-busy-" + std::to_string(getpid()));
  SocketAddress where = unix_address(path, "PC_TAP");
  unlink(path.c_str());
  struct Removed {
    const std::string& path;
    ~Removed() { unlink(path.c_str()); }
  } removed{path};
  FileDescriptor other(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(bind(other.get(), where.get(), where.len), 0);
  ASSERT_EQ(listen(other.get(), 0), 0);
  std::vector<FileDescriptor> waiting;
  for (int i = 0; i < 64; ++i) {
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (connect(fd.get(), where.get(), where.len) != 0) break;
    waiting.push_back(std::move(fd));
  }
  ASSERT_FALSE(waiting.empty());
  struct Report {
    double seconds;
    char message[200];
  };
  auto report = in_child<Report>(
      [&] {
        Report r{};
        auto start = std::chrono::steady_clock::now();
        try {
          Tap tap(where, nullptr);
          std::strncpy(r.message, "listening", sizeof r.message - 1);
        } catch (const SettingError& e) {
          std::strncpy(r.message, e.text().c_str(), sizeof r.message - 1);
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return r;
      },
      3s);
  ASSERT_TRUE(report) << "the tap waited on the busy socket for more than 3 s";
  EXPECT_LT(report->seconds, 0.5);
  EXPECT_EQ(std::string(report->message), "PC_TAP: another program listens on " + vpc::quoted(path));
  EXPECT_TRUE(std::filesystem::exists(path)) << "the other program's socket stays";
}

// A client that shuts down its sending side still gets every byte, over TCP and a Unix
// socket, until it closes.
TEST(Tap, AClientThatHalfClosesKeepsReceiving) {
  std::string path = std::filesystem::temp_directory_path() / ("vpc-tap-half-" + std::to_string(getpid()));
  for (bool unix_socket : {false, true}) {
    SharedNotes notes;
    SocketAddress where = unix_socket ? unix_address(path, "PC_TAP") : tcp_address("", 0, true, "PC_TAP");
    Tap tap(where, notes.sink());
    if (!unix_socket) where = tcp_address("127.0.0.1", tap.local_port(), false, "test");
    FileDescriptor client = connect_to(where);
    ASSERT_TRUE(wait_for([&] { return tap.clients() == 1; })) << unix_socket;
    ASSERT_EQ(shutdown(client.get(), SHUT_WR), 0);
    std::this_thread::sleep_for(100ms);  // the tap has seen the end of what it sends
    Bytes sent = pattern(5000), got;
    for (size_t at = 0; at < sent.size(); at += 500) {
      tap.feed(sent.data() + at, 500);
      read_some(client.get(), got, 5);
    }
    while (got.size() < sent.size()) {
      size_t before = got.size();
      read_some(client.get(), got, 300);
      if (got.size() == before) break;
    }
    EXPECT_EQ(got, sent) << unix_socket;
    EXPECT_EQ(tap.clients(), 1u) << unix_socket;
    client.reset();
    uint8_t zero = 0;
    EXPECT_TRUE(wait_for([&] {
      tap.feed(&zero, 1);  // a TCP peer that went is found out by what is sent to it
      return tap.clients() == 0;
    })) << unix_socket;
  }
}

// What was fed just before the tap goes still reaches a client that reads, also with
// another client there that reads nothing; the tap waits for neither beyond a second.
TEST(Tap, TheTailReachesTheClientsAtTheEnd) {
  for (size_t tail : {size_t(60), size_t(8) << 20}) {  // the second more than the stuck client holds {
    SharedNotes notes;
    auto tap = std::make_unique<Tap>(tcp_address("", 0, true, "PC_TAP"), notes.sink());
    SocketAddress where = tcp_address("127.0.0.1", tap->local_port(), false, "test");
    FileDescriptor reader = connect_to(where), stuck = connect_to(where, 4096);
    ASSERT_TRUE(wait_for([&] { return tap->clients() == 2; }));
    Bytes sent = pattern(tail), got;
    std::atomic<bool> done{false};
    std::thread reading([&] {
      while (!done.load() || got.size() < sent.size()) {
        size_t before = got.size();
        read_some(reader.get(), got, 100);
        if (done.load() && got.size() == before) return;
      }
    });
    tap->feed(sent.data(), sent.size());
    auto start = std::chrono::steady_clock::now();
    tap.reset();
    auto took = std::chrono::steady_clock::now() - start;
    done.store(true);
    reading.join();
    EXPECT_EQ(got.size(), sent.size()) << "a tail of " << tail;
    EXPECT_TRUE(got == sent) << "a tail of " << tail;
    EXPECT_LT(took, 1500ms) << "a tail of " << tail;
  }
}

// The tap's notes go to the sink a route names while the route lives (the machine's, which
// the tap outlives), and to the tap's own sink before and after.
TEST(Tap, NotesGoWhereTheyAreRouted) {
  SharedNotes own, routed;
  Tap tap(tcp_address("", 0, true, "PC_TAP"), own.sink());
  SocketAddress where = tcp_address("127.0.0.1", tap.local_port(), false, "test");
  auto drop_a_client = [&] {
    FileDescriptor stuck = connect_to(where, 4096);
    ASSERT_TRUE(wait_for([&] { return tap.clients() == 1; }));
    Bytes chunk = pattern(1 << 20);
    EXPECT_TRUE(wait_for(
        [&] {
          tap.feed(chunk.data(), chunk.size());
          std::this_thread::sleep_for(20ms);
          return tap.clients() == 0;
        },
        4000ms));
  };
  {
    Tap::NoteRoute route(tap, routed.sink());
    drop_a_client();
  }
  drop_a_client();
  EXPECT_EQ(routed.count("more than a second behind"), 1);
  EXPECT_EQ(own.count("more than a second behind"), 1);
}

}  // namespace
}  // namespace vpc
