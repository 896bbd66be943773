// The driver's private state, shared by its own files (and its tests). Declared in
// uart.cpp in this order.
#pragma once
#include <cstdint>

#include "pc/cpu.h"
#include "pc/shared.h"

constexpr uint16_t RING_SIZE = 1024;
constexpr uint16_t RING_MASK = 0x3FF;

extern far_ptr SAVEUARTISR;   // the previous handler; the port is open exactly when not 0000:0000
extern uint16_t UARTDIV;      // baud-rate divisor
extern uint16_t UARTADDR;     // base I/O address
extern uint8_t UARTIRQ;       // IRQ line, 3..7
extern uint8_t UARTIRQMASK;   // 1 << UARTIRQ
extern uint8_t RXBUFFER[RING_SIZE];
extern uint8_t TXBUFFER[RING_SIZE];
extern shared_word RXRD;      // oldest byte not yet taken (main flow writes)
extern shared_word RXWR;      // slot for the next received byte (COM_ISR writes)
extern shared_word TXRD;      // next byte to send (COM_ISR writes)
extern shared_word TXWR;      // slot for the next queued byte (main flow writes)

inline bool UartIsOpen() { return !far_ptr_is_null(SAVEUARTISR); }
