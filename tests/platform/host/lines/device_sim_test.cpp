// The built-in device: its stream is a function of the seed, its batches are framed right,
// and each fault shows at the rate it was given.
#include "lines/device_sim.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pc/uart_regs.h"
#include "lines/sim_line.h"

namespace vpc {
namespace {

std::vector<LineChar> stream(const SimConfig& c) {
  DeviceSim sim(c);
  std::vector<LineChar> out;
  for (LineChar ch; sim.next(ch);) out.push_back(ch);
  return out;
}

SimConfig config(int channels, uint64_t batches, uint64_t seed = 1, const std::string& faults = "") {
  SimConfig c;
  c.channels = channels;
  c.batches = batches;
  c.seed = seed;
  c.faults = parse_sim_faults(faults);
  return c;
}

bool same(const std::vector<LineChar>& a, const std::vector<LineChar>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].data != b[i].data || a[i].errors != b[i].errors) return false;
  return true;
}

TEST(DeviceSim, OneSeedGivesOneStreamFaultsIncluded) {
  const std::string faults = "lost:0.01+noterm:0.02+zero:0.01+frame:0.01+parity:0.01+break:0.02+burst:0.02";
  auto a = stream(config(180, 300, 42, faults));
  auto b = stream(config(180, 300, 42, faults));
  EXPECT_TRUE(same(a, b));
  EXPECT_FALSE(same(a, stream(config(180, 300, 43, faults))));
}

// The streams as recordings, tests and the documents have them: a change to the
// generator's arithmetic, its order of operations or its draws changes these digests.
TEST(DeviceSim, StreamsStayTheSameByteForByte) {
  const std::string faults = "lost:0.02+zero:0.01+frame:0.01+parity:0.01+noterm:0.05+break:0.05+burst:0.05";
  struct Case {
    int channels;
    uint64_t seed;
    std::string faults;
    uint64_t batches;
    uint64_t digest;  // FNV-1a over data and errors of every character
  };
  const std::vector<Case> cases = {
      {180, 1, "", 3000, 0x38539fe57f2a7509ull},    {32, 1, "", 3000, 0x1c71b8a8e406fe7cull},
      {1, 7, "", 3000, 0x0efdcfc19d243a83ull},      {4096, 3, "", 50, 0xb3e81eb0064c9f70ull},
      {180, 42, faults, 3000, 0xd7b7cb7653dc6a09ull}, {32, 42, faults, 3000, 0x57654ce1efb715e0ull},
      // Bands whose runs end part-way through the channels taken two or four at a time.
      {7, 5, "", 3000, 0xff9f2b1818961facull},      {63, 11, "", 2000, 0x6296c79ef8f6c0eaull},
      {255, 2, faults, 1000, 0x1a93ef64fb6a97c8ull},
      // Long runs: carriers drift across channels, die and come back elsewhere, and sweeps
      // cross the band, many times over (the runs of the band are cut again as they move).
      {180, 9, "", 20000, 0xd08981c16e278859ull},   {32, 4, "", 20000, 0xc06c65b4d49d7ae0ull},
      {33, 8, faults, 20000, 0x2c897092dba69657ull},
      // The same where the carriers turn at the ends of the band, their reaches cut short
      // there: a band of two, and the widest band of narrow carriers and the narrowest of wide.
      {2, 6, "", 20000, 0xd3cf36e441dccd11ull},     {64, 13, "", 20000, 0x13bc96bc4c740d90ull},
      {65, 21, "", 20000, 0x5a209cebe7e0aaa3ull},
  };
  for (const Case& c : cases) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const LineChar& ch : stream(config(c.channels, c.batches, c.seed, c.faults))) {
      h = (h ^ ch.data) * 0x100000001b3ull;
      h = (h ^ ch.errors) * 0x100000001b3ull;
    }
    EXPECT_EQ(h, c.digest) << c.channels << " channels, seed " << c.seed << ", faults '" << c.faults << "'";
  }
}

