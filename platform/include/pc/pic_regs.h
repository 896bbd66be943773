// The PC's master 8259A interrupt controller.
#pragma once
#include <cstdint>

enum : uint16_t {
  PIC1_COMMAND = 0x20,  // W: ICW1, OCW2, OCW3; R: IRR or ISR (chosen by OCW3)
  PIC1_DATA = 0x21,     // R/W: IMR (ICW2..4 during initialisation)
};

enum : uint8_t {
  PIC_EOI = 0x20,            // OCW2: non-specific end of interrupt
  PIC_SPECIFIC_EOI = 0x60,   // OCW2: + IR level
  PIC_READ_IRR = 0x0A,       // OCW3
  PIC_READ_ISR = 0x0B,       // OCW3
  PIC_ICW1_INIT = 0x10,      // ICW1 marker bit
  PIC_IRQ_BASE_VECTOR = 0x08,  // master IRQ n raises INT 08h + n
};
