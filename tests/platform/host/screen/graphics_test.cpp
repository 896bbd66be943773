// The graphics subset: the driver loader's results, drawing, the palette, and the PNG
// written when the graphics close.
#include "screen/graphics.h"

#include <gtest/gtest.h>

#include "case_names.h"
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "driver_file.h"
#include "pc/graphics.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Runs Graphics against a Screen, with driver files written to a temporary directory, and reads
// the outcome from the frame, the screen's generation and the result code. Loader cases damage the
// file's bytes before the start; drawing cases write a good file, start, draw and compare pixels.
// Reading the result code resets it, so the order of the reads matters. The last tests close the
// graphics and read the PNG back with libpng.
Bytes good_driver() {
  Bytes b(kDriverFileMaxSize);
  // The builder returns the length of the file, and the buffer is cut to it. Spare bytes must not
  // remain, since the loader refuses a file that is even one byte too long.
  b.resize(driver_file_build(b.data()));
  return b;
}

// The check word over everything before it, as a valid file carries it.
void reseal(Bytes& b) {
  // The sum starts from a fixed seed, wraps at 32 bits and leaves out the last four bytes, where
  // it is then stored low byte first. The buffer must hold at least four bytes.
  uint32_t sum = 0x5A5A5A5A;
  for (size_t i = 0; i + 4 < b.size(); ++i) sum += b[i];
  for (int i = 0; i < 4; ++i) b[b.size() - 4 + size_t(i)] = uint8_t(sum >> (8 * i));
}

// Owns a fresh directory for one test and removes it with everything in it at the end, so tests
// don't see each other's driver files.
class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "gfxtest.XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
    path_ = ::mkdtemp(t.data());
  }
  // The error_code overload reports a failed removal through its argument instead of throwing from
  // a destructor.
  ~TempDir() { std::error_code ignored; fs::remove_all(path_, ignored); }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const Bytes& b) const {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the caller starts the graphics.
    std::ofstream(path_ / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }

 private:
  fs::path path_;
};

struct GraphicsFixture : ::testing::Test {
  Screen screen;
  // Refers to `screen`, which therefore has to be declared first: members are built in order and
  // destroyed in reverse.
  Graphics gfx{screen};
  TempDir dir;

  // Registers SVGA256 and starts mode `mode` from the temp directory; returns graphresult.
  int16_t start(int16_t mode = 0, int16_t* driver_out = nullptr) {
    // Registering the same name again gives the same number, so a test may call start() more than
    // once without filling the driver table.
    int16_t driver = gfx.install_user_driver("SVGA256");
    std::string path = dir.path().string();
    gfx.init(&driver, &mode, path.c_str());
    if (driver_out) *driver_out = driver;
    // Takes the code and thereby clears it, so a second read after start() gives grOk even when
    // the start failed.
    return gfx.take_result();
  }
  int lit() const {
    int n = 0;
    // Counts colour numbers other than 0, so a pixel drawn in colour 0 doesn't show up here.
    for (uint8_t p : screen.frame().pixels) n += p != 0;
    return n;
  }
};

// ---- the loader ----

struct LoadCase {
  const char* what;
  std::function<void(Bytes&)> damage;  // null: no file at all
  int16_t mode;
  int16_t expected;
};

class LoaderTable : public GraphicsFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoaderTable, GivesTheResultAndKeepsTextModeOnFailure) {
  const LoadCase& c = GetParam();
  // Without a damage function nothing is written, which is the missing-file case. The good file
  // still passes a function, one that changes nothing.
  if (c.damage) {
    Bytes b = good_driver();
    c.damage(b);
    dir.write("SVGA256.BGI", b);
  }
  // Taken before the start, so that a failed load that touched the screen even briefly would show
  // as a changed generation.
  uint64_t before = screen.generation();
  int16_t driver = 0;
  EXPECT_EQ(start(c.mode, &driver), c.expected) << c.what;
  EXPECT_EQ(gfx.take_result(), grOk) << "reading graphresult resets it";
  EXPECT_EQ(screen.graphics(), c.expected == grOk);
  EXPECT_EQ(gfx.active(), c.expected == grOk);
  if (c.expected != grOk) {
    EXPECT_EQ(screen.generation(), before) << "a failed start leaves the screen alone";
    EXPECT_EQ(driver, c.expected) << "initgraph reports the code in *driver too";
  }
}

