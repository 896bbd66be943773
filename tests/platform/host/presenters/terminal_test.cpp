// The terminal side of the presenters: key decoding, raw mode and its restoration, also
// from a crash signal.
#include "presenters/terminal.h"

#include <gtest/gtest.h>

#include "case_names.h"
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace vpc {
namespace {

// Empties the keyboard in order, asking key_waiting() before each take(). An extended key shows up
// as two entries, 0 and then its scan code.
std::vector<int> drain(Keyboard& k) {
  std::vector<int> codes;
  while (k.key_waiting()) codes.push_back(k.take());
  return codes;
}

struct DecodeCase {
  const char* what;
  std::string bytes;
  std::vector<int> codes;  // after a flush
  // Counted apart from the codes, because the interrupt key leaves no entry among them: "a",
  // Ctrl-C, "b" gives two codes and one interrupt.
  int interrupts = 0;
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesBiosCodes) {
  const DecodeCase& c = GetParam();
  Keyboard k;
  KeyDecoder d;
  d.feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), k);
  // Stands for the pause after the last byte. It settles what the decoder still holds: a lone ESC
  // becomes 0x1B, while the unfinished "\x1b[1;5" yields nothing.
  d.flush(k);
  EXPECT_EQ(drain(k), c.codes) << c.what;
  // Each successful take uses up one interrupt, so the number of rounds is the number of presses.
  int n = 0;
  while (k.take_interrupt_key()) ++n;
  EXPECT_EQ(n, c.interrupts) << c.what;
}

// Cursor up, "\x1b[A", is expected as 0, 0x48, and "\x1b[1;5A" gives the same because the modifier
// is ignored. Some literals are split, as in "a\x03" "b", because a hex escape takes in every hex
// digit that follows and would swallow the b. The q after "\x1b[?1;2c" shows that an unknown
// sequence is dropped up to its final byte and no further.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTable,
    ::testing::Values(
        DecodeCase{"letters as typed", "aZ1 ", {'a', 'Z', '1', ' '}},
        DecodeCase{"enter is CR, DEL is backspace", "\r\x7f\x08\t", {0x0D, 0x08, 0x08, 0x09}},
        DecodeCase{"ctrl-c is the interrupt key", "a\x03" "b", {'a', 'b'}, 1},
        DecodeCase{"lone esc after the pause", "\x1b", {0x1B}},
        DecodeCase{"two escs", "\x1b\x1b", {0x1B, 0x1B}},
        DecodeCase{"cursor keys, CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 0x48, 0, 0x50, 0, 0x4D, 0, 0x4B}},
        DecodeCase{"cursor keys, SS3", "\x1bOA\x1bOD", {0, 0x48, 0, 0x4B}},
        DecodeCase{"home and end forms", "\x1b[H\x1b[F\x1bOH\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
                   {0, 0x47, 0, 0x4F, 0, 0x47, 0, 0x47, 0, 0x4F, 0, 0x47, 0, 0x4F}},
        DecodeCase{"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0, 0x52, 0, 0x53, 0, 0x49, 0, 0x51}},
        DecodeCase{"F1-F4, SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E}},
        DecodeCase{"F1, F5-F12, CSI", "\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
                   {0, 0x3B, 0, 0x3F, 0, 0x40, 0, 0x44, 0, 0x85, 0, 0x86}},
        DecodeCase{"Linux console F1, F5", "\x1b[[A\x1b[[E", {0, 0x3B, 0, 0x3F}},
        DecodeCase{"modifier parameters", "\x1b[1;5A\x1b[3;2~", {0, 0x48, 0, 0x53}},
        DecodeCase{"shift-tab", "\x1b[Z", {0, 0x0F}},
        DecodeCase{"alt with a letter", "\x1bx\x1bQ", {0, 0x2D, 0, 0x10}},
        DecodeCase{"esc then a digit", "\x1b" "5", {0x1B, '5'}},
        DecodeCase{"unknown sequence dropped whole", "\x1b[99~\x1b[?1;2cq", {'q'}},
        DecodeCase{"non-ASCII bytes dropped", "\xc3\xa9z", {'z'}},
        DecodeCase{"unfinished sequence at the pause", "\x1b[1;5", {}}),
    case_names::FromWhat());

TEST(KeyDecoder, LoneEscWaitsForThePauseAndSplitSequencesJoin) {
  Keyboard k;
  KeyDecoder d;
  const uint8_t esc = 0x1B, rest[] = {'[', 'A'};
  // No flush comes between the two feeds, so the decoder has to carry the ESC over and join it
  // with "[A" into a single cursor key.
  d.feed(&esc, 1, k);
  EXPECT_TRUE(d.pending());
  EXPECT_FALSE(k.key_waiting()) << "ESC must wait: a sequence may follow in the next read";
  d.feed(rest, 2, k);
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(drain(k), (std::vector<int>{0, 0x48}));
}

// The slave end plays the terminal under test, and the master end receives what a real terminal
// would be sent. Both descriptors belong to this object and are closed with it.
struct Pty {
  int master = -1, slave = -1;
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  // Collects output until 50 ms pass with nothing new. Reading consumes the bytes, so a second
  // call returns only what was written since the first.
  std::string output() const {
    std::string s;
    char buf[256];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) break;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, size_t(n));
    }
    return s;
  }
};

