// The feed every viewer takes from, and the event stream at its rate limit.
#include "view/view_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vpc {
namespace {

using namespace std::chrono_literals;
using FeedClock = FrameFeed::Clock;

TEST(FrameFeed, LooksOnlyWhileSubscribedAndGivesTheNewestNotAQueue) {
  Screen screen;
  StatusBoard board;
  FrameFeed feed(screen, board);
  screen.put(0, 0, 1);
  EXPECT_EQ(feed.wait_newer(0, FeedClock::now() + 100ms).sequence, 0u) << "no viewer, no copies";

  auto viewer = feed.subscribe();
  ASSERT_TRUE(viewer);
  Publication first = feed.wait_newer(0, FeedClock::now() + 5s);
  ASSERT_TRUE(first.frame && first.status);
  EXPECT_EQ(first.frame->pixels[0], 1);

  // The viewer is busy while the screen changes three times, each seen by the feed.
  uint64_t seen = first.sequence;
  for (uint8_t c = 2; c <= 4; ++c) {
    screen.put(c, 0, c);
    seen = feed.wait_newer(seen, FeedClock::now() + 5s).sequence;
  }
  Publication next = feed.wait_newer(first.sequence, FeedClock::now() + 5s);
  EXPECT_EQ(next.sequence, seen);
  EXPECT_EQ(next.frame->pixels[4], 4) << "the newest frame, at once";
}

TEST(FrameFeed, TurnsAwayViewersBeyondItsLimitAndAllOnceStopped) {
  Screen screen;
  StatusBoard board;
  FrameFeed feed(screen, board);
  std::vector<std::unique_ptr<FrameFeed::Subscription>> viewers;
  for (int i = 0; i < FrameFeed::kMaxSubscribers; ++i) viewers.push_back(feed.subscribe());
  for (const auto& v : viewers) EXPECT_TRUE(v);
  EXPECT_FALSE(feed.subscribe());
  viewers.pop_back();
  EXPECT_TRUE(feed.subscribe());
  feed.stop();
  EXPECT_FALSE(feed.subscribe());
  uint64_t newest = feed.wait_newer(0, FeedClock::now()).sequence;
  auto start = FeedClock::now();
  feed.wait_newer(newest, start + 10s);
  EXPECT_TRUE(feed.stopped());
  EXPECT_LT(FeedClock::now() - start, 5s) << "a waiting viewer is let go";
}

// A screen that changes a thousand times a second reaches a viewer at most 60 times a
// second, and the stream ends when the server does.
TEST(ViewServer, EventsAtMostSixtyASecond) {
  Machine machine(Clock::real());
  auto server = std::make_unique<ViewServer>(machine, "", 0);
  ASSERT_NE(server->port(), 0);
  std::atomic<bool> drawing{true};
  std::thread painter([&] {
    for (int i = 0; drawing.load(); ++i) {
      machine.screen().put(i % Frame::kWidth, 0, uint8_t(i));
      std::this_thread::sleep_for(1ms);
    }
  });
  httplib::Client client("127.0.0.1", server->port());
  int frames = 0;
  std::string text;
  auto start = FeedClock::now();
  auto result = client.Get("/events", [&](const char* data, size_t size) {
    text.append(data, size);
    for (size_t at; (at = text.find("\n\n")) != std::string::npos; text.erase(0, at + 2))
      if (text.rfind("event: frame\n", 0) == 0) ++frames;
    return FeedClock::now() - start < 1s;
  });
  auto took = FeedClock::now() - start;
  drawing.store(false);
  painter.join();
  EXPECT_GE(frames, 10);
  EXPECT_LE(frames, 61 * std::chrono::duration<double>(took).count() + 1);
  start = FeedClock::now();
  server.reset();
  EXPECT_LT(FeedClock::now() - start, 3s) << "the server ends at once";
}

}  // namespace
}  // namespace vpc