// Resealed rows carry a correct check word, so the loader has to refuse the changed field itself;
// the others must fail on the length, the bytes or the sum. The 16-colour row writes 16 as a
// little-endian pair at bytes 24 and 25. That file is valid as a driver, so the result is
// grInvalidMode and not grInvalidDriver.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderTable,
    ::testing::Values(
        LoadCase{"missing", nullptr, 0, grFileNotFound},
        LoadCase{"empty", [](Bytes& b) { b.clear(); }, 0, grInvalidDriver},
        LoadCase{"short header", [](Bytes& b) { b.resize(10); }, 0, grInvalidDriver},
        LoadCase{"one byte short", [](Bytes& b) { b.pop_back(); }, 0, grInvalidDriver},
        LoadCase{"one byte long", [](Bytes& b) { b.push_back(0); }, 0, grInvalidDriver},
        LoadCase{"magic", [](Bytes& b) { b[0] ^= 1; }, 0, grInvalidDriver},
        LoadCase{"magic, resealed", [](Bytes& b) { b[5] ^= 1; reseal(b); }, 0, grInvalidDriver},
        LoadCase{"check word", [](Bytes& b) { b.back() ^= 0x80; }, 0, grInvalidDriver},
        LoadCase{"mode data under an old check word", [](Bytes& b) { b[22] ^= 1; }, 0, grInvalidDriver},
        LoadCase{"driver name, resealed", [](Bytes& b) { b[8] = 'X'; reseal(b); }, 0, grInvalidDriver},
        LoadCase{"mode 1 of one", [](Bytes&) {}, 1, grInvalidMode},
        LoadCase{"negative mode", [](Bytes&) {}, -1, grInvalidMode},
        LoadCase{"mode 0 of 16 colours", [](Bytes& b) { b[24] = 16; b[25] = 0; reseal(b); }, 0, grInvalidMode},
        LoadCase{"good file", [](Bytes&) {}, 0, grOk}),
    case_names::FromWhat());

TEST_F(GraphicsFixture, DriverNumbersAsRegistered) {
  int16_t svga = gfx.install_user_driver("SVGA256");
  EXPECT_EQ(svga, Graphics::kFirstUserDriver);
  EXPECT_EQ(gfx.install_user_driver("svga256"), svga) << "a name given again keeps its number";
  // Nine more names take the numbers svga + 1 to svga + 9. Together with SVGA256 they fill the ten
  // places, so the next new name is refused.
  for (int i = 1; i < 10; ++i) EXPECT_EQ(gfx.install_user_driver(("DRV" + std::to_string(i)).c_str()), svga + i);
  EXPECT_EQ(gfx.install_user_driver("ONEMORE"), grError) << "the table holds ten";
  EXPECT_EQ(gfx.take_result(), grError);

  dir.write("SVGA256.BGI", good_driver());
  std::string path = dir.path().string();
  // The last number, svga + 10, is the first one past the full table. Number 0 has a result of its
  // own, grNotDetected.
  for (auto [number, expected] : {std::pair<int16_t, int16_t>{0, grNotDetected}, {9, grError}, {int16_t(svga + 10), grError}}) {
    int16_t d = number, m = 0;
    gfx.init(&d, &m, path.c_str());
    EXPECT_EQ(gfx.take_result(), expected) << "driver " << number;
    EXPECT_FALSE(screen.graphics());
  }
  // Neither the refused name nor the failed starts may spoil the registered driver, so a normal
  // start still works.
  EXPECT_EQ(start(), grOk);
}

TEST_F(GraphicsFixture, FindsTheFileByPathOrCurrentDirectoryInAnyLetterCase) {
  fs::create_directory(dir.path() / "bgi");
  dir.write("bgi/svga256.bgi", good_driver());
  int16_t driver = gfx.install_user_driver("SVGA256"), mode = 0;
  std::string dos_style = dir.path().string() + "\\bgi\\";
  gfx.init(&driver, &mode, dos_style.c_str());
  EXPECT_EQ(gfx.take_result(), grOk) << "backslashes, a trailing separator, lower-case file name";
  gfx.close();

  // The current directory belongs to the whole process. It is put back before the check and before
  // the fixture removes the directory.
  fs::path old = fs::current_path();
  fs::current_path(dir.path() / "bgi");
  driver = gfx.install_user_driver("SVGA256");
  gfx.init(&driver, &mode, "");
  int16_t r = gfx.take_result();
  fs::current_path(old);
  EXPECT_EQ(r, grOk) << "an empty path is the current directory";
}

