// The display application's chief header: the build constants of the two variants and the
// application's globals and routines. One compile definition picks the variant:
// VARIANT_ORVANE (wide batches, one tall row, 57600 bit/s) or VARIANT_DUNVEL (narrow
// batches, six short rows, 19200 bit/s). Everything else is the same in both.
#pragma once
#include <cstdint>

#if defined(VARIANT_ORVANE) == defined(VARIANT_DUNVEL)
#error "define exactly one of VARIANT_ORVANE and VARIANT_DUNVEL"
#endif

#if defined(VARIANT_ORVANE)
constexpr int16_t BatchLen = 180;       // channel bytes per batch
constexpr int16_t DisplayRowSeparValue = 181;
constexpr int16_t DisplayRowsValue = 1;
typedef int32_t UartSpeedType;          // 32-bit signed
constexpr UartSpeedType UartSpeedValue = 57600;
#else
constexpr int16_t BatchLen = 32;
constexpr int16_t DisplayRowSeparValue = 33;
constexpr int16_t DisplayRowsValue = 6;
typedef uint16_t UartSpeedType;         // 16-bit unsigned
constexpr UartSpeedType UartSpeedValue = 19200;
#endif

// A batch and its terminator.
constexpr int16_t BatchDataSize = BatchLen + 1;

// ---- port settings ----
extern UartSpeedType UartSpeed;  // line speed in bit/s, fixed per build
extern int16_t UartBase;         // base I/O address of the UART
extern int16_t UartIrq;          // IRQ number of the UART

// ---- batch framing ----
extern uint8_t BatchData[BatchDataSize];

// Takes one full batch into BatchData (0), throws bytes away to regain step (2), or finds
// no full batch yet (1). Never waits.
int16_t RxBatch();

// ---- waterfall ----
extern int16_t DisplayRowStartX;
extern int16_t DisplayRowStartY;
extern int16_t DisplayRowLength;
extern int16_t DisplayRowSepar;
extern int16_t DisplayRows;
extern int16_t DisplayCurrRow;
extern int16_t DisplayCurrPos;

// Draws `batch` as the next column and moves the cursor column on.
void PlotFFTbatch(uint8_t* batch);

// ---- shutdown ----
// The handler of Ctrl-C and Ctrl-Break: closes graphics and port, says so, returns 0.
int16_t CtrlBreakHandler();
