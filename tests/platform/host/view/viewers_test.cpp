// A viewer's looks at the screen and the status, and who may watch (view/viewers.cpp).
#include "view/viewers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vpc {
namespace {

using namespace std::chrono_literals;
using GateClock = ViewerGate::Clock;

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
  EXPECT_EQ(watch.look(GateClock::now()), "event: frame\ndata: {\"graphics\":false,\"rects\":[[2,0,3,1,\"AgME\"]]}\n\n");

  // The status: when it changed, at most every kStatusInterval.
  auto now = GateClock::now();
  board.edit([](PortStatus& s) { s.port = "COM1"; });
  std::string status = watch.look(now + ScreenWatch::kStatusInterval);
  EXPECT_NE(status.find("\"port\":\"COM1\""), std::string::npos) << status;
  board.edit([](PortStatus& s) { s.bytes = 9; });
  EXPECT_EQ(watch.look(now + ScreenWatch::kStatusInterval + std::chrono::milliseconds(1)), "");
  EXPECT_NE(watch.look(now + 3 * ScreenWatch::kStatusInterval).find("\"bytes\":9"), std::string::npos);
}

TEST(ViewerGate, TurnsAwayViewersBeyondItsLimitAndAllOnceClosed) {
  ViewerGate gate;
  std::vector<std::unique_ptr<ViewerGate::Pass>> viewers;
  for (int i = 0; i < ViewerGate::kMaxViewers; ++i) viewers.push_back(gate.enter());
  for (const auto& v : viewers) EXPECT_TRUE(v);
  EXPECT_FALSE(gate.enter());
  viewers.pop_back();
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
