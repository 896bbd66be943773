// Batch framing: the decision table, the terminator that arrives during a call, and the
// framing invariant over many random streams and arrival patterns.
#include <gmock/gmock.h>

#include <random>

#include "case_names.h"
#include "display_fixture.h"

namespace displaytest {
namespace {

constexpr int L = BatchLen;

std::vector<uint8_t> Channels(int n, uint8_t seed = 1) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(uint8_t(1 + (seed + i) % 255));
  return v;
}

struct Decision {
  const char* what;
  int position;  // of the first 0 byte, 0 for none
  int held;      // bytes in the ring
  int result;
  int removed;
};

void PrintTo(const Decision& d, std::ostream* os) { *os << d.what; }

class DecisionTable : public DisplayTest, public ::testing::WithParamInterface<Decision> {};

TEST_P(DecisionTable, RemovesAndReports) {
  const Decision& d = GetParam();
  std::vector<uint8_t> ring = Channels(d.held);
  if (d.position) ring[size_t(d.position - 1)] = 0;
  RXRD.value = RXWR.value = 700;  // the ring wraps under most rows
  HoldBytes(ring);
  EXPECT_EQ(RxBatch(), d.result);
  EXPECT_EQ(d.held - UartRxReady(), d.removed);
  if (d.result == 0) {
    EXPECT_EQ(std::vector<uint8_t>(BatchData, BatchData + L), Channels(L));
    EXPECT_EQ(BatchData[L], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecisionTable,
    ::testing::Values(Decision{"full frame alone", L + 1, L + 1, 0, L + 1},
                      Decision{"full frame, the next batch begun", L + 1, L + 40, 0, L + 1},
                      Decision{"a lone 0 byte first", 1, 1, 2, 1},
                      Decision{"short frame of one channel", 2, 10, 2, 2},
                      Decision{"short frame, a channel lost", L, L + 5, 2, L},
                      Decision{"long frame by one", L + 2, L + 2, 2, 1},
                      Decision{"long frame", 2 * L + 1, 2 * L + 1, 2, L},
                      Decision{"very long frame", 2 * L + 2, 2 * L + 2, 2, L},
                      Decision{"very long frame, ring full", 1023, 1023, 2, L},
                      Decision{"no 0 byte, nothing held", 0, 0, 1, 0},
                      Decision{"no 0 byte, one batch's channels", 0, L, 1, 0},
                      Decision{"no 0 byte, one more", 0, L + 1, 2, 1},
                      Decision{"no 0 byte, two batches' worth", 0, 2 * L, 2, L},
                      Decision{"no 0 byte, more", 0, 2 * L + 1, 2, L},
                      Decision{"no 0 byte, ring full", 0, 1023, 2, L}),
    case_names::FromWhat());

// A frame of 1023 bytes that ends in its terminator is trimmed BatchLen bytes at a time
// until the terminator stands right behind the last BatchLen channel bytes.
TEST_F(DisplayTest, RingFullOfOneLongFrameIsTrimmedThenTaken) {
  std::vector<uint8_t> ring = Channels(1022);
  ring.push_back(0);
  HoldBytes(ring);
  std::vector<int> steps;
  int result;
  for (;;) {
    int before = UartRxReady();
    result = RxBatch();
    if (result != 2) break;
    steps.push_back(before - UartRxReady());
  }
  EXPECT_EQ(result, 0);
  std::vector<int> expected;
  for (int left = 1022 - L; left > 0; left -= L) expected.push_back(std::min(left, int(L)));
  EXPECT_EQ(steps, expected);  // orvane: 180, 180, 180, 180, 122
  EXPECT_EQ(std::vector<uint8_t>(BatchData, BatchData + L), std::vector<uint8_t>(ring.end() - 1 - L, ring.end() - 1));
  EXPECT_EQ(UartRxReady(), 0);
}

// BatchLen channel bytes are held and their terminator arrives during the call, at every
// place in it where an interrupt can land. Nothing of the batch may be lost.
template <class Framing>
int LostBatches(vpc::Machine& machine, Framing framing) {
  int lost = 0;
  vpc::Nanos step = machine.clock().step();
  for (int k = 1; k < 2 * L + 20; ++k) {
    RXRD.value = RXWR.value = uint16_t(k * 37 % 1024);
    std::vector<uint8_t> batch = Channels(L, uint8_t(k));
    HoldBytes(batch);
    machine.scheduler().call_at(machine.clock().now() + k * step, [] {
      uint8_t zero = 0;
      HoldBytes(&zero, 1);
    });
    int result = framing();
    machine.clock().jump_to(machine.clock().now() + (2 * L + 40) * step);  // any late event fires
    machine.interrupt_point();
    if (result != 0) result = framing();
    bool taken = result == 0 && std::equal(batch.begin(), batch.end(), BatchData);
    if (!taken) ++lost;
    UartRxFlush();
  }
  return lost;
}

// The same framing with the count taken after the search: the way it must not be done.
int16_t RxBatchCountingAfterTheSearch() {
  int16_t len = UartRxSeekTerm(0);
  if (len == BatchLen + 1) {
    UartRxBlock(BatchData, uint16_t(len), 1);
    return 0;
  }
  if (len >= 1 && len <= BatchLen) {
    UartRxBlock(BatchData, uint16_t(len), 1);
    return 2;
  }
  if (len > BatchLen + 1) {
    len = int16_t(len - (BatchLen + 1));
  } else {
    len = int16_t(UartRxReady() - BatchLen);
    if (len <= 0) return 1;
  }
  if (len > BatchLen) len = BatchLen;
  UartRxBlock(BatchData, uint16_t(len), 1);
  return 2;
}

TEST_F(DisplayTest, TerminatorArrivingDuringTheCallNeverCostsTheBatch) {
  EXPECT_EQ(LostBatches(machine, RxBatch), 0);
  EXPECT_GT(LostBatches(machine, RxBatchCountingAfterTheSearch), 0)
      << "the scenario must catch a count taken after the search";
}

// The invariant: while the ring never fills, the batches taken are exactly, in order, the
// last BatchLen bytes of every 0-terminated segment of the stream that holds at least
// BatchLen non-zero bytes.
std::vector<std::vector<uint8_t>> ExpectedBatches(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> out;
  size_t start = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != 0) continue;
    if (i - start >= size_t(L)) out.emplace_back(stream.begin() + long(i) - L, stream.begin() + long(i));
    start = i + 1;
  }
  return out;
}

std::vector<uint8_t> RandomStream(std::mt19937& rng) {
  std::vector<uint8_t> s;
  std::uniform_int_distribution<int> byte(1, 255), kind(0, 99);
  int segments = std::uniform_int_distribution<int>(1, 25)(rng);
  auto channels = [&](int n) {
    for (int i = 0; i < n; ++i) s.push_back(uint8_t(byte(rng)));
  };
  if (kind(rng) < 30) channels(std::uniform_int_distribution<int>(1, 2 * L)(rng));  // starts mid-batch
  for (int i = 0; i < segments; ++i) {
    int k = kind(rng);
    if (k < 55) {
      channels(L);  // a clean batch
    } else if (k < 65) {
      channels(L - 1);  // a channel lost
    } else if (k < 75) {
      channels(2 * L);  // a terminator lost
    } else if (k < 82) {
      int at = std::uniform_int_distribution<int>(0, L - 1)(rng);  // a zero among the channels
      channels(at);
      s.push_back(0);
      channels(L - 1 - at);
    } else if (k < 90) {
      channels(std::uniform_int_distribution<int>(0, 3)(rng));  // stray bytes, or none
    } else if (k < 95) {
      channels(std::uniform_int_distribution<int>(L + 1, 700)(rng));  // a long frame
    } else {
      channels(L + std::uniform_int_distribution<int>(-2, 2)(rng));
    }
    s.push_back(0);
  }
  if (kind(rng) < 30) channels(std::uniform_int_distribution<int>(1, L)(rng));  // ends mid-batch
  return s;
}

TEST_F(DisplayTest, RandomStreamsAndArrivalsKeepTheFramingInvariant) {
  constexpr int kStreams = 3000;
  std::mt19937 rng(20261222);
  vpc::Nanos step = machine.clock().step();
  for (int n = 0; n < kStreams; ++n) {
    std::vector<uint8_t> stream = RandomStream(rng);
    RXRD.value = RXWR.value = uint16_t(rng() & RING_MASK);
    std::vector<std::vector<uint8_t>> taken;
    size_t fed = 0;
    std::uniform_int_distribution<int> chunk(1, 120), delay(1, 400);
    auto feed_some = [&] {
      size_t c = std::min(stream.size() - fed, size_t(chunk(rng)));
      HoldBytes(stream.data() + fed, c);
      fed += c;
    };
    int quiet = 0;
    while (quiet < 2) {
      // Some bytes now, and more at a random interrupt point during the next call.
      if (fed < stream.size()) feed_some();
      if (fed < stream.size()) machine.scheduler().call_at(machine.clock().now() + delay(rng) * step, feed_some);
      int result;
      do {
        ASSERT_LT(UartRxReady(), 1023) << "the ring must never fill in this test";
        result = RxBatch();
        if (result == 0) taken.emplace_back(BatchData, BatchData + L);
      } while (result != 1);
      machine.clock().jump_to(machine.clock().now() + 500 * step);
      machine.interrupt_point();  // a pending late chunk arrives
      quiet = fed == stream.size() ? quiet + 1 : 0;
    }
    ASSERT_EQ(taken, ExpectedBatches(stream)) << "stream " << n << " of " << stream.size() << " bytes";
    UartRxFlush();
  }
}

TEST_F(DisplayTest, IdleLineChangesNothing) {
  HoldBytes(Channels(L - 3));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(RxBatch(), 1);
  EXPECT_EQ(UartRxReady(), L - 3);
}

}  // namespace
}  // namespace displaytest
