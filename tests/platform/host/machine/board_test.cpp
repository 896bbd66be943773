// The board's wiring of the UARTs' interrupt outputs to the 8259A: two UARTs share each
// IRQ line, which is high while either of them drives it.
#include <gtest/gtest.h>

#include "machine/board.h"
#include "pc/uart_regs.h"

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

}  // namespace
}  // namespace vpc
