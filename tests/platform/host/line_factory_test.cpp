// make_line: every setting that cannot be had is one SettingError naming the setting and
// saying why; the default port falls back to none quietly; PC_RECORD wraps COM1 only.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <fstream>

#include "line_factory.h"
#include "lines/pty_line.h"
#include "lines/recording.h"
#include "lines/lock_file.h"
#include "lines/socket_line.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;

class LineSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vpc-settings-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { std::error_code ignored; fs::remove_all(dir_, ignored); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  // `record`: the line recorded there (PC_RECORD).
  std::unique_ptr<Line> make(const std::string& setting, const std::string& value, const std::string& record = "") {
    // A fault in the line's setting or in the recording comes out of make() as an exception, so
    // the tests need only one kind of check for both.
    auto line = make_line(parse_line_spec(setting, value), machine_, LineContext{180});
    if (record.empty()) return line;
    return record_line(1, std::move(line), machine_, std::make_shared<Capture>(CapturePlan{record}, 0, 180));
  }

  fs::path dir_;
  Machine machine_{Clock::real()};
};

TEST_F(LineSettings, BadSettingsSayWhatIsWrong) {
  std::ofstream(path("plain")) << "x";
  FileDescriptor master;
  std::string slave, error;
  ASSERT_TRUE(open_raw_pty(master, slave, error)) << error;
  // A live process (init) holds the lock of this pty.
  std::string lock = "/var/lock/" + LockFile::name_for(slave);
  // Not every user may write in the lock folder; where it is not writable, no lock is made and the
  // busy case below is left out.
  bool have_lock_dir = access("/var/lock", W_OK) == 0;
  if (have_lock_dir) std::ofstream(lock) << "         1\n";
  // Takes the lock away on every way out of the test, also when an ASSERT returns early. The
  // error_code form keeps the destructor from throwing.
  struct RemoveLock {
    std::string path;
    ~RemoveLock() { std::error_code ec; fs::remove(path, ec); }
  } remove_lock{have_lock_dir ? lock : ""};
  // A port some other program listens on.
  SocketLine taken(SocketLine::Mode::listen, "127.0.0.1", 0, "PC_COM2", nullptr, 0);
  // The listener asked for port 0, which lets the system choose a free one, so the number has to
  // be read back. taken lives to the end of the test and holds the port until then.
  std::string taken_port = std::to_string(taken.local_port());

  struct Case {
    std::string setting, value, record;
    std::string message;  // a part of it
  };
  // Names under .invalid are reserved and never resolve, so those rows do not depend on the
  // network. The socket path is 121 bytes long, over the 107 that fit in sun_path beside the
  // closing zero.
  std::vector<Case> cases = {
      {"PC_COM1", "file:" + path("missing.rec"), "", "missing.rec': no such file"},
      {"PC_COM1", "file:" + dir_.string(), "", "is a directory"},
      {"PC_COM2", "tty:/dev/ttyNOSUCH7", "", "/dev/ttyNOSUCH7: no such device"},
      {"PC_COM2", "/dev/null", "", "/dev/null is not a serial port"},
      {"PC_COM3", "tcp:no-such-host.invalid:5000", "", "host 'no-such-host.invalid' is not known"},
      {"PC_COM3", "listen:127.0.0.1:" + taken_port, "", "is in use by another program"},
      {"PC_COM3", "listen:192.0.2.1:5000", "", "is not an address of this host"},
      {"PC_COM4", "pty:" + path("plain"), "", "exists and is not a symlink"},
      {"PC_COM1", "sim:colour=red", "", "sim: 'colour' is no option of sim"},
      {"PC_COM1", "sim:channels=0", "", "channels='0': give a number from 1 to 4096"},
      {"PC_COM1", "sim:batches=-1", "", "batches='-1'"},
      {"PC_COM1", "sim:seed=x", "", "seed='x'"},
      {"PC_COM1", "sim:faults=lost:2", "", "fault 'lost:2' needs a rate from 0 to 1"},
      {"PC_COM1", "sim:faults=lost", "", "fault 'lost' needs a rate"},
      {"PC_COM1", "sim:faults=gremlins:0.1", "", "'gremlins' is no fault"},
      {"PC_RECORD", "sim", path("no/such/dir/x.rec"), "cannot write"},
      {"PC_COM2", "rfc2217:no-such-host.invalid:2000", "", "host 'no-such-host.invalid' is not known"},
      {"PC_COM2", "unix:/" + std::string(120, 'u'), "", "longer than the 107 bytes a socket path can have"},
  };
  if (have_lock_dir) cases.push_back({"PC_COM2", "tty:" + slave, "", "is busy: held by pid 1"});
  // Root passes file permission checks, so for root a file without permission bits would not give
  // this error.
  if (geteuid() != 0) {
    std::ofstream(path("locked")) << "x";
    fs::permissions(path("locked"), fs::perms::none);
    cases.push_back({"PC_COM2", "tty:" + path("locked"), "", "permission denied (serial ports belong to the dialout group"});
  }
  for (const Case& c : cases) {
    // The recording is made around a COM1 line, but the error must name PC_RECORD, the setting
    // that has to change.
    std::string setting = c.setting == "PC_RECORD" ? "PC_COM1" : c.setting;
    try {
      make(setting, c.value, c.record);
      ADD_FAILURE() << c.value << ": no error";
    } catch (const SettingError& e) {
      EXPECT_EQ(e.setting, c.setting) << c.value;
      EXPECT_NE(e.message.find(c.message), std::string::npos) << c.value << ": " << e.message;
      EXPECT_EQ(e.text().find('\n'), std::string::npos) << "one line";
    }
  }
  EXPECT_TRUE(fs::exists(path("plain"))) << "pty: left the file alone";
}

