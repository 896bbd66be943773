// Port I/O on the PC's ISA bus.
//
// Contract (both platforms): each call is one bus cycle, or for outport two byte cycles
// (low byte to `port`, then high byte to `port` + 1), exactly as an `out dx, ax` reaches an
// 8-bit device. A port that no device decodes reads 0xFF and ignores writes.
// On the virtual PC every call is also an interrupt point (see cpu.h): a pending interrupt
// is taken before the access when the interrupt flag is set.
#pragma once
#include <cstdint>

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);
void outport(uint16_t port, uint16_t value);
