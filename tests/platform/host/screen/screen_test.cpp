// What changed between two frames: the rectangles the window and the view send, and the box
// around them the terminal draws again; copies brought up from earlier ones with only the
// tiles that changed since; the wake-up at the next change.
#include "screen/screen.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

// The tiles (tx, ty) a copy names, row by row.
std::vector<std::pair<int, int>> named(const FrameChanges& c) {
  std::vector<std::pair<int, int>> tiles;
  for (int ty = 0; ty < FrameChanges::kRows; ++ty)
    for (int tx = 0; tx < FrameChanges::kColumns; ++tx)
      if (c.has(tx, ty)) tiles.emplace_back(tx, ty);
  return tiles;
}

bool same_pixels(const Frame& a, const Frame& b) { return a.pixels == b.pixels; }

// A copy brought up from the one before takes the tiles that changed since, and only those;
// restricted to them, the comparison finds what the whole one finds.
TEST(Snapshot, TakesOnlyTheTilesThatChangedSinceTheCopyItBringsUp) {
  Screen screen;
  screen.share();
  screen.set_palette(3, 1, 2, 3);
  auto copy = std::make_unique<Frame>(), before = std::make_unique<Frame>();
  FrameChanges changes;
  ASSERT_TRUE(screen.snapshot(*copy, ~uint64_t(0), &changes));
  EXPECT_TRUE(changes.whole) << "a first copy is whole";
  EXPECT_EQ(copy->palette[3], (std::array<uint8_t, 3>{1, 2, 3}));
  EXPECT_FALSE(screen.snapshot(*copy, copy->generation, &changes)) << "nothing changed";

  // Several changes between two copies: pixels in two tiles (one of them twice) and a
  // line across three more.
  *before = *copy;
  screen.put(3, 4, 9);
  screen.put(319, 199, 8);
  screen.put(5, 6, 7);
  screen.draw(Rect{100, 10, 1, 20}, [](auto set) {
    for (int y = 10; y < 30; ++y) set(100, y, 6);
  });
  ASSERT_TRUE(screen.snapshot(*copy, copy->generation, &changes));
  EXPECT_FALSE(changes.whole);
  EXPECT_EQ(changes.since, before->generation);
  EXPECT_EQ(copy->generation, screen.generation());
  EXPECT_EQ(named(changes), (std::vector<std::pair<int, int>>{{0, 0}, {12, 1}, {12, 2}, {12, 3}, {39, 24}}));
  EXPECT_TRUE(same_pixels(*copy, screen.frame()));
  EXPECT_EQ(changed_rects(*before, *copy, changes), changed_rects(*before, *copy));
  EXPECT_EQ(changed_rects(*before, *copy, changes),
            (std::vector<Rect>{{3, 4, 1, 1}, {5, 6, 1, 1}, {100, 10, 1, 20}, {319, 199, 1, 1}}));

  // A copy two changes behind takes what both changed.
  auto behind = std::make_unique<Frame>(*copy);
  screen.put(40, 40, 1);
  ASSERT_TRUE(screen.snapshot(*copy, copy->generation, &changes));
  screen.put(80, 80, 1);
  ASSERT_TRUE(screen.snapshot(*behind, behind->generation, &changes));
  EXPECT_EQ(named(changes), (std::vector<std::pair<int, int>>{{5, 5}, {10, 10}}));
  EXPECT_TRUE(same_pixels(*behind, screen.frame()));
}

// A shared screen and a copy of it, taken whole first.
class SharedScreenCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    screen.share();
    ASSERT_TRUE(screen.snapshot(*copy, ~uint64_t(0), &changes));
  }
  Screen screen;
  std::unique_ptr<Frame> copy = std::make_unique<Frame>();
  FrameChanges changes;
  uint8_t colour = 0;
};

// A change of pixels in a box (a line) names exactly the tiles the box touches, for a box
// of one column of tiles (a vertical line, the programs' cursor) of every height and for
// wider ones, at and across tile edges.
TEST_F(SharedScreenCopy, NamesExactlyTheTilesAChangesBoxTouches) {
  for (int x : {0, 6, 7, 8, 100, 311, 319})
    for (int w : {1, 2, 9})
      for (int y = 0; y < Frame::kHeight; y += 13)
        for (int h : {1, 2, 8, 9, 57, Frame::kHeight}) {
          const Rect box{x, y, std::min(w, Frame::kWidth - x), std::min(h, Frame::kHeight - y)};
          colour = uint8_t(colour % 255 + 1);
          screen.draw(box, [&](auto set) {
            for (int py = box.y; py < box.y + box.h; ++py)
              for (int px = box.x; px < box.x + box.w; ++px) set(px, py, colour);
          });
          ASSERT_TRUE(screen.snapshot(*copy, copy->generation, &changes));
          std::vector<std::pair<int, int>> want;
          for (int ty = box.y / 8; ty <= (box.y + box.h - 1) / 8; ++ty)
            for (int tx = box.x / 8; tx <= (box.x + box.w - 1) / 8; ++tx) want.emplace_back(tx, ty);
          ASSERT_EQ(named(changes), want) << "box " << box.x << "," << box.y << " " << box.w << "x" << box.h;
          ASSERT_TRUE(same_pixels(*copy, screen.frame()));
        }
}

