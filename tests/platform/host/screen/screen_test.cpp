// What changed between two frames: the rectangles the window and the view send, and the box
// around them the terminal draws again.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vpc {
namespace {

struct RectCase {
  const char* name;
  std::vector<std::pair<int, int>> changed;  // pixels (x, y) that differ
  std::vector<Rect> rects;
  Rect box;
};

class ChangedRects : public ::testing::TestWithParam<RectCase> {
 protected:
  std::unique_ptr<Frame> from_ = std::make_unique<Frame>(), to_ = std::make_unique<Frame>();
  void SetUp() override {
    for (auto [x, y] : GetParam().changed) to_->pixels[size_t(y) * Frame::kWidth + size_t(x)] = 7;
  }
};

TEST_P(ChangedRects, RunsOfColumnsWithTheRowsTheySpan) {
  EXPECT_EQ(changed_rects(*from_, *to_), GetParam().rects);
}

TEST_P(ChangedRects, TheBoxAroundThemHoldsEveryChange) {
  EXPECT_EQ(bounding_box(changed_rects(*from_, *to_)), GetParam().box);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedRects,
    ::testing::Values(RectCase{"nothing", {}, {}, {0, 0, 0, 0}},
                      RectCase{"one_pixel_in_the_corner", {{319, 199}}, {{319, 199, 1, 1}}, {319, 199, 1, 1}},
                      // A batch's column and the cursor beside it: one rectangle over both spans.
                      RectCase{"adjacent_columns", {{10, 5}, {10, 9}, {11, 2}}, {{10, 2, 2, 8}}, {10, 2, 2, 8}},
                      RectCase{"apart", {{0, 0}, {2, 3}}, {{0, 0, 1, 1}, {2, 3, 1, 1}}, {0, 0, 3, 4}},
                      RectCase{"a_row", {{0, 100}, {319, 100}}, {{0, 100, 1, 1}, {319, 100, 1, 1}}, {0, 100, 320, 1}},
                      // The box's top from the right-hand rectangle, its bottom from the left.
                      RectCase{"crossing", {{5, 150}, {200, 10}}, {{5, 150, 1, 1}, {200, 10, 1, 1}}, {5, 10, 196, 141}}),
    [](const auto& info) { return std::string(info.param.name); });

// Against every pixel of frames changed at random: each changed pixel lies in one rectangle,
// each column of a rectangle and its top and bottom rows hold a change, and the box is the
// one around the changed pixels.
TEST(ChangedRectsAtRandom, CoverExactlyTheChangedColumns) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    auto from = std::make_unique<Frame>(), to = std::make_unique<Frame>();
    const int changes = int(random() % 40);
    for (int i = 0; i < changes; ++i)
      to->pixels[random() % to->pixels.size()] = uint8_t(1 + random() % 255);
    auto changed = [&](int x, int y) {
      const size_t at = size_t(y) * Frame::kWidth + size_t(x);
      return from->pixels[at] != to->pixels[at];
    };
    const std::vector<Rect> rects = changed_rects(*from, *to);
    Rect want{Frame::kWidth, Frame::kHeight, 0, 0};
    int x1 = -1, y1 = -1;
    for (int y = 0; y < Frame::kHeight; ++y)
      for (int x = 0; x < Frame::kWidth; ++x) {
        if (!changed(x, y)) continue;
        auto holds = [&](const Rect& r) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; };
        ASSERT_EQ(std::count_if(rects.begin(), rects.end(), holds), 1) << "round " << round << " at " << x << "," << y;
        want.x = std::min(want.x, x);
        want.y = std::min(want.y, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    for (const Rect& r : rects) {
      for (int x = r.x; x < r.x + r.w; ++x) {
        bool any = false;
        for (int y = r.y; y < r.y + r.h; ++y) any = any || changed(x, y);
        ASSERT_TRUE(any) << "round " << round << ": column " << x << " unchanged";
      }
      bool top = false, bottom = false;
      for (int x = r.x; x < r.x + r.w; ++x) {
        top = top || changed(x, r.y);
        bottom = bottom || changed(x, r.y + r.h - 1);
      }
      ASSERT_TRUE(top && bottom) << "round " << round << ": a rectangle taller than its changes";
    }
    want = x1 < 0 ? Rect{0, 0, 0, 0} : Rect{want.x, want.y, x1 - want.x + 1, y1 - want.y + 1};
    EXPECT_EQ(bounding_box(rects), want) << "round " << round;
  }
}

}  // namespace
}  // namespace vpc
