/*
 * Puts a terminal into raw mode and back, and turns the bytes it sends into keys. TerminalMode
 * saves the mode, changes it and installs crash handlers, and its destructor undoes these steps in
 * reverse. A signal handler gets no object, so what it needs is mirrored in globals that
 * TerminalMode keeps current. KeyDecoder works apart from this: feed hands over one byte at a
 * time, an ESC sequence gathers in seq_ until it is complete and translated, and flush settles
 * what a pause leaves pending.
 */
#include "presenters/terminal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/fd.h"

namespace vpc {

namespace {

// Cleared with the attributes reset, so cells the picture leaves free keep the terminal's
// own background (a light theme stays light around the picture). Leaving turns auto-wrap
// back on, which the status row turns off while it is written.
constexpr char kEnterAlternate[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
constexpr char kLeaveAlternate[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// The order and count must match old_, which keeps the previous action of each signal at the same
// index.
constexpr int kCrashSignals[4] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

// What a crash handler needs, process-wide since a signal handler can reach nothing else.
// `saved` is written before `in` or `out` is armed and not touched while they are.
termios g_saved{};
std::atomic<int> g_in{-1}, g_out{-1};
std::atomic<bool> g_alternate{false};
// A lock in these atomics could deadlock the handler if the signal interrupted its holder.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void on_crash(int sig) {
  int out = g_out.load();
  if (out >= 0 && g_alternate.load()) write_all(out, kLeaveAlternate, sizeof kLeaveAlternate - 1);
  int in = g_in.load();
  if (in >= 0) ::tcsetattr(in, TCSANOW, &g_saved);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

TerminalMode::TerminalMode(int in, int out) : in_(in), out_(out) {
  // If `in` is negative or not a terminal, raw_ stays false and the mode is left alone here and in
  // the destructor.
  if (in_ >= 0 && ::tcgetattr(in_, &saved_) == 0) {
    termios raw = saved_;
    raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // A read returns as soon as one byte is there, with no timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_saved = saved_;
    raw_ = ::tcsetattr(in_, TCSANOW, &raw) == 0;
  }
  if (raw_) g_in.store(in_);
  g_out.store(out_);
  struct ::sigaction sa {};
  sa.sa_handler = on_crash;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND and SA_NODEFER let a second crash inside the handler end the process instead of
  // looping or blocking.
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int i = 0; i < 4; ++i) ::sigaction(kCrashSignals[i], &sa, &old_[i]);
}

TerminalMode::~TerminalMode() {
  set_alternate_screen(false);
  for (int i = 0; i < 4; ++i) ::sigaction(kCrashSignals[i], &old_[i], nullptr);
  g_in.store(-1);
  g_out.store(-1);
  // TCSADRAIN lets output already written, such as the switch back from the alternate screen, go
  // out before the mode changes.
  if (raw_) ::tcsetattr(in_, TCSADRAIN, &saved_);
}

void TerminalMode::set_alternate_screen(bool on) {
  if (on == alternate_ || out_ < 0) return;
  alternate_ = on;
  // On entering, the flag is up before the bytes go out, so a crash during the write still makes
  // the handler leave the alternate screen.
  g_alternate.store(on);
  if (on)
    write_all(out_, kEnterAlternate, sizeof kEnterAlternate - 1);
  else
    write_all(out_, kLeaveAlternate, sizeof kLeaveAlternate - 1);
}

// ---- key decoding ----

void KeyDecoder::feed(const uint8_t* data, size_t n, Keyboard& keyboard) {
  for (size_t i = 0; i < n; ++i) byte(data[i], keyboard);
}

// len_ is the state: 0 is plain input, 1 is an ESC waiting, and from 2 on seq_[1] tells the CSI
// form '[' from the SS3 form 'O'.
void KeyDecoder::byte(uint8_t c, Keyboard& keyboard) {
  if (len_ == 0) {
    if (c == 0x1B)
      seq_[len_++] = 0x1B;
    else if (c == 0x03)
      keyboard.push_interrupt_key();
    else if (c == 0x7F)
      keyboard.push_key(0x08);
    else if (c < 0x80)
      keyboard.push_key(c);
    return;
  }
  if (len_ == 1) {
    if (c == '[' || c == 'O') {
      seq_[len_++] = char(c);
      return;
    }
    if (c == 0x1B) {  // the first ESC stood alone
      // len_ stays 1, so the second ESC is now the one that waits.
      keyboard.push_key(0x1B);
      return;
    }
    len_ = 0;
    if (uint8_t alt = scan::alt_letter(char(c)); alt != 0) {
      keyboard.push_extended(alt);
    } else {
      keyboard.push_key(0x1B);
      // With len_ back at 0, the byte is decoded as plain input, so this recursion goes one level
      // deep.
      byte(c, keyboard);
    }
    return;
  }
  seq_[len_++] = char(c);
  if (seq_[1] == 'O') return finish_sequence(keyboard);
  // This must come before the final-byte test, because '[' lies in the range 0x40 to 0x7E and
  // would end the sequence too early.
  if (len_ == 3 && c == '[') return;              // the Linux console's ESC [ [ x
  if (len_ == 4 && seq_[2] == '[') return finish_sequence(keyboard);
  if (c >= 0x40 && c <= 0x7E) return finish_sequence(keyboard);
  if (c < 0x20 || c > 0x7E || len_ == kMaxSequence) len_ = 0;  // not a sequence we could know
}

void KeyDecoder::finish_sequence(Keyboard& keyboard) {
  const char final = seq_[len_ - 1];
  const bool ss3 = seq_[1] == 'O';
  uint8_t code = 0;
  if (!ss3 && len_ == 4 && seq_[2] == '[') {
    if (final >= 'A' && final <= 'E') code = scan::function_key(final - 'A' + 1);
  } else {
    int first = 0;  // the first numeric parameter
    // Stops at the first non-digit, so modifiers are ignored: ESC [ 3 ; 5 ~ gives 3, the same
    // Delete as without them.
    for (size_t i = 2; i + 1 < len_ && seq_[i] >= '0' && seq_[i] <= '9'; ++i) first = first * 10 + (seq_[i] - '0');
    switch (final) {
      case 'A': code = scan::kUp; break;
      case 'B': code = scan::kDown; break;
      case 'C': code = scan::kRight; break;
      case 'D': code = scan::kLeft; break;
      case 'H': code = scan::kHome; break;
      case 'F': code = scan::kEnd; break;
      case 'Z': code = scan::kShiftTab; break;
      case 'P': case 'Q': case 'R': case 'S': code = scan::function_key(final - 'P' + 1); break;
      case 'M':
        if (ss3) {
          len_ = 0;
          keyboard.push_key(0x0D);  // keypad Enter in application mode
          return;
        }
        break;
      case '~':
        switch (first) {
          case 1: case 7: code = scan::kHome; break;
          case 2: code = scan::kInsert; break;
          case 3: code = scan::kDelete; break;
          case 4: case 8: code = scan::kEnd; break;
          case 5: code = scan::kPageUp; break;
          case 6: code = scan::kPageDown; break;
          // The numbers skip 16 and 22, hence three offsets: 15 is F5, 17 is F6, 21 is F10 and 23
          // is F11.
          case 11: case 12: case 13: case 14: case 15: code = scan::function_key(first - 10); break;
          case 17: case 18: case 19: case 20: case 21: code = scan::function_key(first - 11); break;
          case 23: case 24: code = scan::function_key(first - 12); break;
          default: break;
        }
        break;
      default: break;
    }
  }
  len_ = 0;
  if (code) keyboard.push_extended(code);
}

// A sequence broken off after three or more bytes is dropped without a key.
void KeyDecoder::flush(Keyboard& keyboard) {
  if (len_ == 1) {
    keyboard.push_key(0x1B);
  } else if (len_ == 2) {  // Alt with '[' or 'O'
    keyboard.push_key(0x1B);
    keyboard.push_key(uint8_t(seq_[1]));
  }
  len_ = 0;
}

}  // namespace vpc
