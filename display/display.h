// The display application's chief header: the build constants of the program being built
// and the application's globals and routines. What tells the programs apart (the batch
// length, the waterfall's rows, the line speed) is the program's row of pc/variants.h,
// picked by its build's VARIANT_<NAME>. Everything else is the same in all of them.
#pragma once
#include <cstdint>

#include "pc/variants.h"

#if !defined(PC_VARIANT_NAME)
#error "the build defines the program's VARIANT_<NAME> (pc/variants.h)"
#endif

constexpr int16_t BatchLen = pc_this_variant.batch_len;  // channel bytes per batch
constexpr int16_t DisplayRowSeparValue = BatchLen + 1;    // rows a batch high, a line apart
constexpr int16_t DisplayRowsValue = pc_this_variant.display_rows;
typedef pc_speed_type<pc_this_variant.speed_is_word>::type UartSpeedType;
constexpr UartSpeedType UartSpeedValue = UartSpeedType(pc_this_variant.line_speed);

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
