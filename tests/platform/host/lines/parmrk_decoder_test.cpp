// The decoder of a stream read with INPCK|PARMRK: what each sequence means, also when a
// read ends in the middle of one.
#include <gtest/gtest.h>

#include "lines/parmrk_decoder.h"

namespace vpc {
namespace {

using C = ParmrkDecoder::Char;

TEST(ParmrkDecoder, SequencesAsNTtyMarksThem) {
  struct Case {
    const char* what;
    // Each inner vector goes in as one feed call, so its end is where a read stopped.
    std::vector<std::vector<uint8_t>> reads;
    // The flag marks an error; a break has no mark of its own and comes out as 0x00 with the flag
    // set.
    std::vector<C> chars;
  };
  // The mixed row splits as 05, FF 00 00, FF FF, 00, FF 00 07: the 00 after FF FF is plain because
  // that pair is already complete.
  const std::vector<Case> cases = {
      {"plain bytes", {{0x01, 0x7F, 0xFE}}, {{0x01, false}, {0x7F, false}, {0xFE, false}}},
      {"FF FF is one FF", {{0xFF, 0xFF}}, {{0xFF, false}}},
      {"FF 00 b: b with an error", {{0xFF, 0x00, 0x41}}, {{0x41, true}}},
      {"FF 00 00: break", {{0xFF, 0x00, 0x00}}, {{0x00, true}}},
      {"FF 00 FF: FF with an error", {{0xFF, 0x00, 0xFF}}, {{0xFF, true}}},
      {"a plain 0", {{0x00}}, {{0x00, false}}},
      {"split after FF", {{0x10, 0xFF}, {0xFF, 0x20}}, {{0x10, false}, {0xFF, false}, {0x20, false}}},
      {"split after FF 00", {{0xFF, 0x00}, {0x00}}, {{0x00, true}}},
      {"split in every place", {{0xFF}, {0x00}, {0x33}, {0xFF}, {0xFF}}, {{0x33, true}, {0xFF, false}}},
      {"mixed", {{0x05, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x07}},
       {{0x05, false}, {0x00, true}, {0xFF, false}, {0x00, false}, {0x07, true}}},
      {"FF before another byte is taken as it is", {{0xFF, 0x41}}, {{0xFF, false}, {0x41, false}}},
  };
  const uint8_t next = 0x41;  // after a whole sequence, a plain byte is taken as it is
  for (const Case& c : cases) {
    ParmrkDecoder d;
    std::vector<C> got;
    for (const auto& r : c.reads) d.feed(r.data(), r.size(), [&](const C& ch) { got.push_back(ch); });
    EXPECT_EQ(got, c.chars) << c.what;
    got.clear();
    // A leftover FF would make this give FF and then 0x41; a leftover FF 00 would give 0x41 with
    // the error flag.
    d.feed(&next, 1, [&](const C& ch) { got.push_back(ch); });
    EXPECT_EQ(got, (std::vector<C>{{next, false}})) << c.what << ": nothing held";
  }
}

TEST(ParmrkDecoder, HoldsAnUnfinishedSequence) {
  ParmrkDecoder d;
  std::vector<C> got;
  auto emit = [&](const C& ch) { got.push_back(ch); };
  const uint8_t part[] = {0x01, 0xFF, 0x00};
  d.feed(part, sizeof part, emit);
  // FF 00 yields nothing yet, since the next byte decides between a break and a marked character.
  EXPECT_EQ(got, (std::vector<C>{{0x01, false}}));
  const uint8_t rest = 0x42;
  d.feed(&rest, 1, emit);
  // The list is not cleared between the feeds, so a 0x01 given twice would show here too.
  EXPECT_EQ(got, (std::vector<C>{{0x01, false}, {0x42, true}})) << "FF 00 was held for the next read";
}

}  // namespace
}  // namespace vpc