TEST_F(GraphicsFixture, StartsCleanWithDefaultPaletteAndTopColour) {
  dir.write("SVGA256.BGI", good_driver());
  ASSERT_EQ(start(), grOk);
  // Leaves a pixel, a palette entry and a drawing colour changed, so that the second start has
  // something of each to reset.
  gfx.put_pixel(5, 5, 7);
  gfx.set_rgb_palette(1, 9, 9, 9);
  gfx.set_color(3);
  gfx.close();
  EXPECT_FALSE(screen.graphics());

  ASSERT_EQ(start(), grOk);
  EXPECT_EQ(lit(), 0) << "every pixel 0 after initgraph";
  const auto& pal = screen.frame().palette;
  using E = std::array<uint8_t, 3>;
  EXPECT_EQ(pal[0], (E{0, 0, 0}));
  EXPECT_EQ(pal[1], (E{0, 0, 42}));
  // Entry 6 is brown, with green at half level: 42, 21, 0. A table built from plain colour bits
  // would give 42, 42, 0.
  EXPECT_EQ(pal[6], (E{42, 21, 0}));
  EXPECT_EQ(pal[7], (E{42, 42, 42}));
  EXPECT_EQ(pal[8], (E{21, 21, 21}));
  EXPECT_EQ(pal[14], (E{63, 63, 21}));
  EXPECT_EQ(pal[15], (E{63, 63, 63}));
  EXPECT_EQ(pal[255], (E{63, 63, 63}));
  for (const auto& e : pal)
    for (uint8_t v : e) EXPECT_LE(v, 63);
  // A line of one point makes the current drawing colour readable as a pixel.
  gfx.draw_line(0, 0, 0, 0);
  EXPECT_EQ(screen.get(0, 0), 255) << "the drawing colour is 255 after initgraph";
}

TEST_F(GraphicsFixture, CallsWithoutGraphicsChangeNothing) {
  uint64_t before = screen.generation();
  gfx.close();
  gfx.put_pixel(1, 1, 1);
  gfx.draw_line(0, 0, 10, 10);
  gfx.set_rgb_palette(1, 1, 1, 1);
  EXPECT_EQ(screen.generation(), before);
  // Four calls have failed by now, but the code is a single value and not a queue: one read
  // returns it and the next gives grOk.
  EXPECT_EQ(gfx.take_result(), grNoInitGraph);
  EXPECT_EQ(gfx.take_result(), grOk);
}

// ---- drawing ----

// closegraph turns away every pixel, on the screen or not, until the next initgraph.
TEST_F(GraphicsFixture, PixelsAfterClosegraphChangeNothingUntilTheNextStart) {
  dir.write("SVGA256.BGI", good_driver());
  ASSERT_EQ(start(), grOk);
  gfx.put_pixel(5, 5, 7);
  gfx.close();
  const uint64_t before = screen.generation();
  // Points off the screen are included because they too must give grNoInitGraph: whether the
  // graphics are active is decided before clipping.
  for (auto [x, y] : std::vector<std::pair<int16_t, int16_t>>{{5, 5}, {0, 0}, {319, 199}, {320, 0}, {-1, 5}}) {
    gfx.put_pixel(x, y, 9);
    EXPECT_EQ(gfx.take_result(), grNoInitGraph) << x << "," << y;
  }
  EXPECT_EQ(screen.generation(), before);
  // Closing keeps the last picture in the frame; it is the next start that clears it.
  EXPECT_EQ(screen.get(5, 5), 7);
  EXPECT_EQ(lit(), 1);

  ASSERT_EQ(start(), grOk);
  gfx.put_pixel(319, 199, 9);
  EXPECT_EQ(screen.get(319, 199), 9);
  EXPECT_EQ(gfx.take_result(), grOk);
}


