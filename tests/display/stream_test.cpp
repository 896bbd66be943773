// The receive-and-draw loop against a streaming line through the 16550A model and COM_ISR:
// a ring that overflows falls back into step, and a key pressed while batches stream in
// never costs the batch taken in that pass.
#include <gmock/gmock.h>

#include "display_fixture.h"
#include "test_line.h"
#include "pc/conio.h"
#include "pc/graphics.h"
#include "pc/uart_regs.h"

namespace displaytest {
namespace {

constexpr int L = BatchLen;
const uint16_t kDivisor = uint16_t(115200 / UartSpeedValue);
// A slow processor: an interrupt point takes a tenth of a character time.
const vpc::Nanos kSlowStep = vpc::Nanos(kDivisor) * vpc::kSecond / 115200;

std::vector<uint8_t> Batch(uint8_t seed) {
  std::vector<uint8_t> b;
  for (int c = 0; c < L; ++c) b.push_back(uint8_t(1 + (seed * 31 + c) % 255));
  b.push_back(0);
  return b;
}

// A line holding `bytes` once the program has opened the port (the UART paces them at the
// line rate) that presses a key when the UART takes the character at index `key_at`.
class StreamWithKey final : public vpc::Line {
 public:
  StreamWithKey(std::vector<uint8_t> bytes, size_t key_at, vpc::Machine& machine)
      : bytes_(std::move(bytes)), key_at_(key_at), keyboard_(machine.keyboard()), uart_(machine.board().com(1)) {}
  std::string describe() const override { return "test stream"; }
  vpc::Nanos rx_ready_at(vpc::Nanos now) override {
    if (start_ == vpc::kNever && (uart_.peek_ier() & IER_RDI)) start_ = now;
    return next_ < bytes_.size() ? start_ : vpc::kNever;
  }
  vpc::LineChar rx_take() override {
    if (next_ == key_at_) keyboard_.push_key('x');
    return vpc::LineChar{bytes_[next_++], 0};
  }
  bool ended() const override { return next_ >= bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
  size_t key_at_, next_ = 0;
  vpc::Keyboard& keyboard_;
  vpc::Uart16550& uart_;
  vpc::Nanos start_ = vpc::kNever;
};

// The program's loop with the key looked at between taking a batch and drawing it: the way
// it must not be done.
int LoopLookingAtTheKeyTooSoon() {
  if (UartOpen(kDivisor, 0x3F8, 4) != 0) return 1;
  int16_t driver = installuserdriver("SVGA256", nullptr), mode = 0;
  initgraph(&driver, &mode, "");
  while (kbhit() == 0) {
    int16_t err = RxBatch();
    if (kbhit() != 0) break;
    if (err == 0) PlotFFTbatch(BatchData);
  }
  getch();
  closegraph();
  UartClose();
  return 0;
}

int RunProgram() {
  std::string name = "orvane", port = "com1";
  char* argv[] = {name.data(), port.data(), nullptr};
  return pc_program_main(2, argv);
}

// Streams clean batches and presses the key as the UART takes each of the characters from
// the fourth batch's terminator on, one run each, on a slow processor (an interrupt point
// takes a tenth of a character time), so that the key lands anywhere in a pass, also
// inside the call that takes a batch. Counts the runs in which a batch was taken from the
// ring (whole, as clean batches are) but not drawn.
template <class Program>
int RunsLosingTheTakenBatch(Program program) {
  int losing = 0;
  for (size_t j = 0; j < 48; ++j) {
    ResetProgramState();
    vpc::Machine machine(vpc::Clock::virtual_time(kSlowStep));
    vpc::MachineBinding bind(machine);
    machine.services().set_console([](const char*, size_t) {});
    std::vector<uint8_t> stream;
    for (int b = 0; b < 8; ++b) {
      std::vector<uint8_t> batch = Batch(uint8_t(b + 1));
      stream.insert(stream.end(), batch.begin(), batch.end());
    }
    size_t key_at = 4 * size_t(L + 1) - 1 + j;
    machine.plug(1, std::make_unique<StreamWithKey>(stream, key_at, machine));
    EXPECT_EQ(program(), 0);
    int consumed = RXRD.value;  // under 1024: the run ends within the first five batches
    int drawn = DisplayCurrRow * 320 + DisplayCurrPos;
    EXPECT_GE(drawn, 3) << "batches were drawn before the key";
    if (consumed % (L + 1) != 0 || drawn != consumed / (L + 1)) ++losing;
  }
  ResetProgramState();
  return losing;
}

TEST_F(DisplayTest, AKeyWhileBatchesStreamInStillLetsTheTakenBatchBeDrawn) {
  EXPECT_EQ(RunsLosingTheTakenBatch(RunProgram), 0);
  EXPECT_GT(RunsLosingTheTakenBatch(LoopLookingAtTheKeyTooSoon), 0)
      << "the scenario must catch a loop that looks at the key between taking and drawing";
}

// More than the ring holds arrives while the program takes nothing (COM_ISR drops what does
// not fit and counts it); then clean batches follow. Every one of them must be taken, whole
// and in order: the framing falls back into step.
TEST_F(DisplayTest, AnOverflowedRingFallsBackIntoStep) {
  auto owned = std::make_unique<vpc::TestLine>();
  vpc::TestLine& line = *owned;
  machine.plug(1, std::move(owned));
  ASSERT_EQ(UartOpen(kDivisor, 0x3F8, 4), 0);
  const vpc::Nanos start = machine.clock().now();
  const vpc::Nanos char_time = vpc::Nanos(10) * kDivisor * vpc::kSecond / 115200;
  const int flood_batches = 2 * 1024 / (L + 1) + 3;
  std::vector<uint8_t> flood;
  for (int b = 0; b < flood_batches; ++b) {
    std::vector<uint8_t> batch = Batch(uint8_t(100 + b));
    flood.insert(flood.end(), batch.begin(), batch.end());
  }
  flood.resize(flood.size() - 7);  // the flood ends mid-batch
  line.feed_bytes(flood, start);
  // The clean batches come once the flood is over and the program has begun to take again.
  const vpc::Nanos flood_end = start + vpc::Nanos(flood.size() + 50) * char_time;
  const vpc::Nanos clean_at = flood_end + 20 * char_time;
  std::vector<std::vector<uint8_t>> clean;
  for (int b = 0; b < 5; ++b) {
    clean.push_back(Batch(uint8_t(b + 1)));
    line.feed_bytes(clean.back(), clean_at);
  }
  machine.board().com(1).advance(start);

  // The flood, with nothing taken.
  machine.scheduler().call_at(flood_end, [] {});
  while (machine.clock().now() < flood_end) machine.kbhit();
  ASSERT_GT(UartRxErrCount.value, 0) << "the ring overflowed";
  EXPECT_EQ(UartRxReady(), 1023);

  // Then everything is taken as it comes.
  std::vector<std::vector<uint8_t>> taken;
  const vpc::Nanos end = clean_at + vpc::Nanos(6 * (L + 1) + 50) * char_time;
  machine.scheduler().call_at(end, [] {});
  while (machine.clock().now() < end) {
    if (RxBatch() == 0) taken.emplace_back(BatchData, BatchData + L + 1);
    machine.kbhit();
  }
  ASSERT_GE(taken.size(), clean.size());
  EXPECT_EQ(std::vector<std::vector<uint8_t>>(taken.end() - long(clean.size()), taken.end()), clean);
  UartClose();
}

}  // namespace
}  // namespace displaytest
