// The driver's interrupt service routine. The platform's entry code saves and restores
// the registers and returns from the interrupt; this is the body it calls, with interrupts
// off for the whole of it.
#include "pc/io.h"
#include "pc/pic_regs.h"
#include "pc/uart_regs.h"
#include "uart.h"
#include "uart_state.h"

void COM_ISR() {
  UartIntrCount.store(uint16_t(UartIntrCount.load() + 1));

  uint16_t base = UARTADDR;
  // Every source off until the end: a condition still pending then raises a new request,
  // which the 8259A, acknowledged right here, passes on after the return.
  outportb(uint16_t(base + UART_IER), 0x00);
  outportb(PIC1_COMMAND, PIC_EOI);

  // Receive: LSR is read afresh before every byte and decides about that byte.
  uint16_t w = RXWR.load();
  for (;;) {
    uint8_t lsr = inportb(uint16_t(base + UART_LSR));
    if (!(lsr & LSR_DR)) break;
    // All ones is what the bus gives where no UART answers (a wrong base address, a port
    // that is switched off): its "data ready" would never clear and the loop never end
    // while another device on the line interrupts. A real UART that ever showed every bit
    // at once keeps its byte and interrupts again once IER is written below.
    if (lsr == 0xFF) break;
    uint8_t byte = inportb(uint16_t(base + UART_RBR));
    if (lsr & LSR_BI) continue;  // a break: dropped, not counted
    if (lsr & (LSR_OE | LSR_PE | LSR_FE)) {
      UartRxErrCount.store(uint16_t(UartRxErrCount.load() + 1));
      continue;
    }
    uint16_t next = uint16_t((w + 1) & RING_MASK);
    if (next == RXRD.load()) {  // full: the bytes held are kept, this one is lost
      UartRxErrCount.store(uint16_t(UartRxErrCount.load() + 1));
      continue;
    }
    RXBUFFER[w] = byte;
    w = next;
  }
  RXWR.store(w);  // everything stored in this entry becomes visible at once

  // Transmit: for as long as the UART takes bytes.
  uint16_t r = TXRD.load();
  uint8_t ier = IER_RDI;
  for (;;) {
    if (r == TXWR.load()) {
      ier = IER_RDI;
      break;
    }
    if (!(inportb(uint16_t(base + UART_LSR)) & LSR_THRE)) {
      ier = IER_RDI | IER_THRI;
      break;
    }
    outportb(uint16_t(base + UART_THR), TXBUFFER[r]);
    r = uint16_t((r + 1) & RING_MASK);
  }
  TXRD.store(r);

  outportb(uint16_t(base + UART_IER), ier);
}