TEST_F(GraphicsFixture, PutPixelClipsAndKeepsTheLowByte) {
  dir.write("SVGA256.BGI", good_driver());
  ASSERT_EQ(start(), grOk);
  // A bare y * 320 + x would put some of these inside the frame: (-1, 199) gives 63679 and (320,
  // 0) gives the start of row 1. Checking that no pixel is lit catches such a wrap, and the int16
  // extremes catch overflow.
  for (auto [x, y] : std::vector<std::pair<int16_t, int16_t>>{
           {-1, 0}, {0, -1}, {320, 0}, {0, 200}, {320, 200}, {-32768, -32768}, {32767, 32767}, {-1, 199}})
    gfx.put_pixel(x, y, 9);
  EXPECT_EQ(lit(), 0);
  gfx.put_pixel(0, 0, 1);
  gfx.put_pixel(319, 199, 0x1FE);
  gfx.put_pixel(319, 0, 3);
  gfx.put_pixel(0, 199, 4);
  EXPECT_EQ(screen.get(0, 0), 1);
  EXPECT_EQ(screen.get(319, 199), 0xFE);
  EXPECT_EQ(screen.get(319, 0), 3);
  EXPECT_EQ(screen.get(0, 199), 4);
  EXPECT_EQ(lit(), 4);
}

struct LineCase {
  int16_t x1, y1, x2, y2;
};

// "from_10_10_to_10_10", "from_minus_10_minus_10_to_10_10": a line's case by its ends.
std::string line_name(const LineCase& c) {
  return case_names::of("from " + std::to_string(c.x1) + " " + std::to_string(c.y1) + " to " + std::to_string(c.x2) +
                        " " + std::to_string(c.y2));
}

// The pixels of the line on a clear screen.
std::set<std::pair<int, int>> drawn(const Screen& s) {
  // Finds pixels by a colour other than 0, so it works only for lines drawn in such a colour on a
  // cleared screen.
  std::set<std::pair<int, int>> r;
  for (int y = 0; y < Frame::kHeight; ++y)
    for (int x = 0; x < Frame::kWidth; ++x)
      if (s.get(x, y)) r.insert({x, y});
  return r;
}

class LineTable : public GraphicsFixture, public ::testing::WithParamInterface<LineCase> {};

// A line on the screen: both end points, one pixel per step of the longer axis, each within
// half a pixel of the ideal line, and in the drawing colour.
TEST_P(LineTable, OnePixelPerStepWithinHalfAPixel) {
  const LineCase c = GetParam();
  dir.write("SVGA256.BGI", good_driver());
  ASSERT_EQ(start(), grOk);
  gfx.set_color(77);
  gfx.draw_line(c.x1, c.y1, c.x2, c.y2);
  auto px = drawn(screen);
  EXPECT_TRUE(px.count({c.x1, c.y1})) << "first end point";
  EXPECT_TRUE(px.count({c.x2, c.y2})) << "second end point";
  const int dx = c.x2 - c.x1, dy = c.y2 - c.y1;
  // A tie, as on a diagonal, counts as x-major. The y-major branch therefore has |dy| > |dx|, and
  // its division by dy can't be by zero.
  const bool x_major = std::abs(dx) >= std::abs(dy);
  // From (100, 100) to (160, 120) the longer side is 60, so 61 pixels are wanted, both ends
  // included.
  EXPECT_EQ(int(px.size()), std::max(std::abs(dx), std::abs(dy)) + 1);
  std::set<int> major;
  for (auto [x, y] : px) {
    EXPECT_EQ(screen.get(x, y), 77);
    if (x_major) {
      // In this branch dx is 0 only when dy is 0 too, that is for a single point, and the guard
      // avoids dividing by zero.
      double ideal = dx == 0 ? c.y1 : c.y1 + double(dy) * (x - c.x1) / dx;
      EXPECT_LE(std::abs(y - ideal), 0.5) << x << "," << y;
      // insert reports false for a value already present, so two pixels in the same column fail.
      EXPECT_TRUE(major.insert(x).second);
    } else {
      double ideal = c.x1 + double(dx) * (y - c.y1) / dy;
      EXPECT_LE(std::abs(x - ideal), 0.5) << x << "," << y;
      EXPECT_TRUE(major.insert(y).second);
    }
  }
}

// The eight lines from (100, 100) cover each octant once, with steps of 60 and 20 in every sign
// and order. The last row runs from right to left, so a routine that draws only towards growing x
// would fail.
INSTANTIATE_TEST_SUITE_P(Octants, LineTable,
                         ::testing::Values(LineCase{10, 10, 10, 10},                       // a point
                                           LineCase{5, 100, 300, 100}, LineCase{300, 90, 5, 90},    // horizontal
                                           LineCase{1, 2, 1, 181}, LineCase{7, 181, 7, 2},          // vertical
                                           LineCase{3, 0, 3, 6}, LineCase{4, 0, 4, 7}, LineCase{5, 0, 5, 8},
                                           LineCase{0, 0, 199, 199}, LineCase{319, 0, 120, 199},    // diagonals
                                           LineCase{100, 100, 160, 120}, LineCase{100, 100, 120, 160},
                                           LineCase{100, 100, 80, 160}, LineCase{100, 100, 40, 120},
                                           LineCase{100, 100, 40, 80}, LineCase{100, 100, 80, 40},
                                           LineCase{100, 100, 120, 40}, LineCase{100, 100, 160, 80},
                                           LineCase{0, 0, 319, 199}, LineCase{319, 199, 0, 1}),
                         [](const auto& info) { return line_name(info.param); });

