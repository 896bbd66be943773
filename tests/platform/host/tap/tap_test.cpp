// PC_TAP: clients over TCP and a Unix socket each get every byte fed; one that stops
// reading is dropped after a second without holding the others or the feeder back; only
// the port the program opened feeds it.
#include "tap/tap.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "lines/test_line.h"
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
    EXPECT_TRUE(wait_for([&] { return tap->clients() == 1; })) << "a client that left is let go";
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
  Uart16550& uart = m.com(1);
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

}  // namespace
}  // namespace vpc
