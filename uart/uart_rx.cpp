// Receive operations: the main flow's side of the receive ring. RXWR is read afresh at
// every test, so bytes that COM_ISR stores during an operation are seen by it; RXRD is
// stored once, at the end of a successful take.
#include "uart.h"
#include "uart_state.h"

namespace {
inline uint16_t Next(uint16_t i) { return uint16_t((i + 1) & RING_MASK); }
}  // namespace

int16_t UartRxChar(uint8_t* c, int16_t remove) {
  uint16_t i = RXRD.load();
  if (i == RXWR.load()) return 1;
  uint8_t byte = RXBUFFER[i];
  if (remove) RXRD.store(Next(i));
  *c = byte;
  return 0;
}

int16_t UartRxBlock(uint8_t* buf, uint16_t count, int16_t remove) {
  uint16_t i = RXRD.load();
  for (uint16_t k = 0; k < count; ++k) {
    if (i == RXWR.load()) return 1;
    buf[k] = RXBUFFER[i];
    i = Next(i);
  }
  if (remove) RXRD.store(i);
  return 0;
}

int16_t UartRxLine(uint8_t* buf, uint16_t maxlen, int16_t term, int16_t remove) {
  uint8_t t = uint8_t(term);
  uint16_t i = RXRD.load();
  uint16_t k = 0;
  for (;;) {
    if (k == maxlen) return 2;  // tested before emptiness: maxlen bytes without t give 2
    if (i == RXWR.load()) return 1;
    uint8_t b = RXBUFFER[i];
    i = Next(i);
    buf[k++] = b;
    if (b == t) break;
  }
  buf[k] = t;  // the terminator once more, after itself
  if (remove) RXRD.store(i);
  return 0;
}

int16_t UartRxSeekTerm(int16_t term) {
  uint8_t t = uint8_t(term);
  uint16_t i = RXRD.load();
  int16_t p = 0;
  while (i != RXWR.load()) {
    ++p;
    if (RXBUFFER[i] == t) return p;
    i = Next(i);
  }
  return 0;
}

int16_t UartRxReady() {
  uint16_t w = RXWR.load();
  uint16_t r = RXRD.load();
  return int16_t(w >= r ? w - r : w + RING_SIZE - r);
}

void UartRxFlush() { RXRD.store(RXWR.load()); }
