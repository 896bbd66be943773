// The pixels of a line, shared by both platforms' graphics: Bresenham from (x1, y1) to
// (x2, y2), both end points included, in order. `plot(x, y)` is called for every pixel,
// on the screen or not, so a clipped line has exactly the pixels the unclipped one has
// there; the caller clips.
#pragma once
#include <cstdint>

template <class Plot>
void walk_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, Plot plot) {
  int32_t x = x1, y = y1;
  const int32_t dx = x2 > x1 ? int32_t(x2) - x1 : int32_t(x1) - x2;
  const int32_t dy = y2 > y1 ? int32_t(y2) - y1 : int32_t(y1) - y2;
  const int32_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int32_t err = dx - dy;
  for (;;) {
    plot(x, y);
    if (x == x2 && y == y2) break;
    int32_t e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
  }
}
