// The graphics subset: one 256-colour mode of at least 320x200 pixels with a 6-bit palette,
// from the driver file SVGA256.BGI.
//
// Coordinates have their origin at the top left of the screen; the viewport is the whole
// screen, lines are solid and one pixel wide, and drawing replaces pixels (copy mode).
#pragma once
#include <cstdint>

// graphresult codes.
enum : int16_t {
  grOk = 0,
  grNoInitGraph = -1,    // graphics not initialised
  grNotDetected = -2,    // no graphics hardware
  grFileNotFound = -3,   // driver file not found
  grInvalidDriver = -4,  // driver file invalid
  grNoLoadMem = -5,      // not enough memory to load the driver
  grInvalidMode = -10,   // the mode is not offered by the driver
  grError = -11,         // any other error
};

// Registers a driver name; returns the driver number that selects it in initgraph, or a
// negative graphresult code (also kept for graphresult). `detect` may be null.
int16_t installuserdriver(const char* name, int16_t (*detect)());

// Loads the driver registered under *driver from `path` (empty: the current directory) and
// switches to *mode. Success: graphresult() is grOk, the screen is in the mode, every pixel
// 0, the drawing colour is the mode's highest. Failure: graphresult() gives the code and
// the screen stays in the text mode it was in.
void initgraph(int16_t* driver, int16_t* mode, const char* path);

// The code of the last graphics operation that failed, or grOk; reading resets it to grOk.
int16_t graphresult();

// Palette entry `color` (0 to 255) gets red, green and blue on the 0 to 63 scale.
void setrgbpalette(int16_t color, int16_t red, int16_t green, int16_t blue);

// One pixel gets colour index `color`; outside the screen nothing happens.
void putpixel(int16_t x, int16_t y, int16_t color);

// The drawing colour of following lines.
void setcolor(int16_t color);

// A line in the drawing colour, both end points included, clipped to the screen.
void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// Leaves graphics and puts back the text mode in use before initgraph. When graphics are
// not active it has no visible effect.
void closegraph();
