// The waterfall's geometry, colours and cursor, per variant.
#include <gmock/gmock.h>

#include "display_fixture.h"
#include "pc/graphics.h"

namespace displaytest {
namespace {

constexpr int L = BatchLen;
constexpr int kRowsOnScreen = BatchLen == 180 ? 1 : 6;

class Waterfall : public DisplayTest {
 protected:
  // The base fixture is built first and destroyed last, so the machine outlives the graphics
  // opened here. A constructor cannot use ASSERT_*, hence EXPECT_EQ.
  Waterfall() {
    int16_t driver = installuserdriver("SVGA256", nullptr), mode = 0;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(graphresult(), grOk);
  }
  ~Waterfall() override { closegraph(); }

  uint8_t Pixel(int x, int y) { return machine.screen().get(x, y); }

  // Batch whose channel c holds `value(c)`.
  template <class F>
  std::vector<uint8_t> Batch(F value) {
    // The extra last byte stays 0 as the terminator; channel values may be 0 too, since these
    // batches skip the receive framing.
    std::vector<uint8_t> b(size_t(L) + 1, 0);
    for (int c = 0; c < L; ++c) b[size_t(c)] = uint8_t(value(c));
    return b;
  }
  void Plot(std::vector<uint8_t> b) { PlotFFTbatch(b.data()); }
  void PlotMany(int n) {
    // 9 differs from both the blank screen (0) and the cursor (255), so drawn columns can be told
    // from either.
    std::vector<uint8_t> b = Batch([](int) { return 9; });
    for (int i = 0; i < n; ++i) PlotFFTbatch(b.data());
  }
  // Is column x, from line top, exactly the cursor (BatchLen pixels of 255)?
  bool CursorAt(int x, int top) {
    for (int y = top; y < top + L; ++y)
      if (Pixel(x, y) != 255) return false;
    return true;
  }
};

TEST_F(Waterfall, FirstBatchChannelZeroAtTheBottomCursorBesideIt) {
  Plot(Batch([](int c) { return c + 1; }));
  for (int c = 0; c < L; ++c) EXPECT_EQ(Pixel(0, 2 + L - 1 - c), c + 1) << "channel " << c;
  EXPECT_EQ(Pixel(0, 1), 0);
  EXPECT_EQ(Pixel(0, L + 2), 0);
  EXPECT_TRUE(CursorAt(1, 2));
  EXPECT_EQ(Pixel(1, 1), 0);
  EXPECT_EQ(Pixel(1, L + 2), 0);
  EXPECT_EQ(DisplayCurrPos, 1);
}

TEST_F(Waterfall, ColourIsTheByteItselfOverTheWholeRange) {
  // With L = 32 this takes 8 columns; with L = 180 it takes 2, the second running from 180 through
  // 255 and on from 0 to 103.
  for (int v = 0; v < 256; v += L) Plot(Batch([v](int c) { return (v + c) & 0xFF; }));
  for (int v = 0, x = 0; v < 256; v += L, ++x)
    for (int c = 0; c < L; ++c) ASSERT_EQ(Pixel(x, 2 + L - 1 - c), (v + c) & 0xFF);
}

TEST_F(Waterfall, EndOfARowWrapsTheCursor) {
  // Fills columns 0 to 318 and leaves the cursor on 319, which the next batch must overwrite.
  PlotMany(319);
  Plot(Batch([](int) { return 77; }));  // the 320th batch of row 0
  EXPECT_EQ(Pixel(319, 2), 77);
  EXPECT_EQ(DisplayCurrPos, 0);
  EXPECT_EQ(DisplayCurrRow, kRowsOnScreen == 1 ? 0 : 1);
  int next_top = kRowsOnScreen == 1 ? 2 : 2 + (L + 1);
  EXPECT_TRUE(CursorAt(0, next_top));
}

TEST_F(Waterfall, WholeScreenWrapsToTheFirstColumn) {
  int columns = 320 * kRowsOnScreen;  // 320 in orvane, 1920 in dunvel
  Plot(Batch([](int) { return 5; }));
  // One batch before and one after make exactly `columns` batches: 1 + 1918 + 1 = 1920 with six
  // rows.
  PlotMany(columns - 2);
  Plot(Batch([](int) { return 66; }));  // the last column of the last row
  int last_top = 2 + (L + 1) * (kRowsOnScreen - 1);
  EXPECT_EQ(Pixel(319, last_top), 66);
  EXPECT_EQ(DisplayCurrRow, 0);
  EXPECT_EQ(DisplayCurrPos, 0);
  EXPECT_TRUE(CursorAt(0, 2)) << "the cursor covers the very first column";
  Plot(Batch([](int) { return 44; }));
  EXPECT_EQ(Pixel(0, 2), 44) << "the next batch overwrites it";
  EXPECT_TRUE(CursorAt(1, 2));
}

TEST_F(Waterfall, LinesBetweenAndAroundTheRowsAreNeverDrawn) {
  // The 7 extra batches take the drawing past the wrap, so the return to the first row is covered
  // as well.
  PlotMany(320 * kRowsOnScreen + 7);
  std::vector<int> never = {0, 1};
  for (int r = 1; r < kRowsOnScreen; ++r) never.push_back(2 + (L + 1) * r - 1);  // 34, 67, ... in dunvel
  for (int y = 2 + (L + 1) * (kRowsOnScreen - 1) + L; y < 200; ++y) never.push_back(y);
  for (int y : never)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(Pixel(x, y), 0) << "line " << y;
  EXPECT_EQ(Pixel(5, 2 + (L + 1) * (kRowsOnScreen - 1) + L - 1), 9) << "the last line of the last row is drawn";
}

TEST_F(Waterfall, RowStaysWithinRange) {
  // Two full screens and 3 batches more, checked after every batch so that a position out of range
  // for one step is caught.
  for (int i = 0; i < 320 * kRowsOnScreen * 2 + 3; ++i) {
    PlotMany(1);
    ASSERT_GE(DisplayCurrRow, 0);
    ASSERT_LT(DisplayCurrRow, kRowsOnScreen);
    ASSERT_LT(DisplayCurrPos, 320);
  }
}

}  // namespace
}  // namespace displaytest
