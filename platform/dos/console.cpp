// The console: standard output through DOS, the keyboard through the BIOS, and the interrupt
// keys Ctrl-C and Ctrl-Break.
//
// Interrupt keys are gathered at the keyboard poll only, from three places:
// - A Ctrl-C (code 03h) or Ctrl-Break (0000h, which the BIOS puts into its buffer) at the
//   head of the BIOS keyboard buffer: the poll takes it out before it can be a key.
// - INT 1Bh, which the BIOS's keyboard handler calls at Ctrl-Break, and
// - INT 23h, which DOS calls when it notices Ctrl-C during one of its own calls (output):
//   both are hooked from start to exit, and our hook only notes the key.
// Until the program installs its handler with ctrlbrk an interrupt key is held, and the
// first poll after ctrlbrk hands it over.
#include "pc/conio.h"

#include "../common/console.h"
#include "dos.h"

namespace {

far_ptr SavedDosBreak;   // INT 23h
far_ptr SavedBiosBreak;  // INT 1Bh
int16_t (*BreakHandler)() = nullptr;
bool BreakPending = false;
int16_t PendingScan = -1;  // the second code of a key that delivers two

void dos_write(const char* p, uint16_t n) {
  uint16_t ax = 0x4000;  // INT 21h AH=40h: write to handle 1, standard output
  asm volatile("int $0x21" : "+a"(ax) : "b"(uint16_t(1)), "c"(n), "d"(near_offset(p)) : "memory", "cc");
}

// INT 16h AH=01h: the key at the head of the BIOS buffer, left there.
bool bios_peek(uint16_t& key) {
  uint16_t ax = 0x0100;
  bool empty;
  asm volatile("int $0x16" : "+a"(ax), "=@ccz"(empty) : : "memory");
  key = ax;
  return !empty;
}

// INT 16h AH=00h: takes the key at the head, waiting for one.
uint16_t bios_read() {
  uint16_t ax = 0x0000;
  asm volatile("int $0x16" : "+a"(ax) : : "memory", "cc");
  return ax;
}

bool is_interrupt_key(uint16_t key) { return key == 0x0000 || (key & 0xFF) == 0x03; }

void gather_interrupt_keys() {
  uint16_t key;
  while (bios_peek(key) && is_interrupt_key(key)) {
    bios_read();
    BreakPending = true;
  }
  // A Ctrl-Break noted by INT 1Bh and its 0000h in the buffer count once: both come from
  // one run of the keyboard handler, between two polls.
  if (dos_break_noticed) {
    dos_break_noticed = 0;
    BreakPending = true;
  }
}

}  // namespace

void console_write(const char* text, uint16_t n) {
  uint16_t start = 0;
  for (uint16_t i = 0; i < n; ++i) {
    if (text[i] != '\n') continue;
    if (i > start) dos_write(text + start, uint16_t(i - start));
    dos_write("\r\n", 2);
    start = uint16_t(i + 1);
  }
  if (n > start) dos_write(text + start, uint16_t(n - start));
}

int16_t kbhit() {
  gather_interrupt_keys();
  if (BreakPending && BreakHandler) {
    BreakPending = false;
    if (BreakHandler() == 0) dos_exit(0);
  }
  uint16_t key;
  return (PendingScan >= 0 || bios_peek(key)) ? 1 : 0;
}

int16_t getch() {
  if (PendingScan >= 0) {
    int16_t scan = PendingScan;
    PendingScan = -1;
    return scan;
  }
  while (!kbhit()) {
  }
  uint16_t key = bios_read();
  uint8_t code = uint8_t(key), scan = uint8_t(key >> 8);
  if (code == 0x00 || (code == 0xE0 && scan != 0)) {
    PendingScan = scan;
    return 0;
  }
  return code;
}

void ctrlbrk(int16_t (*handler)()) { BreakHandler = handler; }

void console_start() {
  far_ptr ours{near_offset(dos_break_entry), our_segment()};
  SavedDosBreak = dos_getvect(0x23);
  SavedBiosBreak = dos_getvect(0x1B);
  dos_setvect(0x23, ours);
  dos_setvect(0x1B, ours);
}

// DOS puts INT 23h back from the PSP when a program ends, but not INT 1Bh: both go back here,
// on every way out (dos_exit).
void console_end() {
  dos_setvect(0x1B, SavedBiosBreak);
  dos_setvect(0x23, SavedDosBreak);
}
