// Every kind of line end to end through the real program under the real clock, against
// the kernel's own pieces: a pty pair standing in for a host serial port, TCP both ways,
// a `pty:` link, and a recording replayed. A stream written in one burst must reach the
// screen at the line rate, and the screenshot must be the picture the stream implies.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kBatches = 60;                 // dunvel: 60 x 33 bytes at 19200 bit/s, 1.03 s
constexpr double kBatchSeconds = 33 * 10 / 19200.0;

std::string DeviceStream(uint32_t seed) { return DunvelStream(seed, kBatches); }

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Runs dunvel with COM1 set to `com1` while `device` (given the scratch directory) plays
// the far end, then checks the picture and the pace.
void Through(const std::function<std::string(const Scratch&)>& com1_of,
             const std::function<void(const Scratch&, const std::string&)>& device) {
  Scratch dir;
  std::string com1 = com1_of(dir);
  std::string stream = DeviceStream(11);
  std::thread far_end([&] { device(dir, stream); });
  Result r = RunProgram("dunvel", {"com1"},
                        {{"PC_COM1", com1},
                         {"PC_COM2", "none"},
                         {"PC_COM3", "none"},
                         {"PC_COM4", "none"},
                         {"PC_DISPLAY", "none"},
                         {"PC_KEYS", "wait:2800,q"},
                         {"PC_SCREENSHOT", dir.Path("shot.png")},
                         {"PC_LATENCY", dir.Path("latency")}},
                        dir.dir());
  far_end.join();
  ASSERT_EQ(r.status, 0) << r.err;
  Picture pic;
  ASSERT_TRUE(ReadPicture(dir.Path("shot.png"), pic));
  EXPECT_EQ(WrongPixels(pic, stream, kDunvel), 0) << r.err;

  // Written in one burst, drawn at the line rate: the columns span the stream's line time.
  std::vector<long long> drawn;
  std::istringstream lat(ReadFile(dir.Path("latency")));
  long long a, b, c, d;
  while (lat >> a >> b >> c >> d) drawn.push_back(c);
  ASSERT_EQ(drawn.size(), size_t(kBatches));
  double span = double(drawn.back() - drawn.front()) / 1e9;
  EXPECT_GE(span, 0.9 * (kBatches - 1) * kBatchSeconds) << "a burst must be paced, not dumped";
}

TEST(LinesThroughTheProgram, HostSerialPortOnAPtyPair) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);  // the program opens it by name, as a serial port
  Through([&](const Scratch&) { return std::string("tty:") + name; }, [&](const Scratch&, const std::string& stream) {
    std::this_thread::sleep_for(400ms);  // the program has opened and set up the port
    WriteAll(master, stream);
    std::this_thread::sleep_for(2s);
  });
  ::close(master);
}

TEST(LinesThroughTheProgram, TcpConnectToAPeer) {
  int port = FreePort();
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(server, 1);
  Through([&](const Scratch&) { return "tcp:127.0.0.1:" + std::to_string(port); }, [&](const Scratch&, const std::string& stream) {
    int peer = ::accept(server, nullptr, nullptr);
    std::this_thread::sleep_for(400ms);
    WriteAll(peer, stream);
    std::this_thread::sleep_for(2s);
    ::close(peer);
  });
  ::close(server);
}

TEST(LinesThroughTheProgram, ListenForAPeer) {
  int port = FreePort();
  Through([&](const Scratch&) { return "listen:" + std::to_string(port); }, [&](const Scratch&, const std::string& stream) {
    int s = -1;
    for (int i = 0; i < 100; ++i) {
      s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(uint16_t(port));
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
      ::close(s);
      s = -1;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(s, 0);
    std::this_thread::sleep_for(400ms);
    WriteAll(s, stream);
    std::this_thread::sleep_for(2s);
    ::close(s);
  });
}

TEST(LinesThroughTheProgram, PtyLinkForAnyDeviceProgram) {
  Through([](const Scratch& dir) { return "pty:" + dir.Path("dev"); },
          [](const Scratch& dir, const std::string& stream) {
            int fd = -1;
            for (int i = 0; i < 200 && fd < 0; ++i) {
              fd = ::open(dir.Path("dev").c_str(), O_RDWR | O_NOCTTY);
              if (fd < 0) std::this_thread::sleep_for(10ms);
            }
            ASSERT_GE(fd, 0) << "no link";
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
            std::this_thread::sleep_for(400ms);
            WriteAll(fd, stream);
            std::this_thread::sleep_for(2s);
            ::close(fd);
          });
}

// What COM1 received, kept with PC_RECORD, replays as the same picture at its own timing.
TEST(LinesThroughTheProgram, RecordingReplaysTheSamePicture) {
  Scratch dir;
  std::map<std::string, std::string> env = {{"PC_COM2", "none"}, {"PC_COM3", "none"}, {"PC_COM4", "none"},
                                            {"PC_DISPLAY", "none"}, {"PC_CLOCK", "virtual"}, {"PC_KEYS", "idle,q"}};
  auto with = [&](std::map<std::string, std::string> extra) {
    auto e = env;
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  };
  Result rec = RunProgram("orvane", {"com1"},
                          with({{"PC_COM1", "sim:batches=400,seed=3,faults=lost:0.002+noterm:0.02"},
                                {"PC_RECORD", dir.Path("run.rec")},
                                {"PC_SCREENSHOT", dir.Path("live.png")}}),
                          dir.dir());
  ASSERT_EQ(rec.status, 0) << rec.err;
  Result play = RunProgram("orvane", {"com1"},
                           with({{"PC_COM1", "file:" + dir.Path("run.rec")}, {"PC_SCREENSHOT", dir.Path("replay.png")}}),
                           dir.dir());
  ASSERT_EQ(play.status, 0) << play.err;
  Picture live, replay;
  ASSERT_TRUE(ReadPicture(dir.Path("live.png"), live));
  ASSERT_TRUE(ReadPicture(dir.Path("replay.png"), replay));
  EXPECT_EQ(live.pixels, replay.pixels);
  EXPECT_GT(std::count_if(live.pixels.begin(), live.pixels.end(), [](uint8_t p) { return p != 0; }), 320 * 150);
}

}  // namespace
}  // namespace e2e
