// A small program run inside the virtual PC to drive the presenters: it starts the
// graphics the way the display programs do, draws a fixed picture (left half colour 255,
// right half colour 128 of a grey ramp, a black diagonal) and waits for a key. Ctrl-C and
// Ctrl-Break close the graphics and end it with status 0, like the display programs.
// With the argument "stream" it draws one more column at every poll until a key comes; with
// "column" the first key draws a black column at x = 100 (as a waterfall's next column
// arrives) and the second one ends it; with "port" the first key sets COM1 up (its divisor
// latch and line control, nothing else: the port's status changes, the picture does not)
// and the second one ends it.
#include <cstdint>

#include "pc/conio.h"
#include "pc/graphics.h"
#include "pc/io.h"
#include "pc/program.h"
#include "pc/runtime.h"
#include "pc/uart_regs.h"

namespace {
int16_t on_break() {
  closegraph();
  printf("\ninterrupted by Ctrl-C or Ctrl-Break\n");
  return 0;
}
}  // namespace

int main(int argc, char* argv[]) {
  bool stream = argc > 1 && stricmp(argv[1], "stream") == 0;
  bool column = argc > 1 && stricmp(argv[1], "column") == 0;
  bool port = argc > 1 && stricmp(argv[1], "port") == 0;
  printf("presenter demo\n");
  int16_t driver = installuserdriver("SVGA256", nullptr);
  int16_t mode = 0;
  initgraph(&driver, &mode, "");
  if (int16_t r = graphresult(); r != 0) {
    closegraph();
    printf("graphics failed: %d\n", r);
    return 1;
  }
  for (int16_t c = 0; c < 256; ++c) setrgbpalette(c, c >> 2, c >> 2, c >> 2);
  ctrlbrk(on_break);
  for (int16_t y = 0; y < 200; ++y) {
    setcolor(255);
    line(0, y, 159, y);
    setcolor(128);
    line(160, y, 319, y);
  }
  setcolor(0);
  line(0, 0, 319, 199);
  int16_t x = 0;
  while (!kbhit()) {
    if (stream) {
      for (int16_t y = 0; y < 200; ++y) putpixel(x, y, int16_t((x + y) & 0xFF));
      x = int16_t((x + 1) % 320);
    }
  }
  if (column || port) {
    getch();
    if (column)
      for (int16_t y = 0; y < 200; ++y) putpixel(100, y, 0);
    if (port) {
      constexpr uint16_t kCom1 = 0x3F8;
      outportb(kCom1 + UART_LCR, LCR_DLAB);
      outportb(kCom1 + UART_DLL, 12);  // 9600 baud
      outportb(kCom1 + UART_DLM, 0);
      outportb(kCom1 + UART_LCR, LCR_WLEN8);
    }
    while (!kbhit()) {
    }
  }
  int16_t key = getch();
  closegraph();
  printf("key %d\n", key);
  return 0;
}
