// The waterfall: one column of pixels per batch, rows filled left to right and top to
// bottom, then the first row again over the oldest columns; a white cursor column stands
// at the place of the next batch. The screen is never cleared and nothing scrolls.
#include "display.h"
#include "pc/graphics.h"

int16_t DisplayRowStartX = 0;
int16_t DisplayRowStartY = 2;
int16_t DisplayRowLength = 320;
int16_t DisplayRowSepar = DisplayRowSeparValue;
int16_t DisplayRows = DisplayRowsValue;
int16_t DisplayCurrRow = 0;
int16_t DisplayCurrPos = 0;

namespace {
// Top line of the column at the current place: the low 16 bits of the signed product.
int16_t ColumnTop() { return int16_t(DisplayRowStartY + int16_t(int32_t(DisplayRowSepar) * DisplayCurrRow)); }
}  // namespace

void PlotFFTbatch(uint8_t* batch) {
  int16_t x = int16_t(DisplayRowStartX + DisplayCurrPos);
  int16_t y = ColumnTop();
  // The last channel on the column's top line, channel 0 on its bottom line.
  for (int16_t chan = BatchLen - 1; chan >= 0; --chan) {
    int16_t color = batch[chan];
    putpixel(x, y, color);
    ++y;
  }

  ++DisplayCurrPos;
  if (DisplayCurrPos >= DisplayRowLength) {
    DisplayCurrPos = 0;
    ++DisplayCurrRow;
    if (DisplayCurrRow >= DisplayRows) DisplayCurrRow = 0;
  }

  // The cursor covers exactly the pixels of the next column.
  x = int16_t(DisplayRowStartX + DisplayCurrPos);
  y = ColumnTop();
  setcolor(255);
  line(x, y, x, int16_t(y + BatchLen - 1));
}
