// Port I/O, the interrupt flag and the DOS vector services, in real mode.
#include "pc/cpu.h"
#include "pc/io.h"

#include "dos.h"

uint8_t inportb(uint16_t port) {
  uint8_t v;
  asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port) : "memory");
  return v;
}

void outportb(uint16_t port, uint8_t value) { asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory"); }

// One `out dx, ax`: an 8-bit device sees the low byte at `port`, then the high byte at
// `port` + 1.
void outport(uint16_t port, uint16_t value) { asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port) : "memory"); }

uint16_t irq_save() {
  uint16_t flags;
  asm volatile("pushfw\n\tcli\n\tpopw %w0" : "=r"(flags) : : "memory");
  return flags;
}

void irq_restore(uint16_t flags) { asm volatile("pushw %w0\n\tpopfw" : : "r"(flags) : "memory", "cc"); }

far_ptr dos_getvect(uint8_t vector) {
  uint16_t ax = uint16_t(0x3500 | vector), off, seg;
  // INT 21h AH=35h returns ES:BX; ES must be ours again before gcc's code runs.
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w2\n\tpopw %%es"
               : "+a"(ax), "=b"(off), "=d"(seg)
               :
               : "memory", "cc");
  return far_ptr{off, seg};
}

void dos_setvect(uint8_t vector, far_ptr handler) {
  uint16_t ax = uint16_t(0x2500 | vector);
  // INT 21h AH=25h takes the handler in DS:DX.
  asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
               : "+a"(ax)
               : "d"(handler.off), "c"(handler.seg)
               : "memory", "cc");
}

far_ptr isr_address(isr_body body) {
  static void (*const stubs[2])() = {dos_isr_stub0, dos_isr_stub1};
  for (int i = 0; i < 2; ++i)
    if (dos_isr_bodies[i] == body) return far_ptr{near_offset(stubs[i]), our_segment()};
  for (int i = 0; i < 2; ++i) {
    if (dos_isr_bodies[i] == nullptr) {
      dos_isr_bodies[i] = body;
      return far_ptr{near_offset(stubs[i]), our_segment()};
    }
  }
  return far_ptr{0, 0};  // out of entries: a vector set to this is never taken by the program
}