TEST_F(GraphicsFixture, LineFollowsBresenham) {
  dir.write("SVGA256.BGI", good_driver());
  ASSERT_EQ(start(), grOk);
  gfx.draw_line(0, 0, 5, 2);
  // The slope is 2/5, so the ideal heights are 0, 0.4, 0.8, 1.2, 1.6 and 2, which round to 0, 0,
  // 1, 1, 2, 2. None falls on a half, so the result doesn't depend on how ties are rounded.
  std::set<std::pair<int, int>> want{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}};
  EXPECT_EQ(drawn(screen), want);
}

struct ClipCase {
  LineCase line;
  std::vector<std::pair<int, int>> sample;  // pixels that must be set
  int count;                                // pixels set in all
};

class LineClipTable : public GraphicsFixture, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(LineClipTable, KeepsOnlyThePartOnTheScreen) {
  const ClipCase& c = GetParam();
  dir.write("SVGA256.BGI", good_driver());
  ASSERT_EQ(start(), grOk);
  gfx.draw_line(c.line.x1, c.line.y1, c.line.x2, c.line.y2);
  auto px = drawn(screen);
  // The exact count catches pixels that clipping moved to the border instead of dropping, which
  // the sample alone would miss.
  EXPECT_EQ(int(px.size()), c.count);
  for (auto p : c.sample) EXPECT_TRUE(px.count(p)) << p.first << "," << p.second;
}

// From (310, 190) along the diagonal only x = 310 to 319 is on the screen, hence 10. The
// full-range lines span 65535, more than an int16_t difference can hold. On the one that misses, x
// + y is -1 throughout, so x and y are never both on the screen.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineClipTable,
    ::testing::Values(ClipCase{{-10, -10, 10, 10}, {{0, 0}, {10, 10}}, 11},
                      ClipCase{{-100, 50, 400, 50}, {{0, 50}, {319, 50}}, 320},
                      ClipCase{{30, -500, 30, 500}, {{30, 0}, {30, 199}}, 200},
                      ClipCase{{-32768, -32768, 32767, 32767}, {{0, 0}, {199, 199}}, 200},
                      ClipCase{{32767, -32768, -32768, 32767}, {}, 0},  // passes by the corner
                      ClipCase{{310, 190, 330, 210}, {{310, 190}, {319, 199}}, 10},
                      ClipCase{{-5, -5, -1, 300}, {}, 0}, ClipCase{{320, 0, 400, 199}, {}, 0}),
    [](const auto& info) { return line_name(info.param.line); });

TEST_F(GraphicsFixture, PaletteTakesLevelsUnchangedAndKeepsSixBits) {
  dir.write("SVGA256.BGI", good_driver());
  ASSERT_EQ(start(), grOk);
  using E = std::array<uint8_t, 3>;
  // Red and green move in opposite directions and blue cycles every 64 entries, so swapped
  // components would show.
  for (int16_t c = 0; c < 256; ++c) gfx.set_rgb_palette(c, c >> 2, 63 - (c >> 2), c % 64);
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(screen.frame().palette[size_t(c)], (E{uint8_t(c >> 2), uint8_t(63 - (c >> 2)), uint8_t(c % 64)}));
  // Levels are masked with 63: 64 gives 0, -1 gives 63 and 100 gives 36.
  gfx.set_rgb_palette(9, 64, -1, 100);
  EXPECT_EQ(screen.frame().palette[9], (E{0, 63, 36})) << "the DAC keeps the low six bits";
  auto before = screen.frame().palette;
  // Unlike a level, a colour number out of range is not wrapped: 256 must not change entry 0, nor
  // -1 entry 255.
  gfx.set_rgb_palette(256, 1, 2, 3);
  gfx.set_rgb_palette(-1, 1, 2, 3);
  EXPECT_EQ(screen.frame().palette, before);
}

