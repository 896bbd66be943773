// The board's wiring of the UARTs' interrupt outputs to the 8259A: two UARTs share each
// IRQ line, which is high while either of them drives it.
#include <gtest/gtest.h>

#include "lines/line_wrapper.h"
#include "machine/board.h"
#include "pc/uart_regs.h"
#include "test_line.h"

namespace vpc {
namespace {

// A UART drives its output through OUT2 once IER enables THRE with THR empty; IER 0 drops it.
void drive(Board& board, int com, bool level) {
  const uint16_t base = kComPorts[size_t(com - 1)].base;
  board.bus().write8(uint16_t(base + UART_MCR), MCR_OUT2);
  board.bus().write8(uint16_t(base + UART_IER), level ? IER_THRI : 0x00);
}

TEST(Board, AnIrqLineIsHighWhileEitherOfItsUartsDrivesIt) {
  struct Case {
    int first, second;  // the UARTs of one line
    int irq;
    int elsewhere;  // a UART of the other line
  };
  const Case cases[] = {{1, 3, 4, 2}, {3, 1, 4, 4}, {2, 4, 3, 1}, {4, 2, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "COM" << c.first << " and COM" << c.second << " on IRQ " << c.irq);
    Clock clock = Clock::virtual_time();
    Board board(clock);
    board.bus().write8(0x21, 0x00);  // every IRQ unmasked
    const uint8_t bit = uint8_t(1u << c.irq);

    drive(board, c.first, true);
    EXPECT_EQ(board.pic().irr() & bit, bit);
    drive(board, c.second, true);
    drive(board, c.first, false);
    EXPECT_EQ(board.pic().irr() & bit, bit) << "the second UART holds the line up";
    drive(board, c.second, false);
    EXPECT_EQ(board.pic().irr() & bit, 0) << "neither drives it: the request goes with the level";

    drive(board, c.elsewhere, true);
    EXPECT_EQ(board.pic().irr() & bit, 0) << "a UART of the other line raises only that one";
  }
}

// A wrapper with work of its own at a deadline (as a capture's writes), around a line that
// has none: the board asks it for its deadline and services it then.
class DeadlineWrapper final : public LineWrapper {
 public:
  explicit DeadlineWrapper(Nanos at) : LineWrapper(std::make_unique<TestLine>()), at_(at) {}
  Nanos service_deadline() const override { return serviced ? kNever : at_; }
  void service(Nanos) override { serviced = true; }
  bool serviced = false;

 private:
  Nanos at_;
};

TEST(Board, ALineOfSelfContainedOnesIsPassedByAndAWrapperAroundOneIsNot) {
  Clock clock = Clock::virtual_time();
  Board board(clock);
  board.plug(1, std::make_unique<TestLine>());
  EXPECT_EQ(board.next_deadline(), kNever);
  EXPECT_TRUE(board.uarts_alone());

  auto owned = std::make_unique<DeadlineWrapper>(5 * kMilli);
  DeadlineWrapper& wrapper = *owned;
  board.plug(2, std::move(owned));
  EXPECT_FALSE(board.uarts_alone());
  EXPECT_EQ(board.next_deadline(), 5 * kMilli);
  board.catch_up(5 * kMilli);
  EXPECT_TRUE(wrapper.serviced);
}

}  // namespace
}  // namespace vpc
