// Which port the program opened. The driver's open lets the UART's interrupt through to
// the 8259A (MCR OUT2) and its close takes it back; OUT2 stays set all the while, also
// while the interrupt routine has IER cleared. A port the program never opened keeps
// OUT2 clear from reset.
#pragma once
#include "machine/uart16550.h"
#include "pc/uart_regs.h"

namespace vpc {

inline bool opened_by_program(const Uart16550& uart) { return (uart.peek_mcr() & MCR_OUT2) != 0; }

}  // namespace vpc