// Compares the flag words and control characters one by one, which leaves padding bytes and line
// speeds out of the result.
bool same(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(TerminalMode, RawWhileAliveAndRestoredAfter) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  {
    // The inner block ends this object's life before the settings are read again, so its
    // destructor has done the restoring by then.
    TerminalMode mode(pty.slave, pty.slave);
    ASSERT_TRUE(mode.raw());
    termios raw{};
    ::tcgetattr(pty.slave, &raw);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG)) << "Ctrl-C must arrive as a byte";
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_TRUE(raw.c_oflag & OPOST) << "console text keeps its line ends";
    mode.set_alternate_screen(true);
    EXPECT_NE(pty.output().find("\x1b[?1049h"), std::string::npos);
  }
  termios after{};
  ::tcgetattr(pty.slave, &after);
  EXPECT_TRUE(same(before, after));
  // The earlier output() call already consumed the enter sequence, so this text was written
  // afterwards.
  EXPECT_NE(pty.output().find("\x1b[?1049l"), std::string::npos) << "the alternate screen is left";
}

TEST(TerminalMode, CrashSignalRestoresTheTerminalThenDiesOfIt) {
  // Each signal gets a fresh pseudo-terminal, so one round's settings cannot hide a failure in the
  // next.
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
    Pty pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The signal must end a process, so it is raised in a child while the mode is active. The
    // destructor never runs there, which leaves restoration to the signal handling alone. _exit
    // would end the child without running the test framework's cleanup a second time.
    if (child == 0) {
      TerminalMode mode(pty.slave, pty.slave);
      mode.set_alternate_screen(true);
      ::raise(sig);
      ::_exit(99);  // not reached: the default action ends the process
    }
    int status = 0;
    // Waiting first ensures the child has finished restoring before the settings are read. The
    // parent's own open descriptors keep the pseudo-terminal and its output available after the
    // child dies.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit with status 99 would fail here, since that is not death by a signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << " status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    termios after{};
    ::tcgetattr(pty.slave, &after);
    EXPECT_TRUE(same(before, after)) << "signal " << sig;
    std::string out = pty.output();
    size_t enter = out.find("\x1b[?1049h"), leave = out.find("\x1b[?1049l");
    // Checked separately because npos is the largest size_t: a missing leave sequence would pass
    // the order check below.
    EXPECT_NE(leave, std::string::npos) << "signal " << sig;
    EXPECT_GT(leave, enter);
  }
}

}  // namespace
}  // namespace vpc