// Draws made at once are the draws made one at a time: in order, none past the end, and the
// state after them the same, four or eight at a time or not, in whole steps and with some
// left over.
TEST(SplitMix64, DrawsMadeAtOnceAreTheDrawsMadeOneAtATime) {
  constexpr uint64_t kUntouched = 0x5A5A5A5A5A5A5A5Aull;
  for (bool wide : {true, false})
    for (uint64_t seed : {uint64_t(1), uint64_t(0xFFFFFFFFFFFFFFF0ull)})
      for (size_t count : {0, 1, 3, 4, 5, 8, 11, 12, 15, 16, 1000}) {
        SplitMix64 at_once(seed), one_by_one(seed);
        std::vector<uint64_t> draws(count + 4, kUntouched);
        at_once.next53(std::span(draws).first(count), wide);
        for (size_t i = 0; i < count; ++i)
          ASSERT_EQ(draws[i], one_by_one.next() >> 11) << "draw " << i << " of " << count << (wide ? ", wide" : "");
        for (size_t i = count; i < draws.size(); ++i) ASSERT_EQ(draws[i], kUntouched) << count << " draws";
        EXPECT_EQ(at_once.next(), one_by_one.next()) << "after " << count << " draws" << (wide ? ", wide" : "");
      }
}

TEST(DeviceSim, CleanBatchesAreChannelBytesFrom1To255AndATerminator) {
  for (int channels : {180, 32, 1}) {
    auto s = stream(config(channels, 2000, 9));
    ASSERT_EQ(s.size(), size_t(2000 * (channels + 1))) << channels;
    for (size_t i = 0; i < s.size(); ++i) {
      bool terminator = i % size_t(channels + 1) == size_t(channels);
      ASSERT_EQ(s[i].errors, 0);
      if (terminator)
        ASSERT_EQ(s[i].data, 0) << "terminator at " << i;
      else
        ASSERT_NE(s[i].data, 0) << "channel byte at " << i;
    }
  }
}

TEST(DeviceSim, SpectraMoveAndUseTheRange) {
  // Not a flat or frozen picture: batches differ, and carriers stand well above the floor.
  DeviceSim sim(config(180, 0, 5));
  std::vector<uint8_t> first, s;
  sim.spectrum(first);
  int max = 0, differing = 0;
  for (int i = 0; i < 500; ++i) {
    sim.spectrum(s);
    max = std::max(max, int(*std::max_element(s.begin(), s.end())));
    if (s != first) ++differing;
  }
  EXPECT_EQ(differing, 500);
  EXPECT_GT(max, 120);
}

TEST(DeviceSim, StopsAfterItsBatchesAndTheLineEnds) {
  SimLine line(config(32, 3));
  int taken = 0;
  while (line.rx_ready_at(1000) != kNever) {
    EXPECT_EQ(line.rx_ready_at(5000), 1000) << "ready since it was switched on";
    line.rx_take();
    ++taken;
  }
  EXPECT_EQ(taken, 3 * 33);
  EXPECT_TRUE(line.ended());
}

// The line hands out the device's characters in order across the ends of its batches,
// empty batches among them (one channel, lost half the time, the terminator too), all
// ready since it was switched on, and ends with the last one; taken with the next one's
// ready time (every other character here), it tells what asking would.
TEST(DeviceSim, TheLineSendsTheDevicesStreamAcrossItsBatches) {
  for (const SimConfig& c : {config(32, 40), config(1, 400, 5, "lost:0.5+noterm:0.5"),
                             config(180, 60, 8, "lost:0.02+zero:0.02+noterm:0.2+break:0.2+burst:0.2")}) {
    const std::vector<LineChar> expected = stream(c);
    SimLine line(c);
    size_t taken = 0;
    for (Nanos now = 700; line.rx_ready_at(now) != kNever; now += 1000, ++taken) {
      ASSERT_EQ(line.rx_ready_at(now), 700);
      ASSERT_EQ(line.state(), LineState::sending);
      ASSERT_LT(taken, expected.size());
      LineChar ch;
      if (taken % 2) {
        const Line::Taken t = line.rx_take_then_ready(now);
        ASSERT_EQ(t.next_ready, line.rx_ready_at(now + 1000)) << "character " << taken;
        ch = t.c;
      } else {
        ch = line.rx_take();
      }
      ASSERT_EQ(ch.data, expected[taken].data) << "character " << taken;
      ASSERT_EQ(ch.errors, expected[taken].errors) << "character " << taken;
    }
    EXPECT_EQ(taken, expected.size());
    EXPECT_TRUE(line.ended());
    EXPECT_EQ(line.state(), LineState::ended);
  }
}

