// KEYS.COM, a fixture of the DOSBox tests: puts keystrokes into the BIOS keyboard buffer
// (INT 16h AH=05h) for the next program to find, as if typed ahead.
//   KEYS word...   each word in hexadecimal: scan code in the high byte, character code in
//                  the low byte (2E03 Ctrl-C, 0000 what the BIOS stores for Ctrl-Break).
// Exit status 1 when a word is no number or the buffer is full.
#include "pc/program.h"
#include "pc/runtime.h"

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    int16_t word;
    if (sscanf(argv[i], "%x", &word) != 1) return 1;
    uint16_t ax = 0x0500;
    asm volatile("int $0x16" : "+a"(ax) : "c"(uint16_t(word)) : "memory", "cc");
    if (uint8_t(ax) != 0) return 1;  // AL = 1: the buffer is full
  }
  return 0;
}
