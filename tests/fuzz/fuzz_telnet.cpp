// The telnet reader under a remote serial port (rfc2217:): any bytes, split at any points
// between reads, give what the whole stream gives at once, never more data than bytes;
// and any sequence of data, negotiations and subnegotiations, encoded as a sender
// encodes them, reads back as exactly that sequence whatever the splits.
//
// Input: the first byte of every 4 picks the next read's size; the rest is the stream for
// the first property and, three bytes an item, the items for the second.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lines/telnet.h"

namespace {

using namespace vpc::telnet;

struct Event {
  uint8_t kind, a, b;  // 0 data (a), 1 negotiation (a verb, b option), 2 subnegotiation (a option)
  std::vector<uint8_t> payload;
  bool operator==(const Event&) const = default;
};

struct Collect final : Parser::Handler {
  std::vector<Event> events;
  void data(uint8_t byte) override { events.push_back(Event{0, byte, 0, {}}); }
  void negotiation(uint8_t verb, uint8_t option) override { events.push_back(Event{1, verb, option, {}}); }
  void subnegotiation(uint8_t option, const uint8_t* p, size_t n) override {
    events.push_back(Event{2, option, 0, std::vector<uint8_t>(p, p + n)});
  }
};

std::vector<Event> read(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& sizes) {
  Parser parser;
  Collect c;
  size_t at = 0, k = 0;
  while (at < bytes.size()) {
    size_t n = sizes.empty() ? bytes.size() : size_t(sizes[k++ % sizes.size()] % 16) + 1;
    n = std::min(n, bytes.size() - at);
    parser.feed(bytes.data() + at, n, c);
    at += n;
  }
  return c.events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> sizes, rest;
  for (size_t i = 0; i < size; ++i) (i % 4 == 0 ? sizes : rest).push_back(data[i]);

  std::vector<Event> whole = read(rest, {});
  if (read(rest, sizes) != whole) std::abort();
  size_t data_events = 0;
  for (const Event& e : whole) data_events += e.kind == 0;
  if (data_events > rest.size()) std::abort();

  // Items: (kind % 3, x, y). Data: x; a negotiation: verb WILL..DONT from x, option y; a
  // subnegotiation: option x (not 255), payload of y % 8 bytes taken from what follows.
  std::vector<Event> items;
  std::vector<uint8_t> encoded;
  for (size_t i = 0; i + 2 < rest.size(); i += 3) {
    uint8_t kind = rest[i] % 3, x = rest[i + 1], y = rest[i + 2];
    if (kind == 0) {
      items.push_back(Event{0, x, 0, {}});
      escape(&x, 1, encoded);
    } else if (kind == 1) {
      uint8_t verb = uint8_t(kWill + x % 4);
      items.push_back(Event{1, verb, y, {}});
      negotiation(verb, y, encoded);
    } else {
      uint8_t option = x == kIac ? 0 : x;
      std::vector<uint8_t> payload;
      for (size_t j = 0; j < y % 8 && i + 3 + j < rest.size(); ++j) payload.push_back(rest[i + 3 + j]);
      items.push_back(Event{2, option, 0, payload});
      subnegotiation(option, payload.data(), payload.size(), encoded);
    }
  }
  if (read(encoded, sizes) != items) std::abort();
  return 0;
}
