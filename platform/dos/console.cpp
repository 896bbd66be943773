// The console: standard output through DOS, the keyboard through the BIOS, and the interrupt
// keys Ctrl-C and Ctrl-Break.
//
// Interrupt keys reach us two ways, and both are gathered at the keyboard poll only:
// - DOS notices them during its own calls (here: the INT 21h AH=0Bh each poll makes, and any
//   output call) and calls INT 23h, which we hook from start to exit; our hook only notes it.
// - A Ctrl-C (code 03h) or Ctrl-Break (0000h, put there by the BIOS) that DOS did not take
//   is still in the BIOS keyboard buffer; the poll takes it out before it can be a key.
// Until the program installs its handler with ctrlbrk an interrupt key is held, and the
// first poll after ctrlbrk hands it over.
#include "pc/conio.h"

#include "../common/console.h"
#include "dos.h"

namespace {

far_ptr SavedBreakVector;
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
  uint16_t ax = 0x0B00;  // INT 21h AH=0Bh, input status: where DOS checks for Ctrl-C
  asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
  if (dos_break_noticed) {
    dos_break_noticed = 0;
    BreakPending = true;
  }
  uint16_t key;
  while (bios_peek(key) && is_interrupt_key(key)) {
    bios_read();
    BreakPending = true;  // one press noted by DOS and left in the buffer counts once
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
  SavedBreakVector = dos_getvect(0x23);
  dos_setvect(0x23, far_ptr{near_offset(dos_break_entry), our_segment()});
}

// DOS itself puts INT 23h back from the PSP when the program ends; we do not rely on it.
void console_end() { dos_setvect(0x23, SavedBreakVector); }
