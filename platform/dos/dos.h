// The DOS platform's private pieces, shared by its own files.
#pragma once
#include <cstdint>

#include "pc/cpu.h"

// A near pointer as the 16-bit offset in our segment that DOS and the BIOS are handed.
template <typename T>
inline uint16_t near_offset(T* p) {
  return uint16_t(reinterpret_cast<uintptr_t>(p));
}

inline uint16_t our_segment() {
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

// Ends the program with `status` (INT 21h AH=4Ch) after putting back what it hooked.
[[noreturn]] void dos_exit(uint8_t status);

// Hooked at start, put back at exit (console.cpp).
void console_start();
void console_end();

extern "C" {
// crt0.S
extern uint16_t dos_data_segment;          // our segment, for the interrupt entry
extern volatile uint8_t dos_break_noticed;  // set by our INT 23h hook
extern isr_body dos_isr_bodies[2];
void dos_isr_stub0();
void dos_isr_stub1();
void dos_break_entry();
}
