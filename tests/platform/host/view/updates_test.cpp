// What the view sends a browser: the update that carries a frame's changed rectangles with
// the palette when it changed, and the status as JSON.
#include "view/updates.h"

#include <gtest/gtest.h>

#include <memory>

namespace vpc {
namespace {

TEST(FrameUpdate, FirstIsWholeThenOnlyWhatChanged) {
  auto a = std::make_unique<Frame>();
  a->graphics = true;
  a->palette[1] = {63, 32, 1};
  a->pixels[0] = 1;
  std::string first = frame_update_json(nullptr, *a);
  // Palette entry 1 widened: 63 -> 255, 32 -> 130, 1 -> 4; base64 of 00 00 00 ff 82 04 ...
  EXPECT_EQ(first.rfind("{\"graphics\":true,\"palette\":\"AAAA/4IE", 0), 0u) << first.substr(0, 60);
  EXPECT_NE(first.find(",\"rects\":[[0,0,320,200,\"AQAA"), std::string::npos);

  auto b = std::make_unique<Frame>(*a);
  EXPECT_EQ(frame_update_json(a.get(), *b), "") << "nothing changed";
  b->pixels[size_t(3) * Frame::kWidth + 5] = 2;  // (5, 3)
  EXPECT_EQ(frame_update_json(a.get(), *b), "{\"graphics\":true,\"rects\":[[5,3,1,1,\"Ag==\"]]}");
  auto c = std::make_unique<Frame>(*b);
  c->palette[2] = {1, 1, 1};
  c->graphics = false;
  std::string palette_only = frame_update_json(b.get(), *c);
  EXPECT_EQ(palette_only.rfind("{\"graphics\":false,\"palette\":\"", 0), 0u);
  EXPECT_NE(palette_only.find(",\"rects\":[]}"), std::string::npos);
}

TEST(Base64, PadsTheLastGroup) {
  const uint8_t bytes[] = {'M', 'a', 'n'};
  EXPECT_EQ(base64(bytes, 3), "TWFu");
  EXPECT_EQ(base64(bytes, 2), "TWE=");
  EXPECT_EQ(base64(bytes, 1), "TQ==");
  EXPECT_EQ(base64(bytes, 0), "");
}

TEST(StatusJson, EveryFieldAndTextThatStaysJson) {
  PortStatus s;
  s.program = "orvane";
  s.port = "COM1";
  s.line = "tty:/dev/\"odd\"\\\x01\xff\xc3\xa9";  // a quote, a backslash, a control byte, a stray byte, é
  s.state = LineState::connected;
  s.bytes = 1ull << 40;
  s.bytes_per_second = 5760;
  s.framing = 2;
  s.batch_len = 180;
  s.columns = 4000;
  s.columns_per_second = 31;
  EXPECT_EQ(status_json(s),
            "{\"program\":\"orvane\",\"port\":\"COM1\",\"line\":\"tty:/dev/\\\"odd\\\"\\\\\\u0001\\ufffd\xc3\xa9\","
            "\"state\":\"connected\",\"note\":\"\",\"bytes\":1099511627776,\"bytes_per_second\":5760,"
            "\"overrun\":0,\"parity\":0,\"framing\":2,\"breaks\":0,\"batch_len\":180,\"columns\":4000,"
            "\"columns_per_second\":31,\"columns_the_line_gives\":31.82,\"text\":\"COM1 tty:/dev/\\\"odd\\\"\\\\\\u0001"
            "\\ufffd\xc3\xa9 - 5760 B/s - 31.0 of 31.8 columns/s - line errors: 2 framing - orvane\"}");
}

}  // namespace
}  // namespace vpc