// A pixel at each place of a tile, at the screen's corners and inside, names its tile and
// only it.
TEST_F(SharedScreenCopy, APixelAnywhereInATileNamesThatTile) {
  for (auto [tx, ty] : {std::pair{0, 0}, {39, 0}, {0, 24}, {39, 24}, {17, 11}})
    for (int dy = 0; dy < FrameChanges::kTile; ++dy)
      for (int dx = 0; dx < FrameChanges::kTile; ++dx) {
        screen.put(tx * FrameChanges::kTile + dx, ty * FrameChanges::kTile + dy, ++colour);
        ASSERT_TRUE(screen.snapshot(*copy, copy->generation, &changes));
        ASSERT_EQ(named(changes), (std::vector<std::pair<int, int>>{{tx, ty}})) << "at " << dx << "," << dy;
        ASSERT_TRUE(same_pixels(*copy, screen.frame()));
      }
}

// Until the screen is shared only the main thread copies it, and its copies are whole; once
// shared, a copy from before is brought up with what changed since, and one of an older
// generation is taken whole.
TEST(Snapshot, CopiesAreWholeUntilTheScreenIsSharedAndExactAcrossIt) {
  Screen screen;
  auto copy = std::make_unique<Frame>();
  FrameChanges changes;
  screen.put(1, 1, 5);
  ASSERT_TRUE(screen.snapshot(*copy, ~uint64_t(0), &changes));
  auto older = std::make_unique<Frame>(*copy);
  screen.put(100, 100, 6);
  screen.draw(Rect{200, 0, 1, 30}, [](auto set) {
    for (int y = 0; y < 30; ++y) set(200, y, 4);
  });
  EXPECT_EQ(screen.generation(), copy->generation + 2) << "each change counts";
  ASSERT_TRUE(screen.snapshot(*copy, copy->generation, &changes));
  EXPECT_TRUE(changes.whole);
  EXPECT_EQ(copy->generation, screen.generation());
  EXPECT_TRUE(same_pixels(*copy, screen.frame()));
  EXPECT_FALSE(screen.snapshot(*copy, copy->generation, &changes)) << "nothing changed";

  screen.share();
  EXPECT_EQ(screen.generation(), copy->generation) << "sharing is no change";
  screen.put(20, 20, 7);
  ASSERT_TRUE(screen.snapshot(*copy, copy->generation, &changes));
  EXPECT_FALSE(changes.whole);
  EXPECT_EQ(named(changes), (std::vector<std::pair<int, int>>{{2, 2}}));
  EXPECT_TRUE(same_pixels(*copy, screen.frame()));
  ASSERT_TRUE(screen.snapshot(*older, older->generation, &changes));
  EXPECT_TRUE(changes.whole) << "the changes before the share were not marked";
  EXPECT_TRUE(same_pixels(*older, screen.frame()));
}

struct WholeCase {
  const char* name;
  std::function<void(Screen&)> change;
};

class SnapshotAfter : public ::testing::TestWithParam<WholeCase> {};

