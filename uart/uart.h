// The serial port driver: one UART at a time, with a 1024-byte receive ring and a
// 1024-byte transmit ring filled and emptied by its interrupt service routine.
#pragma once
#include <cstdint>

#include "pc/shared.h"

// Public counters, written only by the interrupt routine; they wrap from 65535 to 0.
extern shared_word UartIntrCount;   // entries into the interrupt routine
extern shared_word UartRxErrCount;  // received bytes dropped for a line error or a full ring
