// The program: command line and port settings, graphics start-up, the receive-and-draw
// loop, and every way out.
#include "display.h"
#include "pc/conio.h"
#include "pc/graphics.h"
#include "pc/program.h"
#include "pc/runtime.h"
#include "pc/uart_regs.h"
#include "uart.h"

UartSpeedType UartSpeed = UartSpeedValue;
int16_t UartBase = 0x3F8;  // com1 until the command line says otherwise
int16_t UartIrq = 4;

namespace {

struct PortName {
  const char* name;
  int16_t base;
  int16_t irq;
};

const PortName PortNames[] = {
    {"com1", 0x3F8, 4},
    {"com2", 0x2F8, 3},
    {"com3", 0x3E8, 4},
    {"com4", 0x2E8, 3},
};

const char GraphicsFailedText[] =
    "Something went wrong with graphics: this program needs a VGA graphics card\n"
    "and the SVGA256.BGI driver being present in the current directory\n";

}  // namespace

int16_t CtrlBreakHandler() {
  closegraph();
  UartClose();  // harmless when the port is closed already
  printf("\nYou pressed Ctrl-C or Ctrl-Break\nbut have you tried other keys ?\n");
  return 0;
}

int main(int argc, char* argv[]) {
  int16_t err;

  printf("\nDisplay program for the DUNVEL noise filter\n");
  printf("Copyright (c) 2026 the orvane and dunvel developers\n");
  printf("\n");

  if (argc == 2) {
    const PortName* port = nullptr;
    for (const PortName& p : PortNames) {
      if (stricmp(argv[1], p.name) == 0) {
        port = &p;
        break;
      }
    }
    if (!port) {
      printf("Invalid COM port specified: %s\n", argv[1]);
      return 1;
    }
    UartBase = port->base;
    UartIrq = port->irq;
  } else if (argc == 3) {
    if (sscanf(argv[1], "%x", &UartBase) != 1) {
      printf("Invalid UART base address\n");
      return 1;
    }
    if (sscanf(argv[2], "%d", &UartIrq) != 1) {
      printf("Invalid UART IRQ\n");
      return 1;
    }
  } else {
    printf(
        "Usage: dunvel <com1|com2|com3|com4>  like: dunvel com1\n"
        "   or: dunvel <base>[hex] <irq>[dec]  like: dunvel 2f8 3\n");
    return 1;
  }

  // 115200 / UartSpeed as a 32-bit signed division; the driver takes its low 16 bits.
  int32_t divisor = int32_t(UART_BASE_BAUD) / int32_t(UartSpeed);
  err = UartOpen(uint16_t(divisor & 0xFFFF), uint16_t(UartBase), UartIrq);
  if (err != 0) {
    printf("UART base address [%3x] or IRQ [%d] are out of the allowed range\n", unsigned(uint16_t(UartBase)),
           int(UartIrq));
    return 1;
  }

  // From here the port is open and its interrupt fills the receive ring.
  int16_t driver = installuserdriver("SVGA256", nullptr);
  int16_t mode = 0;
  initgraph(&driver, &mode, "");
  if (graphresult() != 0) {
    closegraph();  // the message must be readable on the text screen
    printf("%s", GraphicsFailedText);
    UartClose();
    return 1;
  }

  for (int16_t color = 0; color <= 255; ++color)
    setrgbpalette(color, int16_t(color >> 2), int16_t(color >> 2), int16_t(color >> 2));

  // An interrupt key pressed since the port was opened is held by the keyboard poll until
  // this handler is in place, so that way out closes the port and the graphics too.
  ctrlbrk(CtrlBreakHandler);

  while (kbhit() == 0) {
    err = RxBatch();
    if (err == 0) PlotFFTbatch(BatchData);
  }
  getch();
  closegraph();
  UartClose();
  return 0;
}
