// Keyboard and the interrupt keys (Ctrl-C, Ctrl-Break).
#pragma once
#include <cstdint>

// Non-zero when a keystroke is waiting; the keystroke stays waiting.
// This poll is where Ctrl-C and Ctrl-Break are noticed: they are never handed out as
// keystrokes; instead the handler installed with ctrlbrk runs here, in the caller's flow.
// On the virtual PC a poll that finds the program idle (no interrupt taken, no shared word
// stored by the main flow and no graphics call since the previous poll) sleeps until the
// next thing the processor could see: an interrupt falling due, a key, a presenter frame.
int16_t kbhit();

// Takes one waiting keystroke code without echo, waiting for one if none is there. A key
// that delivers two codes (a function or cursor key) hands out 0 first, then its scan code.
int16_t getch();

// Install `handler` for Ctrl-C and Ctrl-Break. When one of them is noticed at a keyboard
// poll the handler runs; a result of 0 ends the program at once with exit status 0, without
// the normal end-of-program processing; any other result lets the program go on where it
// was. An interrupt key noticed before the first ctrlbrk is held, and handed to the handler
// at the first keyboard poll after ctrlbrk has installed one: the program's own way out then
// runs, however early the key came. Keys still held when the program ends are dropped.
void ctrlbrk(int16_t (*handler)());
