// 8250/16450/16550A UART registers, by offset from the base address, in datasheet names.
// The driver and the virtual PC's UART model both use this header.
#pragma once
#include <cstdint>

// Offsets. "R" read, "W" write; DLAB is LCR bit 7 and changes only offsets 0 and 1.
enum : uint8_t {
  UART_RBR = 0,  // R, DLAB 0: receive buffer (pops the receive FIFO)
  UART_THR = 0,  // W, DLAB 0: transmit holding register (pushes the transmit FIFO)
  UART_DLL = 0,  // R/W, DLAB 1: divisor latch, low byte
  UART_IER = 1,  // R/W, DLAB 0: interrupt enable
  UART_DLM = 1,  // R/W, DLAB 1: divisor latch, high byte
  UART_IIR = 2,  // R: interrupt identification
  UART_FCR = 2,  // W: FIFO control
  UART_LCR = 3,  // R/W: line control
  UART_MCR = 4,  // R/W: modem control
  UART_LSR = 5,  // R: line status (reading clears OE, PE, FE, BI)
  UART_MSR = 6,  // R: modem status (reading clears the delta bits)
  UART_SCR = 7,  // R/W: scratch
};

// IER
enum : uint8_t {
  IER_RDI = 0x01,   // received data available (and, with FIFOs, the character timeout)
  IER_THRI = 0x02,  // transmitter holding register empty
  IER_RLSI = 0x04,  // receiver line status
  IER_MSI = 0x08,   // modem status
};

// IIR
enum : uint8_t {
  IIR_NO_INT = 0x01,    // bit 0 set: nothing pending
  IIR_ID_MASK = 0x0E,   // the pending source's code, bits 3..1
  IIR_MSI = 0x00,       // modem status (lowest priority)
  IIR_THRI = 0x02,      // transmitter holding register empty
  IIR_RDI = 0x04,       // received data available
  IIR_RLSI = 0x06,      // receiver line status (highest priority)
  IIR_TIMEOUT = 0x0C,   // character timeout (FIFO mode only)
  IIR_FIFOS_ON = 0xC0,  // bits 7..6 read 11 when the FIFOs are on
};

// FCR (write only)
enum : uint8_t {
  FCR_ENABLE = 0x01,      // FIFO mode; a change of this bit empties both FIFOs
  FCR_CLEAR_RCVR = 0x02,  // empty the receive FIFO (self-clearing)
  FCR_CLEAR_XMIT = 0x04,  // empty the transmit FIFO (self-clearing)
  FCR_DMA = 0x08,         // DMA mode select: no effect on a PC
  FCR_TRIGGER_MASK = 0xC0,
  FCR_TRIGGER_1 = 0x00,
  FCR_TRIGGER_4 = 0x40,
  FCR_TRIGGER_8 = 0x80,
  FCR_TRIGGER_14 = 0xC0,
};

// LCR
enum : uint8_t {
  LCR_WLEN_MASK = 0x03,  // data bits: 0 = 5 ... 3 = 8
  LCR_WLEN8 = 0x03,
  LCR_STOP = 0x04,    // 2 stop bits (1.5 with 5 data bits)
  LCR_PARITY = 0x08,  // parity enable
  LCR_EPAR = 0x10,    // even parity
  LCR_SPAR = 0x20,    // stick parity
  LCR_SBC = 0x40,     // set break: SOUT held at space
  LCR_DLAB = 0x80,    // divisor latch access
};

// MCR
enum : uint8_t {
  MCR_DTR = 0x01,
  MCR_RTS = 0x02,
  MCR_OUT1 = 0x04,
  MCR_OUT2 = 0x08,  // on a PC: gates the interrupt output onto the IRQ line
  MCR_LOOP = 0x10,
};

// LSR
enum : uint8_t {
  LSR_DR = 0x01,    // data ready
  LSR_OE = 0x02,    // overrun error
  LSR_PE = 0x04,    // parity error (head byte)
  LSR_FE = 0x08,    // framing error (head byte)
  LSR_BI = 0x10,    // break interrupt (head byte)
  LSR_THRE = 0x20,  // transmitter holding register (or transmit FIFO) empty
  LSR_TEMT = 0x40,  // THRE and the shift register idle
  LSR_FIFOE = 0x80, // FIFO mode: some byte in the receive FIFO has PE, FE or BI
  LSR_BRK_ERROR_BITS = 0x1E,
};

// MSR
enum : uint8_t {
  MSR_DCTS = 0x01,
  MSR_DDSR = 0x02,
  MSR_TERI = 0x04,  // RI went from asserted to deasserted
  MSR_DDCD = 0x08,
  MSR_CTS = 0x10,
  MSR_DSR = 0x20,
  MSR_RI = 0x40,
  MSR_DCD = 0x80,
  MSR_ANY_DELTA = 0x0F,
};

// The UART's clock, 1.8432 MHz, divided by 16: the bit rate of divisor 1.
constexpr uint32_t UART_BASE_BAUD = 115200;
