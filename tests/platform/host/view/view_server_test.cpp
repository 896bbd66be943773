// The view's server: the event stream at its rate limit, and its end with the server's.
#include "view/view_server.h"

#include "machine/machine.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vpc {
namespace {

using namespace std::chrono_literals;
using GateClock = ViewerGate::Clock;

// A screen that changes a thousand times a second reaches a viewer at most 60 times a
// second, and the stream ends when the server does.
TEST(ViewServer, EventsAtMostSixtyASecond) {
  Machine machine(Clock::real());
  auto server = std::make_unique<ViewServer>(machine.front_panel(), "", 0);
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
  auto start = GateClock::now();
  auto result = client.Get("/events", [&](const char* data, size_t size) {
    text.append(data, size);
    for (size_t at; (at = text.find("\n\n")) != std::string::npos; text.erase(0, at + 2))
      if (text.rfind("event: frame\n", 0) == 0) ++frames;
    return GateClock::now() - start < 1s;
  });
  auto took = GateClock::now() - start;
  drawing.store(false);
  painter.join();
  EXPECT_GE(frames, 10);
  EXPECT_LE(frames, 61 * std::chrono::duration<double>(took).count() + 1);
  start = GateClock::now();
  server.reset();
  EXPECT_LT(GateClock::now() - start, 3s) << "the server ends at once";
}

}  // namespace
}  // namespace vpc