// After a change of the palette, of the mode or of every pixel at once a copy is taken
// whole, with the palette and the mode; so is one that is not the copy it claims to be.
TEST_P(SnapshotAfter, TakesTheWholeFrame) {
  Screen screen;
  screen.share();
  auto copy = std::make_unique<Frame>();
  ASSERT_TRUE(screen.snapshot(*copy, ~uint64_t(0)));
  screen.put(1, 1, 5);
  GetParam().change(screen);
  screen.put(2, 2, 5);
  const uint64_t have = copy->generation;
  if (std::string(GetParam().name) == "another_copy") copy->generation = have + 1;
  FrameChanges changes;
  ASSERT_TRUE(screen.snapshot(*copy, have, &changes));
  EXPECT_TRUE(changes.whole);
  EXPECT_TRUE(same_pixels(*copy, screen.frame()));
  EXPECT_EQ(copy->palette, screen.frame().palette);
  EXPECT_EQ(copy->graphics, screen.graphics());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SnapshotAfter,
    ::testing::Values(WholeCase{"palette", [](Screen& s) { s.set_palette(200, 63, 0, 0); }},
                      WholeCase{"graphics_on", [](Screen& s) { s.set_graphics(true); }},
                      WholeCase{"graphics_off", [](Screen& s) { s.set_graphics(false); }},
                      WholeCase{"clear", [](Screen& s) { s.clear(); }},
                      WholeCase{"edit", [](Screen& s) { s.edit([](Frame& f) { f.pixels[7] = 3; }); }},
                      WholeCase{"another_copy", [](Screen&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One thread draws pixels and lines at random while another keeps a copy and a shown frame
// up to date as a presenter does, from the tiles each copy names. Every copy holds the
// change of the generation it names, and at the end both are the screen. Each change sets
// pixels no other change sets, so a copy that lacks one shows it.
TEST(SnapshotWhileDrawing, KeepsUpWithEveryChange) {
  Screen screen;
  screen.share();
  constexpr int kChanges = 15000, kEvery = 50;  // every kEvery-th change is a line
  constexpr int kLineTop = 150, kLineLength = 50;
  struct Change {
    int x, y, length;
    uint8_t colour;
  };
  // Made before the change's generation is published, read after it.
  std::vector<Change> made(kChanges + 1);
  std::atomic<bool> started{false}, done{false};
  std::thread drawer([&] {
    while (!started.load()) std::this_thread::yield();  // from the first copy on
    std::mt19937 random(11);
    std::vector<int> spots(Frame::kWidth * kLineTop);  // the pixels above the lines, in random order
    for (size_t i = 0; i < spots.size(); ++i) spots[i] = int(i);
    std::shuffle(spots.begin(), spots.end(), random);
    for (int i = 1; i <= kChanges; ++i) {
      const uint8_t c = uint8_t(1 + random() % 255);
      if (i % kEvery) {
        const int at = spots[size_t(i)];
        made[size_t(i)] = {at % Frame::kWidth, at / Frame::kWidth, 1, c};
        screen.put(at % Frame::kWidth, at / Frame::kWidth, c);
      } else {
        const int x = i / kEvery;
        made[size_t(i)] = {x, kLineTop, kLineLength, c};
        screen.draw(Rect{x, kLineTop, 1, kLineLength}, [&](auto set) {
          for (int y = kLineTop; y < kLineTop + kLineLength; ++y) set(x, y, c);
        });
        std::this_thread::yield();  // a chance for the copies in between
      }
    }
    done.store(true);
  });
  auto copy = std::make_unique<Frame>(), shown = std::make_unique<Frame>();
  FrameChanges changes;
  uint64_t have = ~uint64_t(0);
  auto follow = [&] {
    if (!screen.snapshot(*copy, have, &changes)) return;
    have = copy->generation;
    if (have > 0) {
      const Change& c = made[size_t(have)];
      for (int y = c.y; y < c.y + c.length; ++y)
        ASSERT_EQ(copy->pixels[size_t(y) * Frame::kWidth + size_t(c.x)], c.colour) << "generation " << have;
    }
    for (const Rect& r : changed_rects(*shown, *copy, changes))
      for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
          const size_t at = size_t(y) * Frame::kWidth + size_t(x);
          shown->pixels[at] = copy->pixels[at];
        }
    shown->generation = have;
    ASSERT_TRUE(same_pixels(*shown, *copy)) << "generation " << have;
  };
  follow();
  started.store(true);
  while (!done.load() && !HasFatalFailure()) follow();
  drawer.join();
  if (!HasFatalFailure()) follow();
  EXPECT_EQ(copy->generation, uint64_t(kChanges));
  EXPECT_TRUE(same_pixels(*copy, screen.frame()));
}

bool woken(const Waker& w, int timeout_ms) {
  pollfd p{w.fd(), POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

struct WakeCase {
  const char* name;
  // Marks the waiter as listening for the next change; the generation after that.
  std::function<uint64_t(Screen&, const Waker&)> listen;
};

class NextChange : public ::testing::TestWithParam<WakeCase> {};

// A change made at the moment the waiter marks itself, from the drawing thread: either the
// generation the waiter reads after marking shows it, or the waiter is woken for it.
TEST_P(NextChange, IsNeverMissedByAWaiterThatMarksItselfAtTheSameTime) {
  Screen screen;
  screen.share();
  Waker waker;
  screen.set_notifier([&] { waker.wake(); });
  constexpr int kRounds = 3000;
  std::atomic<int> round{0};
  std::thread drawer([&] {
    std::mt19937 random(5);
    for (int i = 1; i <= kRounds; ++i) {
      while (round.load(std::memory_order_acquire) < i) std::this_thread::yield();
      for (unsigned spin = random() % 400; spin; --spin) std::atomic_signal_fence(std::memory_order_seq_cst);
      screen.put(i % Frame::kWidth, 0, uint8_t(i));
    }
  });
  uint64_t have = screen.generation();
  std::mt19937 random(6);
  for (int i = 1; i <= kRounds; ++i) {
    waker.drain();
    round.store(i, std::memory_order_release);
    for (unsigned spin = random() % 400; spin; --spin) std::atomic_signal_fence(std::memory_order_seq_cst);
    if (GetParam().listen(screen, waker) == have) {
      ASSERT_TRUE(woken(waker, 5000)) << "round " << i << ": the change was neither seen nor announced";
    }
    while (screen.generation() == have) std::this_thread::yield();  // it came, or is on its way
    have = screen.generation();
  }
  drawer.join();
  screen.forget(waker);
  screen.set_notifier(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, NextChange,
    ::testing::Values(WakeCase{"waker", [](Screen& s, const Waker& w) { return s.wake_at_next_change(w); }},
                      WakeCase{"notifier", [](Screen& s, const Waker&) { return s.arm_notify(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vpc
