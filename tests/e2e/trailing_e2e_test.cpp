// The real clock when the host holds the program up: every core of the host busy at the
// program's own priority, and the program stopped for 2 s in the middle of the stream.
// Machine time then trails the host's clock and catches up; bytes wait in the host's
// buffers meanwhile, so the picture is exactly the one the stream implies, over TCP,
// through a socat pty pair, from the built-in device, and in the terminal display.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kBatches = 200;  // orvane: 200 x 181 bytes at 57600 bit/s, 6.3 s of line
constexpr const char* kSeed = "5";

// One busy process per core, each bounded by an alarm and ended by its PID.
class BusyHost {
 public:
  BusyHost() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < std::max(1L, n); ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        alarm(120);
        volatile uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyHost() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyHost(const BusyHost&) = delete;
  BusyHost& operator=(const BusyHost&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Stops the program `after` its start for 2 s (SIGSTOP, then SIGCONT).
class Stopper {
 public:
  explicit Stopper(std::chrono::milliseconds after) : after_(after) {}
  ~Stopper() {
    if (thread_.joinable()) thread_.join();
  }
  void start(pid_t pid) {
    thread_ = std::thread([this, pid] {
      std::this_thread::sleep_for(after_);
      kill(pid, SIGSTOP);
      std::this_thread::sleep_for(2s);
      kill(pid, SIGCONT);
    });
  }

 private:
  std::chrono::milliseconds after_;
  std::thread thread_;
};

std::string Tool(const std::string& name) { return std::string(PC_BUILD_DIR) + "/" + name; }

// The stream filtersim sends for our seed, as bytes.
std::string DeviceStream(const Scratch& dir) {
  std::string path = dir.Path("stream.bin");
  std::string cmd = Tool("filtersim") + " -q -N " + std::to_string(kBatches) + " -s " + kSeed + " > " + path;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return ReadFile(path);
}

// A shell command in a process group of its own, ended by that group's ID.
class Child {
 public:
  explicit Child(const std::string& command) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = -1;
};

std::map<std::string, std::string> Env(const Scratch& dir, const std::string& com1, const std::string& keys) {
  return {{"PC_COM1", com1},           {"PC_COM2", "none"},       {"PC_COM3", "none"},
          {"PC_COM4", "none"},         {"PC_DISPLAY", "none"},    {"PC_KEYS", keys},
          {"PC_SCREENSHOT", dir.Path("shot.png")}};
}

void ExpectPicture(const Scratch& dir, const std::vector<uint8_t>& expected, const Result& r) {
  Picture pic;
  ASSERT_TRUE(ReadPicture(dir.Path("shot.png"), pic)) << r.err;
  ASSERT_EQ(pic.pixels.size(), expected.size());
  int wrong = 0;
  for (size_t i = 0; i < expected.size(); ++i) wrong += pic.pixels[i] != expected[i];
  EXPECT_EQ(wrong, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr("behind the host's clock")) << "the user is told of the trail";
}

TEST(TrailingClockUnderLoad, TcpStream) {
  Scratch dir;
  std::vector<uint8_t> expected = ExpectedScreen(BatchesOf(DeviceStream(dir), 180), kOrvane);
  int port = FreePort();
  BusyHost busy;
  Child device(Tool("filtersim") + " -q -N " + std::to_string(kBatches) + " -s " + kSeed + " -c 127.0.0.1:" +
               std::to_string(port));
  Stopper stop(2500ms);
  Result r = RunProgram("orvane", {"com1"}, Env(dir, "listen:" + std::to_string(port), "wait:10000,q"), dir.dir(),
                        [&](pid_t pid) { stop.start(pid); });
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectPicture(dir, expected, r);
}

TEST(TrailingClockUnderLoad, SocatPtyPair) {
  Scratch dir;
  std::vector<uint8_t> expected = ExpectedScreen(BatchesOf(DeviceStream(dir), 180), kOrvane);
  Child pair("socat pty,raw,echo=0,link=" + dir.Path("a") + " pty,raw,echo=0,link=" + dir.Path("b"));
  for (int i = 0; i < 200 && !(std::filesystem::exists(dir.Path("a")) && std::filesystem::exists(dir.Path("b"))); ++i)
    std::this_thread::sleep_for(10ms);
  BusyHost busy;
  Stopper stop(2500ms);
  std::unique_ptr<Child> device;
  Result r = RunProgram("orvane", {"com1"}, Env(dir, "tty:" + dir.Path("b"), "wait:10000,q"), dir.dir(), [&](pid_t pid) {
    stop.start(pid);
    // The device starts once the program has the port open and set up.
    device = std::make_unique<Child>("sleep 0.5 && exec " + Tool("filtersim") + " -q -N " + std::to_string(kBatches) +
                                     " -s " + kSeed + " " + dir.Path("a"));
  });
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectPicture(dir, expected, r);
}

// The built-in device's picture is the one the virtual clock draws from the same setting.
std::vector<uint8_t> SimPicture(const std::string& sim) {
  Scratch dir;
  auto env = Env(dir, sim, "idle,q");
  env["PC_CLOCK"] = "virtual";
  Result r = RunProgram("orvane", {"com1"}, env, dir.dir());
  EXPECT_EQ(r.status, 0) << r.err;
  Picture pic;
  EXPECT_TRUE(ReadPicture(dir.Path("shot.png"), pic));
  return pic.pixels;
}

TEST(TrailingClockUnderLoad, BuiltInDevice) {
  std::string sim = "sim:batches=" + std::to_string(kBatches) + ",seed=" + kSeed;
  std::vector<uint8_t> expected = SimPicture(sim);
  Scratch dir;
  BusyHost busy;
  Stopper stop(2500ms);
  Result r = RunProgram("orvane", {"com1"}, Env(dir, sim, "idle,q"), dir.dir(), [&](pid_t pid) { stop.start(pid); });
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectPicture(dir, expected, r);
}

TEST(TrailingClockUnderLoad, TerminalDisplayInTmux) {
  std::string sim = "sim:batches=" + std::to_string(kBatches) + ",seed=" + kSeed;
  std::vector<uint8_t> expected = SimPicture(sim);
  Scratch dir;
  std::string sock = "trail-e2e-" + std::to_string(getpid());
  std::ofstream(dir.Path("pane.sh")) << "cd " << dir.dir() << "\necho $$ > pid.tmp; mv pid.tmp pid\n"
                                     << "exec env PC_COM1=" << sim
                                     << " PC_COM2=none PC_COM3=none PC_COM4=none PC_DISPLAY=terminal PC_KEYS=idle,q"
                                     << " PC_SCREENSHOT=shot.png " << Tool("orvane") << " com1 2>err.txt\n";
  std::ofstream(dir.Path("run.sh")) << "bash pane.sh; echo $? > status.tmp; mv status.tmp status\n";
  BusyHost busy;
  std::string start = "cd " + dir.dir() + " && tmux -L " + sock + " -f /dev/null new-session -d -x 80 -y 24 'bash run.sh'";
  ASSERT_EQ(std::system(start.c_str()), 0);
  for (int i = 0; i < 500 && !std::filesystem::exists(dir.Path("pid")); ++i) std::this_thread::sleep_for(10ms);
  pid_t pid = pid_t(std::atoi(ReadFile(dir.Path("pid")).c_str()));
  ASSERT_GT(pid, 0);
  Stopper stop(2500ms);
  stop.start(pid);
  for (int i = 0; i < 6000 && !std::filesystem::exists(dir.Path("status")); ++i) std::this_thread::sleep_for(10ms);
  std::system(("tmux -L " + sock + " kill-server 2>/dev/null").c_str());
  Result r;
  r.status = std::atoi(ReadFile(dir.Path("status")).c_str());
  r.err = ReadFile(dir.Path("err.txt"));
  ASSERT_TRUE(std::filesystem::exists(dir.Path("status"))) << "the program did not end";
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectPicture(dir, expected, r);
}

}  // namespace
}  // namespace e2e
