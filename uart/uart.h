// The serial port driver: one UART at a time, with a 1024-byte receive ring and a 1024-byte
// transmit ring, filled and emptied by its interrupt service routine COM_ISR.
//
// Results: 0 done; 1 refused (port already open or settings out of range, receive ring ran
// empty, transmit ring full); 2 only from UartRxLine: the caller's count ran out before the
// terminator came. Queries return a count or a truth value (exactly 0 or 1). The driver
// prints nothing: callers turn a refusal into their message.
//
// Flows: the main flow calls every operation here; COM_ISR runs whenever the UART
// interrupts while the port is open and its line unmasked. Each ring index has one writer
// (COM_ISR: RXWR, TXRD; the main flow: RXRD, TXWR) and is read and written whole, so no
// operation disables interrupts to use a ring.
#pragma once
#include <cstdint>

#include "pc/shared.h"

// ---- open and close ----

// Takes the port at `base` (0x000..0x3FF) on IRQ `irq` (only the low 8 bits count; 3..7) and
// programs it for 115200 / `divisor` bit/s, 8 data bits, no parity, 1 stop bit, FIFOs on with
// a receive trigger of 8 bytes, the received-data interrupt on, DTR and RTS off, OUT2 on.
// 0: open, the interrupt vector IRQ + 8 hooked and the line unmasked. 1: refused: already
// open (nothing changed); base or IRQ out of range (the divisor and base are stored even
// so, and no port, mask or vector is touched); or the vector to be taken over holds
// 0000:0000 (see uart.cpp: the line is left masked, nothing is hooked, the port stays closed).
int16_t UartOpen(uint16_t divisor, uint16_t base, int16_t irq);

// Gives the port back: line masked (it stays masked), the previous vector put back, UART
// interrupts, FIFOs, DTR, RTS and OUT2 off. Always 0; on a closed port it touches nothing.
// The rings and counters keep their contents.
int16_t UartClose();

// Unmask / mask the port's IRQ line at the 8259A. Nothing while no port is open.
void UartStart();
void UartStop();

// ---- receive (main flow only; none of these waits or tests whether a port is open) ----
// A remove flag of 0 only looks; any other value takes what is handed out. An operation
// that cannot hand out everything it was asked for takes nothing; bytes it copied before it
// stopped stay in the caller's buffer.

// The oldest byte into *c. 1: the ring is empty, *c untouched.
int16_t UartRxChar(uint8_t* c, int16_t remove);
// The `count` oldest bytes into buf[0..count-1]. 1: fewer were held, nothing taken.
int16_t UartRxBlock(uint8_t* buf, uint16_t count, int16_t remove);
// The bytes up to and including the first `term` (low 8 bits) into buf, the terminator
// written once more after it (buf needs maxlen + 1 places). 1: the ring ran empty first;
// 2: maxlen bytes came without the terminator. Nothing taken with 1 or 2.
int16_t UartRxLine(uint8_t* buf, uint16_t maxlen, int16_t term, int16_t remove);
// Position (from 1 at the oldest byte) of the first byte equal to `term` (low 8 bits),
// 1..1023; 0 when none is held. Bytes arriving during the search are searched too.
int16_t UartRxSeekTerm(int16_t term);
// Number of bytes held, 0..1023.
int16_t UartRxReady();
// Drops every byte held at the moment of the call.
void UartRxFlush();

// ---- transmit and modem lines (main flow only) ----

// Queue bytes for COM_ISR to send. 0: all queued; 1: the ring would be full, nothing queued.
int16_t UartTxChar(int16_t c);
int16_t UartTxStr(const char* s);
int16_t UartTxBlock(const uint8_t* data, uint16_t count);
// 1 when the transmit side counts as empty (see uart_tx.cpp for the condition), else 0.
int16_t UartTxEmpty();
// MSR: CTS, DSR, RI, DCD as 0 or 1.
int16_t UartCTS();
int16_t UartDSR();
int16_t UartRI();
int16_t UartDCD();
// MCR: DTR and RTS as now set, 0 or 1; set them (flag not 0: on) keeping every other bit.
int16_t UartDTR();
int16_t UartRTS();
void UartSetDTR(int16_t on);
void UartSetRTS(int16_t on);

// ---- the interrupt routine, entered only through the vector table ----
void COM_ISR();

// Public counters, written only by COM_ISR; they count from program start and wrap from
// 65535 to 0.
extern shared_word UartIntrCount;   // entries into COM_ISR
extern shared_word UartRxErrCount;  // received bytes dropped for a line error or a full ring
