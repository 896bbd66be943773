// The marked stream of a host serial port (INPCK | PARMRK): any bytes, split at any points
// between reads, decode as the whole stream does at once; and any characters, marked as
// n_tty marks them, decode back to exactly those characters whatever the splits.
//
// Input: the first byte of every 4 picks the next read's size; the rest, two bytes a
// character (data, then bit 0: marked), is the stream.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lines/parmrk_decoder.h"

namespace {

using Char = vpc::ParmrkDecoder::Char;

std::vector<Char> decode(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& sizes) {
  vpc::ParmrkDecoder d;
  std::vector<Char> out;
  size_t at = 0, k = 0;
  while (at < bytes.size()) {
    size_t n = sizes.empty() ? bytes.size() : size_t(sizes[k++ % sizes.size()] % 16) + 1;
    n = std::min(n, bytes.size() - at);
    d.feed(bytes.data() + at, n, [&](const Char& c) { out.push_back(c); });
    at += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> sizes, rest;
  for (size_t i = 0; i < size; ++i) (i % 4 == 0 ? sizes : rest).push_back(data[i]);

  // Arbitrary bytes: a split never changes what comes out, and nothing is lost that a
  // later byte could complete.
  std::vector<Char> whole = decode(rest, {});
  if (decode(rest, sizes) != whole) std::abort();
  if (whole.size() > rest.size()) std::abort();

  // Characters as n_tty marks them.
  std::vector<Char> chars;
  std::vector<uint8_t> marked;
  for (size_t i = 0; i + 1 < rest.size(); i += 2) {
    Char c{rest[i], (rest[i + 1] & 1) != 0};
    chars.push_back(c);
    if (c.marked) marked.insert(marked.end(), {0xFF, 0x00, c.data});
    else if (c.data == 0xFF) marked.insert(marked.end(), {0xFF, 0xFF});
    else marked.push_back(c.data);
  }
  if (decode(marked, sizes) != chars) std::abort();
  return 0;
}