// What the line shows as ready together is what rx_take() would hand out next, the end of
// a batch left to rx_take() (it makes the next batch or ends the line); rx_skip() takes it.
// Taking some of each way, the stream arrives whole and in order.
TEST(DeviceSim, TheLineShowsTheRestOfItsBatchAsReadyTogether) {
  for (const SimConfig& c : {config(32, 40), config(1, 400, 5, "lost:0.5+noterm:0.5"),
                             config(180, 60, 8, "lost:0.02+zero:0.02+noterm:0.2+break:0.2+burst:0.2")}) {
    const std::vector<LineChar> expected = stream(c);
    SimLine line(c);
    size_t taken = 0, shown_most = 0;
    for (Nanos now = 700; line.rx_ready_at(now) != kNever; now += 1000) {
      const std::span<const LineChar> together = line.rx_ready_together(now);
      ASSERT_LT(taken + together.size(), expected.size()) << "the last character is never shown";
      for (size_t k = 0; k < together.size(); ++k) {
        ASSERT_EQ(together[k].data, expected[taken + k].data) << "character " << taken + k;
        ASSERT_EQ(together[k].errors, expected[taken + k].errors) << "character " << taken + k;
      }
      shown_most = std::max(shown_most, together.size());
      if (together.empty() || taken % 3 == 0) {
        const LineChar ch = line.rx_take();
        ASSERT_EQ(ch.data, expected[taken].data) << "character " << taken;
        ++taken;
      } else {
        const size_t n = 1 + taken % together.size();
        line.rx_skip(n);
        taken += n;
      }
    }
    EXPECT_EQ(taken, expected.size());
    EXPECT_TRUE(line.ended());
    EXPECT_GE(shown_most, size_t(c.channels)) << "a whole batch but its last is shown";
  }
}

// Each fault alone, at its rate, over many batches: the observed rate lies within five
// standard deviations of the rate asked for.
TEST(DeviceSim, FaultsAppearAtTheirRates) {
  constexpr int kChannels = 32;
  constexpr uint64_t kBatches = 20000;
  struct Stats {
    size_t total = 0, zeros = 0, fe = 0, pe = 0, bi = 0, spoiled_batches = 0;
  };
  auto measure = [&](const std::string& faults) {
    Stats st;
    auto faulty = stream(config(kChannels, kBatches, 3, faults));
    auto clean = stream(config(kChannels, kBatches, 3));
    st.total = faulty.size();
    for (const LineChar& c : faulty) {
      if (c.data == 0) ++st.zeros;
      if (c.errors == LSR_FE) ++st.fe;
      if (c.errors == LSR_PE) ++st.pe;
      if (c.errors & LSR_BI) ++st.bi;
    }
    if (faulty.size() == clean.size())
      for (size_t b = 0; b < kBatches; ++b)
        for (size_t i = 0; i < kChannels + 1; ++i) {
          size_t k = b * (kChannels + 1) + i;
          if (faulty[k].data != clean[k].data || faulty[k].errors != clean[k].errors) {
            ++st.spoiled_batches;
            break;
          }
        }
    return st;
  };
  const double bytes = double(kBatches) * kChannels, batches = double(kBatches);
  struct Case {
    const char* faults;
    double rate;
    double trials;
    std::function<double(const Stats&)> events;
  };
  const std::vector<Case> cases = {
      {"lost:0.01", 0.01, bytes, [&](const Stats& s) { return bytes + batches - double(s.total); }},
      {"zero:1%", 0.01, bytes, [&](const Stats& s) { return double(s.zeros) - batches; }},
      {"frame:0.005", 0.005, bytes, [](const Stats& s) { return double(s.fe); }},
      {"parity:0.005", 0.005, bytes, [](const Stats& s) { return double(s.pe); }},
      {"noterm:0.05", 0.05, batches, [&](const Stats& s) { return batches - double(s.zeros); }},
      {"break:0.02", 0.02, batches, [](const Stats& s) { return double(s.bi); }},
      {"burst:0.02", 0.02, batches, [](const Stats& s) { return double(s.spoiled_batches); }},
  };
  for (const Case& c : cases) {
    Stats s = measure(c.faults);
    double expected = c.rate * c.trials;
    double sigma = std::sqrt(c.trials * c.rate * (1 - c.rate));
    EXPECT_NEAR(c.events(s), expected, 5 * sigma) << c.faults;
  }
}

}  // namespace
}  // namespace vpc
