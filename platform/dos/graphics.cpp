// The graphics subset on VGA mode 13h: 320x200, 256 colours, one byte per pixel at
// A000:y*320+x, the DAC's 6-bit palette at ports 3C8h (index) and 3C9h (red, green, blue).
// initgraph loads the driver file through DOS, checks it, and only then sets the mode.
#include "pc/graphics.h"

#include "driver_file.h"
#include "line_walk.h"
#include "pc/io.h"
#include "dos.h"

namespace {

constexpr int16_t kFirstUserDriver = 11;
constexpr int16_t kMaxUserDrivers = 10;
constexpr int16_t kWidth = 320, kHeight = 200;
constexpr uint16_t kVgaSegment = 0xA000;
constexpr uint16_t kDacWriteIndex = 0x3C8, kDacData = 0x3C9;

char DriverNames[kMaxUserDrivers][9];
int16_t DriverCount = 0;
int16_t Result = grOk;
bool Active = false;
uint8_t Colour = 255;
uint8_t TextMode = 3;

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool same_name(const char* a, const char* b) {
  for (; *a || *b; ++a, ++b)
    if (*a != *b) return false;
  return true;
}

// INT 21h AH=3Dh/3Fh/3Eh. False when the file cannot be opened or read; reads at most
// `max` + 1 bytes so that a longer file shows.
bool read_file(const char* path, uint8_t* buffer, uint16_t max, uint32_t& size) {
  uint16_t ax = 0x3D00, handle;  // open, read only
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "d"(near_offset(path)) : "memory");
  if (failed) return false;
  handle = ax;
  bool ok = true;
  size = 0;
  while (size <= max) {
    uint16_t got = 0x3F00;
    asm volatile("int $0x21"
                 : "+a"(got), "=@ccc"(failed)
                 : "b"(handle), "c"(uint16_t(max + 1 - size)), "d"(near_offset(buffer + size))
                 : "memory");
    if (failed) {
      ok = false;
      break;
    }
    if (got == 0) break;
    size += got;
  }
  ax = 0x3E00;
  asm volatile("int $0x21" : "+a"(ax) : "b"(handle) : "memory", "cc");
  return ok;
}

int16_t load(int16_t driver, int16_t mode, const char* path) {
  if (driver == 0) return grNotDetected;
  int16_t index = int16_t(driver - kFirstUserDriver);
  if (index < 0 || index >= DriverCount) return grError;
  if (mode < 0) return grInvalidMode;
  const char* name = DriverNames[index];

  // path, a backslash unless it ends in one (or in a drive's colon), NAME.BGI.
  char file[80];
  uint16_t n = 0;
  for (const char* p = path ? path : ""; *p; ++p) {
    if (n >= sizeof file - 14) return grFileNotFound;
    file[n++] = *p;
  }
  if (n > 0 && file[n - 1] != '\\' && file[n - 1] != '/' && file[n - 1] != ':') file[n++] = '\\';
  for (const char* p = name; *p; ++p) file[n++] = *p;
  for (const char* p = ".BGI"; *p; ++p) file[n++] = *p;
  file[n] = '\0';

  static uint8_t data[kDriverFileMaxSize + 1];
  uint32_t size = 0;
  if (!read_file(file, data, kDriverFileMaxSize, size)) return grFileNotFound;
  DriverMode m{};
  return driver_file_check(data, size, name, uint16_t(mode), &m);
}

void set_pixel(int16_t x, int16_t y) {
  if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
  uint32_t offset = uint32_t(y) * kWidth + uint32_t(x);
  // FS is ours to use: gcc's code never touches it, and the interrupt entry saves it.
  asm volatile("movw %w1, %%fs\n\tmovb %b2, %%fs:(%0)" : : "r"(offset), "r"(kVgaSegment), "q"(Colour) : "memory");
}

}  // namespace

int16_t installuserdriver(const char* name, int16_t (*)()) {
  char n[9];
  int16_t len = 0;
  for (; name && name[len]; ++len) {
    if (len == 8) {
      Result = grError;
      return grError;
    }
    n[len] = upper(name[len]);
  }
  n[len] = '\0';
  if (len == 0) {
    Result = grError;
    return grError;
  }
  for (int16_t i = 0; i < DriverCount; ++i)
    if (same_name(DriverNames[i], n)) return int16_t(kFirstUserDriver + i);
  if (DriverCount == kMaxUserDrivers) {
    Result = grError;
    return grError;
  }
  for (int16_t i = 0; i <= len; ++i) DriverNames[DriverCount][i] = n[i];
  return int16_t(kFirstUserDriver + DriverCount++);
}

void initgraph(int16_t* driver, int16_t* mode, const char* path) {
  int16_t r = load(*driver, *mode, path);
  Result = r;
  if (r != grOk) {
    *driver = r;
    return;
  }
  if (Active) return;
  uint16_t ax = 0x0F00;  // INT 10h AH=0Fh: AL = the video mode now
  asm volatile("int $0x10" : "+a"(ax) : : "ebx", "memory", "cc");
  TextMode = uint8_t(ax & 0x7F);
  ax = 0x0013;  // 320x200x256; the BIOS clears the screen to 0 and loads its palette
  asm volatile("int $0x10" : "+a"(ax) : : "memory", "cc");
  Active = true;
  Colour = 255;
}

int16_t graphresult() {
  int16_t r = Result;
  Result = grOk;
  return r;
}

void setrgbpalette(int16_t color, int16_t red, int16_t green, int16_t blue) {
  if (!Active) {
    Result = grNoInitGraph;
    return;
  }
  if (color < 0 || color > 255) return;
  outportb(kDacWriteIndex, uint8_t(color));
  outportb(kDacData, uint8_t(red & 63));
  outportb(kDacData, uint8_t(green & 63));
  outportb(kDacData, uint8_t(blue & 63));
}

void putpixel(int16_t x, int16_t y, int16_t color) {
  if (!Active) {
    Result = grNoInitGraph;
    return;
  }
  uint8_t keep = Colour;
  Colour = uint8_t(color);
  set_pixel(x, y);
  Colour = keep;
}

void setcolor(int16_t color) { Colour = uint8_t(color); }

// Bresenham over the whole line, setting only its pixels on the screen, so that a clipped
// line has exactly the pixels the unclipped one has there.
void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  if (!Active) {
    Result = grNoInitGraph;
    return;
  }
  walk_line(x1, y1, x2, y2, [](int32_t x, int32_t y) { set_pixel(int16_t(x), int16_t(y)); });
}

void closegraph() {
  if (!Active) return;
  uint16_t ax = TextMode;  // INT 10h AH=00h: back to the mode in use before initgraph
  asm volatile("int $0x10" : "+a"(ax) : : "memory", "cc");
  Active = false;
}
