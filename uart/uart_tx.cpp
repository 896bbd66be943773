// Transmit operations and modem lines: the main flow's side of the transmit ring.
#include "pc/io.h"
#include "pc/uart_regs.h"
#include "uart.h"
#include "uart_state.h"

namespace {

// The one queueing procedure. The full test follows every byte, the last one too, with
// TXRD read afresh, so bytes COM_ISR sends meanwhile make room. A refused call queues
// nothing: TXWR and IER stay as they were.
int16_t Queue(const uint8_t* data, uint16_t count) {
  uint16_t w = TXWR.load();
  for (uint16_t k = 0; k < count; ++k) {
    TXBUFFER[w] = data[k];
    w = uint16_t((w + 1) & RING_MASK);
    if (w == TXRD.load()) return 1;
  }
  TXWR.store(w);  // all the call's bytes become visible to COM_ISR at once
  outportb(uint16_t(UARTADDR + UART_IER), IER_RDI | IER_THRI);  // sets the sending going
  return 0;
}

int16_t ModemStatusBit(uint8_t bit) { return (inportb(uint16_t(UARTADDR + UART_MSR)) & bit) ? 1 : 0; }
int16_t ModemControlBit(uint8_t bit) { return (inportb(uint16_t(UARTADDR + UART_MCR)) & bit) ? 1 : 0; }

void SetModemControlBit(uint8_t bit, int16_t on) {
  uint8_t mcr = inportb(uint16_t(UARTADDR + UART_MCR));
  mcr = on ? uint8_t(mcr | bit) : uint8_t(mcr & ~bit);  // OUT2 and the rest stay as read
  outportb(uint16_t(UARTADDR + UART_MCR), mcr);
}

}  // namespace

int16_t UartTxChar(int16_t c) {
  uint8_t byte = uint8_t(c);
  return Queue(&byte, 1);
}

int16_t UartTxStr(const char* s) {
  // A string of RING_SIZE bytes or more can never be queued whole; counting stops there.
  uint16_t n = 0;
  while (n < RING_SIZE && s[n] != '\0') ++n;
  return Queue(reinterpret_cast<const uint8_t*>(s), n);
}

int16_t UartTxBlock(const uint8_t* data, uint16_t count) { return Queue(data, count); }

// Empty means nothing is left to go out: no byte queued in the ring, and the UART's
// transmitter itself idle (LSR TEMT: THR and the shift register empty). The ring alone
// would say "empty" while the last bytes are still on their way, which is the wrong answer
// for a caller about to close the port or drop DTR.
int16_t UartTxEmpty() {
  if (TXRD.load() != TXWR.load()) return 0;
  return (inportb(uint16_t(UARTADDR + UART_LSR)) & LSR_TEMT) ? 1 : 0;
}

int16_t UartCTS() { return ModemStatusBit(MSR_CTS); }
int16_t UartDSR() { return ModemStatusBit(MSR_DSR); }
int16_t UartRI() { return ModemStatusBit(MSR_RI); }
int16_t UartDCD() { return ModemStatusBit(MSR_DCD); }
int16_t UartDTR() { return ModemControlBit(MCR_DTR); }
int16_t UartRTS() { return ModemControlBit(MCR_RTS); }
void UartSetDTR(int16_t on) { SetModemControlBit(MCR_DTR, on); }
void UartSetRTS(int16_t on) { SetModemControlBit(MCR_RTS, on); }
