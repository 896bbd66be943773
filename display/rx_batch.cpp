// Batch framing: full batches out of the received byte stream, and the throwing away of
// whatever cannot belong to one, so that the stream falls into step again.
//
// On the line a batch is BatchLen channel bytes (1..255) and a terminator of value 0, back
// to back, with nothing else: no header, length or checksum.
#include "display.h"
#include "uart.h"

uint8_t BatchData[BatchDataSize];

int16_t RxBatch() {
  // Counted before the search: every byte counted here is examined by the search, so a
  // terminator that arrives after the search has passed the newest byte is never counted
  // as a channel byte (which would cut the head off a batch that has just become full).
  int16_t held = UartRxReady();
  int16_t len = UartRxSeekTerm(0);

  if (len == BatchLen + 1) {  // full frame: the batch and its terminator
    UartRxBlock(BatchData, uint16_t(len), 1);
    return 0;
  }
  if (len >= 1 && len <= BatchLen) {  // short frame, thrown away with its terminator
    UartRxBlock(BatchData, uint16_t(len), 1);
    return 2;
  }
  if (len > BatchLen + 1) {
    len = int16_t(len - (BatchLen + 1));  // what stands ahead of the last BatchLen bytes
  } else {
    len = int16_t(held - BatchLen);  // no 0 byte: keep the newest BatchLen bytes
    if (len <= 0) return 1;
  }
  if (len > BatchLen) len = BatchLen;
  UartRxBlock(BatchData, uint16_t(len), 1);
  return 2;
}
