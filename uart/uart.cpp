// Driver state, port open and close.
#include "uart.h"

#include "pc/cpu.h"
#include "pc/io.h"
#include "pc/pic_regs.h"
#include "pc/uart_regs.h"
#include "uart_state.h"

// The state in its declared order. The starting values are those of the first serial
// port (base 0x3F8, IRQ 4) at 9600 bit/s.
far_ptr SAVEUARTISR = {0, 0};
uint16_t UARTDIV = 12;
uint16_t UARTADDR = 0x3F8;
uint8_t UARTIRQ = 4;
uint8_t UARTIRQMASK = 0x10;
shared_word UartIntrCount = {0};
shared_word UartRxErrCount = {0};
uint8_t RXBUFFER[RING_SIZE];
uint8_t TXBUFFER[RING_SIZE];
shared_word RXRD = {0};
shared_word RXWR = {0};
shared_word TXRD = {0};
shared_word TXWR = {0};

namespace {

// The mask register's read-modify-write, with interrupts off so that no handler can change
// the register between the read and the write; the caller's interrupt flag comes back.
void SetLineMask(bool masked) {
  uint16_t flags = irq_save();
  uint8_t imr = inportb(PIC1_DATA);
  if (masked)
    imr = uint8_t(imr | UARTIRQMASK);
  else
    imr = uint8_t(imr & ~UARTIRQMASK);
  outportb(PIC1_DATA, imr);
  irq_restore(flags);
}

}  // namespace

int16_t UartOpen(uint16_t divisor, uint16_t base, int16_t irq) {
  if (UartIsOpen()) return 1;

  // Stored before they are checked: a refusal below leaves them changed.
  UARTDIV = divisor;
  UARTADDR = base;
  if (base & 0xFC00) return 1;
  uint8_t n = uint8_t(irq & 0xFF);
  if (n < 3 || n >= 8) return 1;

  UARTIRQ = n;
  UARTIRQMASK = uint8_t(1u << n);
  SetLineMask(true);  // the port does not count as open yet, so not through UartStop

  RXRD.store(0);
  RXWR.store(0);
  TXRD.store(0);
  TXWR.store(0);

  // A vector holding 0000:0000 could not be told from a closed port, and putting it back at
  // the close would leave the line pointing nowhere. Such a port is refused: nothing is
  // hooked, the port stays closed, and its line stays masked, the one safe state for an
  // interrupt that has no handler.
  far_ptr previous = dos_getvect(uint8_t(n + PIC_IRQ_BASE_VECTOR));
  if (far_ptr_is_null(previous)) return 1;
  SAVEUARTISR = previous;  // from here on the port counts as open
  dos_setvect(uint8_t(n + PIC_IRQ_BASE_VECTOR), isr_address(COM_ISR));

  outportb(uint16_t(base + UART_IER), 0x00);            // all UART interrupts off
  outportb(uint16_t(base + UART_LCR), LCR_DLAB | LCR_WLEN8);
  outport(uint16_t(base + UART_DLL), UARTDIV);          // DLL, then DLM, in one 16-bit output
  outportb(uint16_t(base + UART_LCR), LCR_WLEN8);       // 8N1, DLAB off, no break
  outportb(uint16_t(base + UART_MCR), MCR_OUT2);        // DTR, RTS, OUT1, loopback off
  outportb(uint16_t(base + UART_FCR), FCR_ENABLE | FCR_CLEAR_RCVR | FCR_CLEAR_XMIT | FCR_TRIGGER_8);
  outportb(uint16_t(base + UART_IER), IER_RDI);         // received data only

  UartStart();
  return 0;
}

int16_t UartClose() {
  if (!UartIsOpen()) return 0;
  UartStop();  // masked before the vector goes back: COM_ISR never runs after that
  dos_setvect(uint8_t(UARTIRQ + PIC_IRQ_BASE_VECTOR), SAVEUARTISR);
  outportb(uint16_t(UARTADDR + UART_IER), 0x00);
  outportb(uint16_t(UARTADDR + UART_FCR), 0x00);
  outportb(uint16_t(UARTADDR + UART_MCR), 0x00);
  SAVEUARTISR = far_ptr{0, 0};
  return 0;
}

void UartStart() {
  if (UartIsOpen()) SetLineMask(false);
}

void UartStop() {
  if (UartIsOpen()) SetLineMask(true);
}
