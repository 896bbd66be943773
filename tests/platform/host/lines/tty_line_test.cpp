// tty: against the kernel's own pty pair. The test holds the master end and plays the
// device; the line opens the other end as a serial port. (A pty cannot make parity or
// framing errors or breaks: the marked stream is covered by the decoder's table.)
#include "lines/tty_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "line_factory.h"
#include "line_harness.h"
#include "lines/lock_file.h"
#include "lines/pty_line.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;
using vpc::testing::data_of;
using vpc::testing::Notes;
using vpc::testing::receive;

// Closing `master` hangs up the other end, which is how a test unplugs the device. `slave` is the
// path the line opens.
struct Pty {
  FileDescriptor master;
  std::string slave;
  Pty() {
    std::string error;
    // A constructor cannot use the fatal ASSERT macros, so a failure is recorded and the object is
    // left without a usable pair.
    if (!open_raw_pty(master, slave, error)) ADD_FAILURE() << error;
  }
  void send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(master.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Returns one piece of at most 256 bytes, which need not be all that was sent. Empty means
  // timeout, hangup or error. The poll comes first because a read with nothing there could block,
  // and the sign of `n` is checked before the cast because -1 would become a huge size.
  std::vector<uint8_t> read_some(int timeout_ms = 2000) {
    pollfd p{master.get(), POLLIN, 0};
    std::vector<uint8_t> got(256);
    if (poll(&p, 1, timeout_ms) <= 0) return {};
    ssize_t n = ::read(master.get(), got.data(), got.size());
    got.resize(n > 0 ? size_t(n) : 0);
    return got;
  }
};

// The divisor counts down from 115200: 2 gives 57600, 12 gives 9600 and 96 gives 1200. Parity and
// stop bits keep the defaults of LineParams.
LineParams params(uint16_t divisor) {
  LineParams p;
  p.divisor = divisor;
  p.data_bits = 8;
  return p;
}

// Returns null after a recorded failure, since ASSERT cannot be used in a function that returns a
// value; callers assert on the result. The port moves into the line. Each caller declares its
// Notes before the line, so they outlive it.
std::unique_ptr<TtyLine> open_tty(const std::string& path, Notes& notes) {
  SerialPort::OpenError error;
  auto port = SerialPort::open(path, error);
  EXPECT_TRUE(port) << error.message;
  if (!port) return nullptr;
  return std::make_unique<TtyLine>(std::move(port), notes.sink());
}

TEST(TtyLine, ReceivesBytesAsSentFFAndZeroIncluded) {
  Pty pty;
  Notes notes;
  auto line = open_tty(pty.slave, notes);
  ASSERT_TRUE(line);
  line->configure(params(2));
  Clock clock = Clock::real();
  // Each value tempts some terminal mode: 11 and 13 are flow control, 03 is the interrupt
  // character, 7F erases, 0D may become 0A, and 80 loses its top bit when stripped. With PARMRK
  // the kernel also doubles FF, so FF 00 FF FF is read as FF FF 00 FF FF FF FF and must be folded
  // back, without taking FF 00 for an error mark.
  const std::vector<uint8_t> sent = {0x01, 0xFF, 0x00, 0xFF, 0xFF, 0x80, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F};
  pty.send(sent);
  auto got = receive(*line, clock, sent.size());
  EXPECT_EQ(data_of(got), sent);
  for (const LineChar& c : got) EXPECT_EQ(c.errors, 0);
  EXPECT_TRUE(notes.lines.empty());
}

TEST(TtyLine, SendsWhatTheUartTransmits) {
  Pty pty;
  Notes notes;
  auto line = open_tty(pty.slave, notes);
  ASSERT_TRUE(line);
  // The line is never serviced in this test, so transmit alone has to get the bytes out. The 0A
  // would arrive as 0D 0A if output processing were on.
  line->transmit(0x55, 0);
  line->transmit(0xFF, 0);
  line->transmit(0x0A, 0);
  std::vector<uint8_t> got;
  while (got.size() < 3) {
    auto some = pty.read_some();
    if (some.empty()) break;
    got.insert(got.end(), some.begin(), some.end());
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{0x55, 0xFF, 0x0A}));
}

