// Where the window presenter puts the picture and its status bar in a window of a size.
#include "presenters/window_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace vpc {
namespace {

// Checks where a 320x200 picture lands in a window, first with letterbox alone and then with
// window_layout, which also has to find room for a status bar. The picture grows by whole factors
// and is centred; a window smaller than 320x200 scales it down instead. The layout cases build on
// the same sizes, so a change to the letterbox rule shows in both tests.
TEST(Letterbox, WholeFactorCentred) {
  struct Case {
    int w, h;
    SDL_Rect want;
  };
  // For 1920x1080 the factors are 6 across and 5 down; the smaller gives 1600x1000 with margins
  // 320/2 = 160 and 80/2 = 40. Odd margins round down, as 319/2 = 159 for width 639. For 1x1 the
  // scaled height would round to 0, yet one pixel is kept.
  for (const Case& c : {Case{960, 600, {0, 0, 960, 600}}, Case{1000, 600, {20, 0, 960, 600}},
                        Case{1920, 1080, {160, 40, 1600, 1000}}, Case{640, 1000, {0, 300, 640, 400}},
                        Case{639, 399, {159, 99, 320, 200}},
                        Case{320, 200, {0, 0, 320, 200}},
                        // Smaller than the picture: scaled down, inside the window.
                        Case{200, 120, {4, 0, 192, 120}}, Case{640, 100, {240, 0, 160, 100}},
                        Case{1, 1, {0, 0, 1, 1}}, Case{0, 0, {0, 0, 0, 0}}, Case{319, 200, {0, 0, 319, 199}}}) {
    SDL_Rect r = letterbox(c.w, c.h);
    EXPECT_EQ(r.x, c.want.x) << c.w << "x" << c.h;
    EXPECT_EQ(r.y, c.want.y) << c.w << "x" << c.h;
    EXPECT_EQ(r.w, c.want.w) << c.w << "x" << c.h;
    EXPECT_EQ(r.h, c.want.h) << c.w << "x" << c.h;
  }
}

TEST(WindowLayout, BarBelowThePictureOrLeftOut) {
  struct Case {
    const char* what;
    int w, h;
    SDL_Rect picture, bar;
    int text_scale;
    size_t chars;
  };
  // The bar is 11 pixels high per text scale. At 1280x800 a factor of 4 would fill the window, so
  // the picture drops to 3 and is centred in the 778 rows above the bar: (778 - 600) / 2 = 89. The
  // least window with a bar is 200 + 11 = 211 high.
  for (const Case& c : {
           Case{"the default window", kDefaultWindowWidth, kDefaultWindowHeight, {0, 0, 960, 600}, {0, 600, 960, 22}, 2, 79},
           Case{"room in the letterbox: the picture stays", 1920, 1080, {160, 40, 1600, 1000}, {0, 1047, 1920, 33}, 3, 106},
           Case{"no room: the picture a scale smaller", 1280, 800, {160, 89, 960, 600}, {0, 778, 1280, 22}, 2, 106},
           Case{"twice and a bar", 700, 411, {30, 0, 640, 400}, {0, 400, 700, 11}, 1, 116},
           Case{"the least with a bar", 320, 211, {0, 0, 320, 200}, {0, 200, 320, 11}, 1, 52},
           Case{"too low for a bar", 320, 210, {0, 5, 320, 200}, {0, 0, 0, 0}, 0, 0},
           Case{"scaled down: no bar", 640, 100, {240, 0, 160, 100}, {0, 0, 0, 0}, 0, 0},
           Case{"narrower than the picture", 200, 600, {0, 237, 200, 125}, {0, 0, 0, 0}, 0, 0},
           Case{"nothing", 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0}}) {
    WindowLayout l = window_layout(c.w, c.h);
    // SDL_Rect is a plain C struct without an equality operator, so the fields are compared one by
    // one.
    auto same = [](SDL_Rect a, SDL_Rect b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; };
    EXPECT_TRUE(same(l.picture, c.picture)) << c.what << ": " << l.picture.x << "," << l.picture.y << " " << l.picture.w << "x" << l.picture.h;
    EXPECT_TRUE(same(l.bar, c.bar)) << c.what << ": " << l.bar.x << "," << l.bar.y << " " << l.bar.w << "x" << l.bar.h;
    EXPECT_EQ(l.text_scale, c.text_scale) << c.what;
    EXPECT_EQ(l.chars, c.chars) << c.what;
    if (l.bar.h > 0) {
      // Never over the picture, and the text's last pixel inside the bar.
      EXPECT_LE(l.picture.y + l.picture.h, l.bar.y) << c.what;
      // Measures a string of exactly `chars` characters, so a count that is one too high for the
      // bar's width fails here.
      EXPECT_LE(l.text.x + (font::text_width(std::string(l.chars, 'W'))) * l.text_scale, l.bar.w) << c.what;
      EXPECT_LE(l.text.y + font::kHeight * l.text_scale, l.bar.y + l.bar.h) << c.what;
    }
  }
}

}  // namespace
}  // namespace vpc
