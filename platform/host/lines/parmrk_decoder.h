// The decoder of the byte stream a host serial port delivers with errors marked: with
// INPCK and PARMRK, n_tty delivers
//   b (b != FF)  a plain byte       FF FF   a plain FF
//   FF 00 b      b with a parity or framing error
//   FF 00 00     a break (or a framing error on a 0 byte)
// and a sequence may be split across reads.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vpc {

class ParmrkDecoder {
 public:
  struct Char {
    uint8_t data;
    bool marked;  // it came as FF 00 b: the driver saw an error on it
    bool operator==(const Char&) const = default;
  };
  // Feeds what read() returned; emit(Char) for each complete character.
  template <class Emit>
  void feed(const uint8_t* bytes, size_t n, Emit&& emit) {
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = bytes[i];
      switch (state_) {
        case plain:
          if (b == 0xFF) state_ = after_ff;
          else emit(Char{b, false});
          break;
        case after_ff:
          if (b == 0xFF) {
            emit(Char{0xFF, false});
            state_ = plain;
          } else if (b == 0x00) {
            state_ = after_ff00;
          } else {  // not a sequence n_tty makes; take both bytes as they are
            emit(Char{0xFF, false});
            emit(Char{b, false});
            state_ = plain;
          }
          break;
        case after_ff00:
          emit(Char{b, true});
          state_ = plain;
          break;
      }
    }
  }

 private:
  enum State : uint8_t { plain, after_ff, after_ff00 } state_ = plain;
};

}  // namespace vpc
