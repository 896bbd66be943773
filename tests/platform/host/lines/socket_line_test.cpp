// tcp: and listen: over 127.0.0.1, on ports the kernel chose free; unix: in a scratch directory.
#include "lines/socket_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/setting_error.h"

#include "line_harness.h"

namespace vpc {
namespace {

using vpc::testing::data_of;
using vpc::testing::Notes;
using vpc::testing::pump;
using vpc::testing::receive;

// Port and address both go in network byte order, hence htons and htonl. Port 0 is valid here when
// the result goes to bind: the kernel then picks a free port.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The blocking connect returns once the kernel has finished the handshake into the listener's
// backlog. It therefore succeeds before the line under test has been serviced or has accepted
// anything. A failed connect is recorded, but the descriptor is returned all the same.
FileDescriptor connect_to(uint16_t port) {
  FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(port);
  EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// A listening socket on a free port; `port` receives its number.
FileDescriptor listen_free(uint16_t& port) {
  FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  // Lets a port be bound again while connections from its last use are still winding down. The
  // reconnect test needs that, as it listens twice on one number.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // `port` is read as well as written: 0 asks for any free port, another value for exactly that
  // one. getsockname below then reports the number really bound.
  sockaddr_in a = loopback(port);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd.get(), 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// send may take only part of the bytes, so the loop goes on from `done`. MSG_NOSIGNAL turns a
// closed peer into a failed send instead of a SIGPIPE that would end the test program. The ASSERT
// leaves only this helper; the calling test runs on.
void send_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(w, 0);
    done += size_t(w);
  }
}

// Waits up to two seconds for each piece, and returns what it has on timeout, end of stream or
// error, so a shortfall shows in the caller's comparison. It can also return more than `n`, since
// one read takes whatever is there up to 256 bytes; surplus bytes fail an exact comparison too.
std::vector<uint8_t> read_n(int fd, size_t n) {
  std::vector<uint8_t> got;
  uint8_t buf[256];
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.insert(got.end(), buf, buf + r);
  }
  return got;
}

// Values that a line with escapes or text handling would alter: a telnet reader would fold the
// pair FF FF into one, and CR LF or NUL could be translated or dropped. A plain socket has to
// carry all eight unchanged.
const std::vector<uint8_t> kBytes = {0x00, 0xFF, 0xFF, 0x10, 0x00, 0xFE, 0x0D, 0x0A};

TEST(SocketLine, ListenTakesOnePeerAtATimeBothWays) {
  Clock clock = Clock::real();
  Notes notes;
  SocketLine line(SocketLine::Mode::listen, "", 0, "PC_COM1", notes.sink(), clock.host_now());
  uint16_t port = line.local_port();
  ASSERT_NE(port, 0);

  FileDescriptor peer = connect_to(port);
  send_all(peer.get(), kBytes);
  EXPECT_EQ(data_of(receive(line, clock, kBytes.size())), kBytes);
  line.transmit(0xAA, clock.host_now());
  line.transmit(0xFF, clock.host_now());
  EXPECT_EQ(read_n(peer.get(), 2), (std::vector<uint8_t>{0xAA, 0xFF}));

  FileDescriptor second = connect_to(port);  // waits while the first is there
  // The kernel completes this connection in the backlog and buffers the byte, so both calls
  // succeed although the line has not taken the second peer.
  send_all(second.get(), {0x42});
  std::vector<LineChar> got;
  // The condition is never true, so the pump runs its full 200 ms: that nothing arrives can only
  // be shown by waiting.
  pump(line, clock, 200 * kMilli, got, [] { return false; });
  EXPECT_TRUE(got.empty()) << "the second peer's bytes wait until the first has gone";

  // Closing the first peer is the only signal the line gets. It has to notice the end of the
  // stream, accept the waiting connection and deliver the byte buffered since before that.
  peer.reset();
  pump(line, clock, 3 * kSecond, got, [&] { return !got.empty(); });
  EXPECT_EQ(data_of(got), (std::vector<uint8_t>{0x42}));
  EXPECT_EQ(notes.count("peer left"), 1);
  EXPECT_EQ(notes.count("peer connected"), 2);
}

TEST(SocketLine, ConnectRetriesUntilThePeerListens) {
  Clock clock = Clock::real();
  uint16_t port = 0;
  { FileDescriptor probe = listen_free(port); }  // a port that was free a moment ago, now closed

  Notes notes;
  SocketLine line(SocketLine::Mode::connect, "127.0.0.1", port, "PC_COM1", notes.sink(), clock.host_now());
  std::vector<LineChar> got;
  pump(line, clock, 300 * kMilli, got, [] { return false; });
  EXPECT_FALSE(line.connected());
  EXPECT_EQ(notes.count("trying again"), 1) << "one note, not one per attempt";

  // Binds the number the line has been trying all along. Nothing tells the line about it, so only
  // its own retry can connect.
  FileDescriptor server = listen_free(port);
  pump(line, clock, 5 * kSecond, got, [&] { return line.connected(); });
  ASSERT_TRUE(line.connected());
  FileDescriptor peer(accept(server.get(), nullptr, nullptr));
  ASSERT_TRUE(peer);
  send_all(peer.get(), kBytes);
  EXPECT_EQ(data_of(receive(line, clock, kBytes.size())), kBytes);
  line.transmit(0x5A, clock.host_now());
  EXPECT_EQ(read_n(peer.get(), 1), (std::vector<uint8_t>{0x5A}));

  // The peer goes; the line connects again once it listens again.
  peer.reset();
  // `server` stays open throughout, so the next attempt lands in its backlog and connected() turns
  // true again without another accept here.
  pump(line, clock, 2 * kSecond, got, [&] { return !line.connected(); });
  EXPECT_FALSE(line.connected());
  pump(line, clock, 5 * kSecond, got, [&] { return line.connected(); });
  EXPECT_TRUE(line.connected());
}

TEST(SocketLine, ABurstIsHeldBoundedAndTheRestPushedBack) {
  Clock clock = Clock::real();
  Notes notes;
  SocketLine line(SocketLine::Mode::listen, "127.0.0.1", 0, "PC_COM1", notes.sink(), clock.host_now());
  FileDescriptor peer = connect_to(line.local_port());
  std::vector<uint8_t> burst(200000);
  // Neighbouring blocks of 256 bytes differ, so a lost or swapped block shows: i = 0 gives 0,
  // while i = 256 gives 1792 + 1 = 1793, which is 1 as a byte.
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = uint8_t(i * 7 + i / 256);
  // The peer writes without blocking as much as the kernel will take.
  size_t sent = 0;
  while (sent < burst.size()) {
    ssize_t w = ::send(peer.get(), burst.data() + sent, burst.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w <= 0) break;
    sent += size_t(w);
  }
  // Service without taking: the line holds at most its bound.
  for (int i = 0; i < 20; ++i) {
    // Twenty services with pauses give the line every chance to read past its bound while nobody
    // takes characters from it.
    line.service(clock.host_now());
    usleep(1000);
  }
  EXPECT_LE(line.held(), StreamLine::kRxCapacity);
  // The unread bytes keep the socket readable, so polling it now would return at once each time
  // and spin.
  EXPECT_EQ(line.wait_fd(), -1) << "a full line does not wait on the socket";

  // Taking everything while the peer sends the rest: all of it arrives, in order.
  std::vector<LineChar> got;
  Nanos end = clock.host_now() + 10 * kSecond;
  while (got.size() < burst.size() && clock.host_now() < end) {
    while (sent < burst.size()) {
      ssize_t w = ::send(peer.get(), burst.data() + sent, burst.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w <= 0) break;
      sent += size_t(w);
    }
    pump(line, clock, 2 * kMilli, got, [] { return false; });
  }
  EXPECT_EQ(data_of(got), burst);
}

TEST(SocketLine, UnixSocketWaitsForItsServerAndCarriesBothWays) {
  Clock clock = Clock::real();
  // The process id keeps test runs that go on at the same time from sharing a path.
  std::string path = std::filesystem::temp_directory_path() / ("vpc-unix-" + std::to_string(getpid()));
  Notes notes;
  SocketLine line(SocketLine::Mode::connect_unix, path, 0, "PC_COM1", notes.sink(), clock.now());
  EXPECT_EQ(line.describe(), "unix:" + path);
  std::vector<LineChar> got;
  pump(line, clock, 200 * kMilli, got, [] { return false; });
  EXPECT_FALSE(line.connected());
  EXPECT_EQ(notes.count("no peer at " + path), 1);

  FileDescriptor server = listen_on(unix_address(path, "test"), "test");
  pump(line, clock, 5 * kSecond, got, [&] { return line.connected(); });
  ASSERT_TRUE(line.connected());
  FileDescriptor peer(accept(server.get(), nullptr, nullptr));
  send_all(peer.get(), kBytes);
  EXPECT_EQ(data_of(receive(line, clock, kBytes.size())), kBytes);
  line.transmit(0xFF, clock.now());
  EXPECT_EQ(read_n(peer.get(), 1), (std::vector<uint8_t>{0xFF}));
  // Closing a Unix socket leaves its file behind, so the path is removed by hand.
  unlink(path.c_str());
}

// A scratch folder, removed with the object.
struct ScratchDir {
  ScratchDir() : path(std::filesystem::temp_directory_path() / ("vpc-socket-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // Only joins the path and creates nothing, so a name such as "missing/com1.sock" stays in a
  // folder that does not exist.
  std::string at(const std::string& name) const { return (path / name).string(); }
  std::filesystem::path path;
};

// unix: a path where no server can ever listen is a setting error at once, one that names
// the setting and the path; one where a server may yet listen is waited for. Whatever the
// path holds, the notes and the description stay one line.
TEST(SocketLine, AUnixPeerPathIsJudgedAtTheStartAndNamedOnOneLine) {
  ScratchDir dir;
  std::ofstream(dir.at("plain")) << "x";
  std::filesystem::create_directory(dir.at("folder"));
  { FileDescriptor gone = listen_on(unix_address(dir.at("stale.sock"), "test"), "test"); }  // left behind
  struct Row {
    std::string path;
    std::optional<std::string> error;  // a part of the setting error, or none: it waits
  };
  // A file or folder at the path rules out a server, so the first two rows must throw. A stale
  // socket can be replaced and a missing folder can still be made, so those rows wait. The name
  // with a line break is expected back in the form one_line gives it.
  const Row rows[] = {
      {dir.at("plain"), quoted(dir.at("plain")) + " exists and is no socket"},
      {dir.at("folder"), quoted(dir.at("folder")) + " exists and is no socket"},
      {dir.at("stale.sock"), std::nullopt},
      {dir.at("not\nyet.sock"), std::nullopt},
      {dir.at("missing/com1.sock"), std::nullopt},
  };
  Clock clock = Clock::real();
  for (const Row& row : rows) {
    SCOPED_TRACE(one_line(row.path));
    Notes notes;
    try {
      SocketLine line(SocketLine::Mode::connect_unix, row.path, 0, "PC_COM1", notes.sink(), clock.now());
      // Reached only if the constructor did not throw, so a row that expects an error fails here.
      // The opposite mismatch, an unexpected error, fails at the ASSERT in the handler.
      EXPECT_FALSE(row.error) << "no setting error";
      std::vector<LineChar> got;
      pump(line, clock, 150 * kMilli, got, [] { return false; });
      EXPECT_FALSE(line.connected());
      EXPECT_EQ(line.describe(), "unix:" + one_line(row.path));
      EXPECT_EQ(notes.count("no peer at " + one_line(row.path) + " yet"), 1);
    } catch (const SettingError& e) {
      ASSERT_TRUE(row.error) << e.text();
      EXPECT_EQ(e.setting, "PC_COM1");
      EXPECT_NE(e.message.find(*row.error), std::string::npos) << e.message;
    }
    // `notes` lives outside the try block, so this check covers the rows that throw as well as
    // those that wait.
    for (const std::string& n : notes.lines) EXPECT_EQ(n.find('\n'), std::string::npos) << n;
  }
}

// A Unix socket that cannot be listened on says why in words.
TEST(SocketLine, AUnixListenerThatCannotBeSaysWhy) {
  ScratchDir dir;
  std::ofstream(dir.at("plain")) << "x";
  // Three different causes: a folder that is missing, a regular file used as a folder, and a
  // regular file at the path itself. Here the whole message is compared, not just a part of it.
  const std::pair<std::string, std::string> rows[] = {
      {dir.at("missing/tap.sock"), "cannot listen on " + dir.at("missing/tap.sock") + ": its folder does not exist"},
      {dir.at("plain/tap.sock"), "cannot listen on " + dir.at("plain/tap.sock") + ": a part of its path is no folder"},
      {dir.at("plain"), quoted(dir.at("plain")) + " exists and is no socket"},
  };
  for (const auto& [path, message] : rows) {
    try {
      listen_on(unix_address(path, "PC_TAP"), "PC_TAP");
      // Reached only when listen_on returned, which is the failure here.
      ADD_FAILURE() << path << ": no error";
    } catch (const SettingError& e) {
      EXPECT_EQ(e.setting, "PC_TAP");
      EXPECT_EQ(e.message, message);
    }
  }
}

}  // namespace
}  // namespace vpc
