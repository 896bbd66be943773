// A viewer's looks at the screen and the status, and who may watch (view/viewers.cpp).
#include "view/viewers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vpc {
namespace {

using namespace std::chrono_literals;
using GateClock = ViewerGate::Clock;

// The search resumes one character after each match, so overlapping occurrences are counted as
// well.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ScreenWatch, WholeFrameFirstThenWhatChangedSinceTheLastLookInOne) {
  Screen screen;
  StatusBoard board;
  ScreenWatch watch(screen, board);
  screen.put(0, 0, 1);
  std::string first = watch.look(GateClock::now());
  EXPECT_EQ(count(first, "event: frame\n"), 1);
  EXPECT_NE(first.find("[0,0,320,200,"), std::string::npos);
  EXPECT_EQ(count(first, "event: status\ndata: {\"program\""), 1) << first.substr(first.size() - 200);
  EXPECT_EQ(watch.look(GateClock::now()), "") << "nothing changed";

  // The viewer was busy while the screen changed three times: one update brings it all.
  for (uint8_t c = 2; c <= 4; ++c) screen.put(c, 0, c);
  // Pixels 2, 3 and 4 of row 0 hold colours 2, 3 and 4, so they join into one rectangle at x 2,
  // three wide and one high; "AgME" is base64 of the bytes 02 03 04. Comparing the whole string
  // also shows that no palette and no status come along.
  EXPECT_EQ(watch.look(GateClock::now()), "event: frame\ndata: {\"graphics\":false,\"rects\":[[2,0,3,1,\"AgME\"]]}\n\n");

  // The status: when it changed, at most every kStatusInterval.
  auto now = GateClock::now();
  // The looks are given made-up times, so the interval is tested without sleeping. The second edit
  // falls 1 ms after a status went out and is held back, but it must not be lost: a later look
  // still brings it.
  board.edit([](PortStatus& s) { s.port = "COM1"; });
  std::string status = watch.look(now + ScreenWatch::kStatusInterval);
  EXPECT_NE(status.find("\"port\":\"COM1\""), std::string::npos) << status;
  board.edit([](PortStatus& s) { s.bytes = 9; });
  EXPECT_EQ(watch.look(now + ScreenWatch::kStatusInterval + std::chrono::milliseconds(1)), "");
  EXPECT_NE(watch.look(now + 3 * ScreenWatch::kStatusInterval).find("\"bytes\":9"), std::string::npos);
}

// Each digit adds 6 bits, and a byte is taken from the top of the pending bits once there are 8.
// For "AgME", 'A' and 'g' (0 and 32) give 12 bits: 32 >> 4 is 2, and 4 bits stay pending. Bits
// already used remain above them, and the cast to uint8_t cuts them off.
std::vector<uint8_t> unbase64(const std::string& text) {
  static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int have = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | uint32_t(kDigits.find(c));
    if ((have += 6) >= 8) out.push_back(uint8_t(bits >> (have -= 8)));
  }
  return out;
}

// What a page makes of the frame events it is sent: the picture's colour indices.
struct Page {
  std::unique_ptr<Frame> frame = std::make_unique<Frame>();
  // Each rectangle [x,y,w,h,"indices"] of the events.
  void take(const std::string& events) {
    // A "[[" opens a list with at least one rectangle; an empty list is "[]" and is passed over.
    // Base64 has no '[', so the indices cannot be mistaken for one.
    for (size_t at = events.find("[["); at != std::string::npos; at = events.find("[[", at + 1))
      for (size_t open = at + 1; events[open] == '['; open = events.find('[', open)) {
        int x, y, w, h;
        // A failed ASSERT returns from take only, so the test that called it goes on to its own
        // comparison.
        ASSERT_EQ(std::sscanf(events.c_str() + open, "[%d,%d,%d,%d,", &x, &y, &w, &h), 4);
        const size_t quote = events.find('"', open), end = events.find('"', quote + 1);
        const std::vector<uint8_t> indices = unbase64(events.substr(quote + 1, end - quote - 1));
        ASSERT_EQ(indices.size(), size_t(w) * size_t(h));
        for (int r = 0; r < h; ++r)
          for (int c = 0; c < w; ++c)
            frame->pixels[size_t(y + r) * Frame::kWidth + size_t(x + c)] = indices[size_t(r * w + c)];
        open = end + 2;  // past '"]', at ',' or ']'
        if (events[open] != ',') break;
        ++open;
      }
  }
};

// Changes of every kind between looks, a few or many at a time: after each look the page
// shows what the screen shows.
TEST(ScreenWatch, APageThatTakesEveryLookShowsTheScreen) {
  Screen screen;
  StatusBoard board;
  ScreenWatch watch(screen, board);
  Page page;
  // The fixed seed makes every run go through the same changes.
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    const int changes = int(random() % 12);
    for (int i = 0; i < changes; ++i) {
      const int x = int(random() % Frame::kWidth), y = int(random() % Frame::kHeight);
      const uint8_t c = uint8_t(random());
      switch (random() % 20) {
        case 0: screen.set_palette(c, 1, 2, 3); break;
        case 1: screen.set_graphics(!screen.graphics()); break;
        case 2: {
          // top lies between 0 and y, so the column stays on the screen: y 10 and top 4 give a
          // height of 7, rows 4 to 10.
          const int top = int(random() % uint32_t(y + 1));
          screen.draw(Rect{x, top, 1, y - top + 1}, [&](auto set) {
            for (int k = top; k <= y; ++k) set(x, k, c);
          });
          break;
        }
        default: screen.put(x, y, c);
      }
    }
    page.take(watch.look(GateClock::now()));
    ASSERT_EQ(page.frame->pixels, screen.frame().pixels) << "round " << round;
  }
}

TEST(ViewerGate, TurnsAwayViewersBeyondItsLimitAndAllOnceClosed) {
  ViewerGate gate;
  std::vector<std::unique_ptr<ViewerGate::Pass>> viewers;
  for (int i = 0; i < ViewerGate::kMaxViewers; ++i) viewers.push_back(gate.enter());
  for (const auto& v : viewers) EXPECT_TRUE(v);
  EXPECT_FALSE(gate.enter());
  viewers.pop_back();
  // The pass returned here is a temporary and gives its place back at the end of the statement. A
  // place is therefore free at the last enter, which only the closing can refuse.
  EXPECT_TRUE(gate.enter());
  EXPECT_TRUE(gate.sleep_until(GateClock::now() + std::chrono::milliseconds(1)));
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.close();
  });
  auto start = GateClock::now();
  EXPECT_FALSE(gate.sleep_until(start + 10s)) << "a sleeping viewer is let go";
  EXPECT_LT(GateClock::now() - start, 5s);
  closer.join();
  EXPECT_FALSE(gate.enter());
}

}  // namespace
}  // namespace vpc