TEST_F(LineSettings, TheDefaultPortFallsBackToNoneQuietly) {
  // No node at all, and a node that is no UART (a pty stands in for a phantom /dev/ttyS).
  FileDescriptor master;
  std::string slave, error;
  // The master stays open for the whole test, as the slave's node goes away once the master is
  // closed.
  ASSERT_TRUE(open_raw_pty(master, slave, error)) << error;
  for (const std::string& p : {std::string("/dev/ttyNOSUCH3"), slave}) {
    LineSpec wanted;
    wanted.kind = LineSpec::tty;
    wanted.path = p;
    // This flag makes the difference: a missing device that was asked for by name throws a
    // SettingError, as the test above shows.
    wanted.is_default = true;
    wanted.setting = "PC_COM4";
    auto line = make_line(wanted, machine_, LineContext{});
    EXPECT_EQ(line->describe(), "none") << p;
  }
  // The kernel's console is left alone (it is not even opened).
  std::ifstream active("/sys/class/tty/console/active");
  // The file lists the active consoles separated by blanks. Where it cannot be read the loop does
  // not run, and consoles that are not ttyS ports are passed over.
  for (std::string name; active >> name;) {
    if (name.rfind("ttyS", 0) != 0) continue;
    // A lookup that returns null for every name gives the default settings, whatever the
    // environment of the test run holds.
    Settings s = parse_settings([](const char*) -> const char* { return nullptr; });
    for (const LineSpec& wanted : s.com)
      if (wanted.path == "/dev/" + name) {
        EXPECT_EQ(make_line(wanted, machine_, LineContext{})->describe(), "none") << name;
      }
  }
}

TEST_F(LineSettings, TheLinesOfEachKindAreMade) {
  std::ofstream(path("raw.bin")) << "abc";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"none", "none"},
      {"sim:seed=3,batches=2,channels=16,faults=lost:0.1+burst:1%", "sim"},
      {"file:" + path("raw.bin"), "file:" + path("raw.bin")},
      {"rfc2217:127.0.0.1:1", "rfc2217:127.0.0.1:1"},
      {"unix:" + path("vm.sock"), "unix:" + path("vm.sock")},
  };
  for (const auto& [value, described] : cases) {
    EXPECT_EQ(make("PC_COM2", value)->describe(), described);
  }
  // Kept in a variable, since the link lasts only as long as the line.
  auto pty = make("PC_COM2", "pty:" + path("link"));
  EXPECT_TRUE(fs::is_symlink(path("link")));
  pty.reset();
  // symlink_status() looks at the link itself; a plain exists() would follow it and take a
  // dangling link for a removed one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("link"))));
}

