// The processor's interrupt flag and the real-mode interrupt vector table.
//
// Interrupts are taken only between instructions while the flag is set. On the virtual PC
// an "instruction boundary" is an interrupt point: every call into the platform (port
// access, shared-word access, keyboard poll, graphics call). A handler entered through the
// vector table runs whole with the flag clear, never nested.
#pragma once
#include <cstdint>

// Save the flags and clear the interrupt flag (PUSHF; CLI). The result is opaque: hand it
// to irq_restore, which puts the interrupt flag back as it was (POPF). Pairs may nest.
// No interrupt is taken between irq_save and its irq_restore; one requested meanwhile is
// taken at the first interrupt point after the flag is set again.
uint16_t irq_save();
void irq_restore(uint16_t flags);

// A real-mode far pointer as the vector table holds it: offset first, then segment.
struct far_ptr {
  uint16_t off;
  uint16_t seg;
};

inline bool far_ptr_is_null(far_ptr p) { return p.off == 0 && p.seg == 0; }

// The body of a hardware interrupt handler: a plain procedure without arguments or result.
// The platform's entry code saves every register the body may change, gives it the
// program's own data, and returns from the interrupt when it is done.
typedef void (*isr_body)();

// The far address at which the hardware enters `body` through the platform's entry code.
// The same body always gives the same address. At most a few bodies per program.
far_ptr isr_address(isr_body body);

// DOS INT 21h AH=35h: the handler now held by interrupt vector `vector`. Reports no error.
far_ptr dos_getvect(uint8_t vector);

// DOS INT 21h AH=25h: make `handler` the handler of interrupt vector `vector`. Reports no
// error. Takes effect for the next interrupt through that vector.
void dos_setvect(uint8_t vector, far_ptr handler);
