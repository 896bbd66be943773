// The terminal that runs the program: its keyboard in raw mode, its alternate screen, and
// the decoding of what its keys send.
#pragma once
#include <termios.h>

#include <csignal>

#include <cstdint>

#include "keyboard/key_codes.h"
#include "keyboard/keyboard.h"

namespace vpc {

// Raw input on a terminal for as long as it lives: no line editing, no echo, no signal
// keys (Ctrl-C arrives as 0x03), no flow control, CR not turned into LF; output
// processing stays on, so console text keeps its line ends. The saved mode comes back in
// the destructor, and also from a crash signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE): the
// handler puts the mode back and, when the alternate screen is on, leaves it, with
// async-signal-safe calls only, then raises the signal again with its default action.
// One at a time per process.
class TerminalMode {
 public:
  // `in` is put in raw mode; `out` (may be -1) is where the alternate screen is shown.
  TerminalMode(int in, int out);
  ~TerminalMode();
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  bool raw() const { return raw_; }
  // Enters or leaves the alternate screen (the cursor hidden while in it). Callers keep
  // these writes apart from other output to `out`.
  void set_alternate_screen(bool on);
  bool alternate_screen() const { return alternate_; }

 private:
  int in_, out_;
  bool raw_ = false;
  bool alternate_ = false;
  termios saved_{};
  struct ::sigaction old_[4]{};
};

// Turns the bytes a terminal sends into keys: ASCII codes as they are (DEL as Backspace
// 0x08), 0x03 as the interrupt key, the ESC sequences of cursor, editing and function
// keys (CSI and SS3 forms, with or without modifier parameters, and the Linux console's
// F1-F5) as 0 and a scan code, ESC with a letter as Alt and that letter. A lone ESC stays
// pending until the caller's pause runs out (flush), then it is the Esc key 0x1B.
// Sequences it does not know are dropped whole; bytes of 0x80 and above are dropped.
class KeyDecoder {
 public:
  void feed(const uint8_t* data, size_t n, Keyboard& keyboard);
  // True while an ESC waits to see whether a sequence follows.
  bool pending() const { return len_ > 0; }
  // The pause ran out: what is pending is taken as typed.
  void flush(Keyboard& keyboard);

 private:
  void byte(uint8_t c, Keyboard& keyboard);
  void finish_sequence(Keyboard& keyboard);
  static constexpr size_t kMaxSequence = 32;
  char seq_[kMaxSequence]{};  // ESC and what followed it so far
  size_t len_ = 0;
};

}  // namespace vpc