// PC_TAP: an address that cannot be had stops the program; a tap wraps every port.
TEST_F(LineSettings, TheTapListensOrSaysWhyNot) {
  SocketLine taken(SocketLine::Mode::listen, "127.0.0.1", 0, "PC_COM2", nullptr, 0);
  std::ofstream(path("plain")) << "x";
  for (const auto& [value, message] : std::vector<std::pair<std::string, std::string>>{
           {"listen:127.0.0.1:" + std::to_string(taken.local_port()), "is in use by another program"},
           {"unix:" + path("plain"), "exists and is no socket"}}) {
    try {
      make_tap(parse_line_spec("PC_TAP", value));
      ADD_FAILURE() << value << ": no error";
    } catch (const SettingError& e) {
      EXPECT_EQ(e.setting, "PC_TAP");
      EXPECT_NE(e.message.find(message), std::string::npos) << e.message;
    }
  }
  // Without a setting there is no tap: the result is null, not an error.
  EXPECT_EQ(make_tap(std::nullopt), nullptr);
  auto tap = make_tap(parse_line_spec("PC_TAP", "unix:" + path("tap.sock")));
  // The context carries a bare pointer to the tap. tap is declared before line, so it is destroyed
  // after the line that uses it.
  LineContext context{180, tap.get()};
  auto line = make_line(parse_line_spec("PC_COM3", "none"), machine_, context);
  // The port is set to none and is still wrapped, so the tap does not depend on the kind of line
  // behind it.
  EXPECT_NE(dynamic_cast<TapLine*>(line.get()), nullptr);
}

// The program opens COM2 (receiver interrupt on, OUT2 set); COM1 has bytes too, and the
// recording must hold COM2's alone.
TEST_F(LineSettings, RecordKeepsWhatTheOpenedPortReceives) {
  std::string rec = path("opened.rec");
  std::string error;
  // Both ports share this one writer, so a character recorded from the port that is not open would
  // show up in the replay.
  auto writer = std::make_shared<Capture>(CapturePlan{rec}, 0, 180);
  auto com1 = record_line(1, make("PC_COM1", "sim:batches=2,channels=4,seed=1"), machine_, writer);
  auto com2 = record_line(2, make("PC_COM2", "sim:batches=2,channels=4,seed=2"), machine_, writer);
  // Takes characters in steps of 1 ms of made-up time until the line has no more. Two batches of
  // four channel bytes and a terminator give 2 * 5 = 10.
  auto drain = [](Line& line) {
    std::vector<uint8_t> taken;
    for (Nanos t = 0; line.rx_ready_at(t) != kNever; t += kMilli) taken.push_back(line.rx_take().data);
    return taken;
  };
  EXPECT_EQ(drain(*com1).size(), 10u) << "COM1 not open: received, not recorded";
  // COM2 is opened before its drain, because what gets recorded depends on the registers while the
  // characters are taken; COM1 was drained with its own untouched.
  machine_.out(0x2F8 + 1, 0x01);  // IER: received data available
  machine_.out(0x2F8 + 4, 0x08);  // MCR: OUT2
  std::vector<uint8_t> taken = drain(*com2);
  EXPECT_EQ(taken.size(), 10u);
  // The capture may still hold records in memory, so it has to finish before the file is opened
  // for replay.
  ASSERT_TRUE(writer->finish());

  auto source = FileSource::open(rec, error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->kind(), FileSource::Kind::recording);
  std::vector<uint8_t> replayed;
  Record r;
  std::string problem;
  while (source->next(r, problem)) replayed.push_back(r.c.data);
  EXPECT_EQ(replayed, taken);
  EXPECT_TRUE(problem.empty());
}

}  // namespace
}  // namespace vpc
