// The driver's state for tests: put back to its program-start values, and bytes put into
// the receive ring as COM_ISR would.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "uart.h"
#include "uart_state.h"

namespace drivertest {

inline void ResetDriverState() {
  SAVEUARTISR = far_ptr{0, 0};
  UARTDIV = 12;
  UARTADDR = 0x3F8;
  UARTIRQ = 4;
  UARTIRQMASK = 0x10;
  UartIntrCount.value = 0;
  UartRxErrCount.value = 0;
  RXRD.value = RXWR.value = TXRD.value = TXWR.value = 0;
}

// Puts the bytes into the receive ring as COM_ISR would, starting at the current RXWR.
inline void HoldBytes(const uint8_t* bytes, size_t n) {
  uint16_t w = RXWR.value;
  for (size_t i = 0; i < n; ++i) {
    RXBUFFER[w] = bytes[i];
    w = uint16_t((w + 1) & RING_MASK);
  }
  RXWR.value = w;
}
inline void HoldBytes(const std::vector<uint8_t>& bytes) { HoldBytes(bytes.data(), bytes.size()); }

}  // namespace drivertest
