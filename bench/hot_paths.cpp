// The hot paths: what one interrupt point costs when nothing is pending (every platform
// call pays it), one byte through the UART model and COM_ISR into the ring, and one batch
// through RxBatch and PlotFFTbatch.
#include <benchmark/benchmark.h>

#include "display.h"
#include "machine/machine.h"
#include "screen/graphics.h"
#include "pc/graphics.h"
#include "pc/io.h"
#include "test_line.h"
#include "uart.h"
#include "uart_state.h"

namespace {

using namespace vpc;

void BM_InterruptPointIdle(benchmark::State& state, bool real) {
  Machine m(real ? Clock::real() : Clock::virtual_time());
  MachineBinding bind(m);
  for (auto _ : state) m.interrupt_point();
}
BENCHMARK_CAPTURE(BM_InterruptPointIdle, virtual_clock, false);
BENCHMARK_CAPTURE(BM_InterruptPointIdle, real_clock, true);

// Bytes on a line at divisor 2 (57600 bit/s) under the virtual clock: the UART model
// receives them, raises its interrupt at the trigger level, COM_ISR moves them into the
// ring, and the main flow takes them out again.
void BM_ByteThroughUartAndIsr(benchmark::State& state) {
  Machine m(Clock::virtual_time());
  MachineBinding bind(m);
  auto line = std::make_unique<TestLine>();
  TestLine& feed = *line;
  m.plug(1, std::move(line));
  SAVEUARTISR = far_ptr{0, 0};
  if (UartOpen(2, 0x3F8, 4) != 0) state.SkipWithError("open refused");
  uint8_t sink[64];
  int64_t bytes = 0;
  for (auto _ : state) {
    if (feed.pending() < 64) {
      std::vector<uint8_t> more(256, 0x55);
      feed.feed_bytes(more);
      m.board().com(1).advance(m.clock().now());  // a test line does not announce new bytes itself
    }
    int16_t held = UartRxReady();
    if (held >= 32) {
      UartRxBlock(sink, 32, 1);
      bytes += 32;
    } else {
      m.idle_wait();  // the program has nothing to do: on to the next deadline
    }
  }
  UartClose();
  state.SetItemsProcessed(bytes);
  state.counters["line_s_per_host_s"] =
      benchmark::Counter(double(m.clock().now()) / 1e9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ByteThroughUartAndIsr);

void BM_BatchThroughFramingAndPlot(benchmark::State& state) {
  Machine m(Clock::virtual_time());
  MachineBinding bind(m);
  m.graphics().set_driver_folders({PC_BUILD_DIR});  // run from any folder, as the programs are
  int16_t driver = installuserdriver("SVGA256", nullptr), mode = 0;
  initgraph(&driver, &mode, "");
  if (graphresult() != grOk) state.SkipWithError("no SVGA256.BGI in the working directory or the build's");
  RXRD.value = RXWR.value = 0;
  std::vector<uint8_t> batch(BatchLen + 1, 0);
  for (int i = 0; i < BatchLen; ++i) batch[size_t(i)] = uint8_t(1 + i % 255);
  for (auto _ : state) {
    uint16_t w = RXWR.value;
    for (uint8_t b : batch) {
      RXBUFFER[w] = b;
      w = uint16_t((w + 1) & RING_MASK);
    }
    RXWR.value = w;
    if (RxBatch() != 0) state.SkipWithError("no batch");
    PlotFFTbatch(BatchData);
  }
  closegraph();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BatchThroughFramingAndPlot);

}  // namespace

BENCHMARK_MAIN();