TEST(TtyLine, SetsTheProgrammedFormatAndPutsThePortBack) {
  Pty pty;
  termios before{};
  // On Linux the settings read or set through the master are those of the other end, so the test
  // sees what the line does without opening the port itself.
  ASSERT_EQ(tcgetattr(pty.master.get(), &before), 0);
  // Something a previous user left: cooked, 9600, 7E1.
  before.c_lflag |= ICANON | ECHO;
  before.c_iflag |= ICRNL;
  before.c_cflag = (before.c_cflag & ~tcflag_t(CSIZE)) | CS7 | PARENB;
  cfsetspeed(&before, B9600);
  ASSERT_EQ(tcsetattr(pty.master.get(), TCSANOW, &before), 0);
  // Reads the settings back because the kernel does not keep all that was asked: a pty stays at
  // eight bits without parity. The comparison at the end needs what was really in force.
  ASSERT_EQ(tcgetattr(pty.master.get(), &before), 0);

  std::string lock = "/var/lock/" + LockFile::name_for(pty.slave);
  {
    Notes notes;
    // The line lives only inside this block. Its destruction at the closing brace must restore the
    // settings and remove the lock, which the checks after the block rely on.
    auto line = open_tty(pty.slave, notes);
    ASSERT_TRUE(line);
    EXPECT_TRUE(fs::exists(lock) || !fs::exists("/var/lock")) << lock;
    struct Case {
      uint16_t divisor;
      uint8_t data_bits, parity, stop_bits;
      tcflag_t parity_flags, stop;
      uint32_t rate;
    };
    // The order matters too: the last case, no parity after mark parity, also shows that PARODD
    // and CMSPAR are cleared again.
    const std::vector<Case> cases = {
        {2, 8, 'N', 1, 0, 0, 57600},
        {6, 8, 'N', 1, 0, 0, 19200},
        {12, 7, 'E', 1, PARENB, 0, 9600},
        {1, 5, 'O', 2, PARENB | PARODD, CSTOPB, 115200},
        {96, 8, 'M', 1, PARENB | PARODD | CMSPAR, 0, 1200},
        {4, 8, 'N', 1, 0, 0, 28800},  // no Bnnn constant: termios2
    };
    for (const Case& c : cases) {
      LineParams p = params(c.divisor);
      p.data_bits = c.data_bits;
      p.parity = c.parity;
      p.stop_bits = c.stop_bits;
      line->configure(p);
      termios t{};
      ASSERT_EQ(tcgetattr(pty.master.get(), &t), 0);
      // A pty forces CS8 and clears PARENB whatever is asked; the rest of the format stays.
      EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parity_flags & ~tcflag_t(PARENB)) << c.divisor;
      EXPECT_EQ(t.c_cflag & CSTOPB, c.stop) << c.divisor;
      EXPECT_EQ(t.c_iflag & (INPCK | PARMRK | IGNPAR | IGNBRK | BRKINT | ISTRIP | IXON), tcflag_t(INPCK | PARMRK));
      EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
      EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
      EXPECT_EQ(read_custom_speed(pty.master.get()), c.rate) << c.divisor;
    }
    EXPECT_TRUE(notes.lines.empty());
    // A pty has no modem lines: the line says so.
    EXPECT_FALSE(line->set_modem_control(true, true));
    EXPECT_EQ(line->modem_status(), std::nullopt);
  }
  termios after{};
  // The master has stayed open, so the pair and its settings outlive the line's own descriptor.
  ASSERT_EQ(tcgetattr(pty.master.get(), &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_FALSE(fs::exists(lock));
}

TEST(TtyLine, AnUnpluggedPortGoesQuietAndComesBackAtTheSamePath) {
  fs::path dir = fs::temp_directory_path() / ("vpc-tty-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string link = (dir / "port").string();
  // Held by pointer so that the pair can be destroyed while the line still has it open.
  auto first = std::make_unique<Pty>();
  std::string error;
  ASSERT_TRUE(make_link(link, first->slave, error)) << error;

  Notes notes;
  auto line = open_tty(link, notes);
  ASSERT_TRUE(line);
  line->configure(params(2));
  Clock clock = Clock::real();
  first->send({1, 2, 3});
  EXPECT_EQ(data_of(receive(*line, clock, 3)), (std::vector<uint8_t>{1, 2, 3}));

  first.reset();  // unplugged mid-stream
  std::vector<LineChar> got;
  testing::pump(*line, clock, 3 * kSecond, got, [&] { return !line->present(); });
  EXPECT_FALSE(line->present());
  EXPECT_EQ(notes.count("is gone"), 1);
  EXPECT_EQ(line->wait_fd(), -1);
  // With no fd to wait on, the pump services the line only at its deadline: coming back
  // below is its retry.

  Pty second;
  // The line knows only the link, so pointing it at another pair stands for a device plugged in
  // again under the same name.
  ASSERT_TRUE(make_link(link, second.slave, error)) << error;
  testing::pump(*line, clock, 5 * kSecond, got, [&] { return line->present(); });
  ASSERT_TRUE(line->present());
  EXPECT_EQ(notes.count("is back"), 1);
  // Still one: the retries made while the port was away added no further note.
  EXPECT_EQ(notes.count("is gone"), 1);
  termios t{};
  ASSERT_EQ(tcgetattr(second.master.get(), &t), 0);
  // No configure call follows the return, so 57600, from divisor 2, can only come from the format
  // the line remembered.
  EXPECT_EQ(cfgetospeed(&t), speed_t(B57600)) << "the programmed format is set again";

  second.send({4, 0xFF, 5});
  EXPECT_EQ(data_of(receive(*line, clock, 3)), (std::vector<uint8_t>{4, 0xFF, 5}));
  line.reset();
  { std::error_code ignored; fs::remove_all(dir, ignored); }
}

}  // namespace
}  // namespace vpc
