// What a key hands to the program, as the PC BIOS keyboard service does: an ASCII code, or
// for keys without one 0 followed by the key's scan code (set 1, as the BIOS reports it).
// Presenters turn their host's key events into these.
#pragma once
#include <cstdint>

#include "keyboard/keyboard.h"

namespace vpc {

namespace scan {
constexpr uint8_t kShiftTab = 0x0F;
constexpr uint8_t kF1 = 0x3B;  // F1..F10 are 0x3B..0x44
constexpr uint8_t kF11 = 0x85;
constexpr uint8_t kF12 = 0x86;
constexpr uint8_t kHome = 0x47;
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kPageUp = 0x49;
constexpr uint8_t kLeft = 0x4B;
constexpr uint8_t kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F;
constexpr uint8_t kDown = 0x50;
constexpr uint8_t kPageDown = 0x51;
constexpr uint8_t kInsert = 0x52;
constexpr uint8_t kDelete = 0x53;

// F1..F12 (n = 1..12).
constexpr uint8_t function_key(int n) { return n <= 10 ? uint8_t(kF1 + n - 1) : uint8_t(kF11 + n - 11); }

// Alt with a letter: 0, then the letter key's scan code. 0 for anything but a..z.
constexpr uint8_t alt_letter(char c) {
  constexpr uint8_t codes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return c >= 'a' && c <= 'z' ? codes[c - 'a'] : 0;
}
}  // namespace scan

struct KeyEvent {
  enum Kind : uint8_t { none, ascii, extended, interrupt } kind = none;
  uint8_t code = 0;  // ASCII code or scan code
  bool operator==(const KeyEvent&) const = default;
};

inline void deliver(Keyboard& keyboard, KeyEvent k) {
  switch (k.kind) {
    case KeyEvent::ascii: keyboard.push_key(k.code); break;
    case KeyEvent::extended: keyboard.push_extended(k.code); break;
    case KeyEvent::interrupt: keyboard.push_interrupt_key(); break;
    case KeyEvent::none: break;
  }
}

}  // namespace vpc
