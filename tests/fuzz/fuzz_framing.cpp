// Any stream and arrival chunking: the batches taken are exactly the last BatchLen bytes of
// every 0-terminated segment with at least BatchLen non-zero bytes, in order, while the ring
// never fills; and no copy leaves BatchData (AddressSanitizer watches its bounds).
//
// Input: the first byte of every 8 picks the next chunk's size; the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display.h"
#include "machine/machine.h"
#include "uart.h"
#include "uart_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> sizes, stream;
  for (size_t i = 0; i < size; ++i) (i % 8 == 0 ? sizes : stream).push_back(data[i]);

  vpc::Machine machine(vpc::Clock::virtual_time());
  vpc::MachineBinding bind(machine);
  RXRD.value = RXWR.value = uint16_t(size * 31 & RING_MASK);

  std::vector<std::vector<uint8_t>> expected, taken;
  size_t start = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != 0) continue;
    if (i - start >= size_t(BatchLen)) expected.emplace_back(stream.begin() + long(i - BatchLen), stream.begin() + long(i));
    start = i + 1;
  }

  size_t fed = 0, k = 0;
  for (;;) {
    size_t chunk = sizes.empty() ? 64 : size_t(sizes[k++ % sizes.size()]) + 1;  // 1..256
    size_t n = std::min(chunk, stream.size() - fed);
    uint16_t w = RXWR.value;
    for (size_t i = 0; i < n; ++i) {
      RXBUFFER[w] = stream[fed + i];
      w = uint16_t((w + 1) & RING_MASK);
    }
    RXWR.value = w;
    fed += n;
    int16_t r;
    do {
      r = RxBatch();
      if (r == 0) taken.emplace_back(BatchData, BatchData + BatchLen);
      if (r < 0 || r > 2) std::abort();
    } while (r != 1);
    if (fed == stream.size()) break;
  }
  if (taken != expected) std::abort();
  return 0;
}