// ---- the screenshot ----

struct Png {
  uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  std::vector<png_color> palette;
  std::vector<uint8_t> pixels;
};

bool read_png(const fs::path& path, Png& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  // libpng reports an error by jumping back here with a nonzero value. The reading is then
  // skipped, `ok` stays false, and the clean-up below still runs.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.color_type = png_get_color_type(png, info);
    png_colorp plte = nullptr;
    int n = 0;
    // The palette pointer refers to libpng's own storage, so the entries are copied out before the
    // read struct is destroyed.
    if (png_get_PLTE(png, info, &plte, &n)) out.palette.assign(plte, plte + n);
    size_t rowbytes = png_get_rowbytes(png, info);
    out.pixels.resize(rowbytes * out.height);
    for (uint32_t y = 0; y < out.height; ++y) png_read_row(png, out.pixels.data() + y * rowbytes, nullptr);
    ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return ok;
}

TEST_F(GraphicsFixture, ClosegraphWritesAnIndexedPngWithWidenedPalette) {
  dir.write("SVGA256.BGI", good_driver());
  fs::path shot = dir.path() / "shot.png";
  gfx.set_screenshot(shot.string());
  ASSERT_EQ(start(), grOk);
  // Each component reaches all 64 levels, but at different entries, so the widening can be checked
  // for each one on its own.
  for (int16_t c = 0; c < 256; ++c) gfx.set_rgb_palette(c, c >> 2, c & 63, 63 - (c >> 2));
  for (int16_t x = 0; x < 320; ++x) gfx.put_pixel(x, int16_t(x % 200), int16_t(x & 0xFF));
  // The pattern sets column 3 only at row 3, so this pixel stands apart and proves the row and
  // column order in the file.
  gfx.put_pixel(3, 150, 255);
  EXPECT_FALSE(fs::exists(shot)) << "written only when the graphics close";
  gfx.close();

  Png png;
  ASSERT_TRUE(read_png(shot, png));
  EXPECT_EQ(png.width, 320u);
  EXPECT_EQ(png.height, 200u);
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(png.palette.size(), 256u);
  // (v << 2) | (v >> 4): the literal values, so a wrong formula cannot hide in both.
  const std::pair<int, uint8_t> widened[] = {{0, 0}, {1, 4}, {15, 60}, {16, 65}, {32, 130}, {62, 251}, {63, 255}};
  // Finds level v where the palette loop put it: red at entry v * 4, green at entry v, blue at
  // entry (63 - v) * 4. For v = 62 blue is read from entry 4, which was set to 63 - 1 = 62.
  for (auto [v, want] : widened) {
    EXPECT_EQ(png.palette[size_t(v << 2)].red, want) << "level " << v;
    EXPECT_EQ(png.palette[size_t(v)].green, want) << "level " << v;
    EXPECT_EQ(png.palette[size_t((63 - v) << 2)].blue, want) << "level " << v;
  }
  const Frame& f = screen.frame();
  EXPECT_TRUE(std::equal(f.pixels.begin(), f.pixels.end(), png.pixels.begin()));
  EXPECT_EQ(png.pixels[150 * 320 + 3], 255);

  int files = 0;
  // Counts everything but the driver file, so the screenshot must be the only other entry.
  for (auto& e : fs::directory_iterator(dir.path())) files += e.path().filename() != "SVGA256.BGI";
  EXPECT_EQ(files, 1) << "no temporary file is left beside the screenshot";
}

TEST_F(GraphicsFixture, NoScreenshotWithoutGraphicsOrWhereItCannotBeWritten) {
  fs::path shot = dir.path() / "shot.png";
  gfx.set_screenshot(shot.string());
  // No driver file has been written yet, so this start fails and the close after it has no picture
  // to save.
  EXPECT_NE(start(), grOk);
  gfx.close();
  EXPECT_FALSE(fs::exists(shot)) << "closegraph after a failed start writes nothing";

  dir.write("SVGA256.BGI", good_driver());
  // The parent directory doesn't exist, so the PNG can't be created, yet closing must still leave
  // graphics mode.
  gfx.set_screenshot((dir.path() / "no such dir" / "shot.png").string());
  ASSERT_EQ(start(), grOk);
  gfx.close();  // reports on standard error and goes on
  EXPECT_FALSE(screen.graphics());
}

}  // namespace
}  // namespace vpc
