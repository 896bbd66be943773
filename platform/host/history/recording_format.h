// The recording format: what a port received, character by character, with exact times,
// line errors and the UART's divisor. docs/recordings.md has the tables; in short (all
// numbers little-endian):
//
// version 1: header of 16 bytes (magic "VPCLINE\0", u16 1, u16 12, u32 0), then 12 bytes a
//   character (u64 ns from the start, u8 data, u8 errors, u16 divisor). Read, never written.
// version 2: header of 32 bytes (magic, u16 2, u16 32, u16 batch length of the program that
//   made it, u8 port, u8 0, i64 wall-clock start in ns since 1970 UTC, u32 0, u32 CRC-32 of
//   the 28 bytes before it), then blocks. A block holds the characters of one wall-clock
//   second (at most kMaxBlockChars of them): a header of 28 bytes (u32 payload length, u32
//   characters, i64 base time in ns from the start of the recording, u16 divisor, u8 escape
//   byte, u8 0, u32 step in ns, u32 CRC-32 of the 24 bytes before it and the payload) and a
//   payload in which each byte other than the escape byte is one clean character `step` ns
//   after the one before it (after `base` for the block's first); the escape byte starts a
//   code: 0 the escape byte itself as a clean character, 1 varint D (the next character
//   starts D ns after the one before it, not `step`), 2 u8 errors u8 data (a character with
//   errors), 3 u16 divisor (for the characters after it).
//
// A reader takes whole blocks only: a file cut anywhere reads up to its last whole block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/line.h"

namespace vpc {

constexpr char kRecordingMagic[8] = {'V', 'P', 'C', 'L', 'I', 'N', 'E', '\0'};
constexpr uint16_t kRecordingVersion = 2;  // what this build writes
constexpr size_t kRecordingV1HeaderSize = 16;
constexpr size_t kRecordV1Size = 12;
constexpr size_t kRecordingHeaderSize = 32;
constexpr size_t kBlockHeaderSize = 28;
constexpr size_t kMaxBlockChars = 65536;
// Every payload fits: a character costs at most 4 bytes, a time code 11, a divisor code 4.
constexpr size_t kMaxBlockPayload = kMaxBlockChars * 19;
// Times lie far below this: it guards every sum (2^60 ns are 36 years).
constexpr Nanos kLongestRecording = Nanos(1) << 60;
// The line errors a character may carry: LSR_OE, LSR_PE, LSR_FE, LSR_BI.
constexpr uint8_t kRecordedErrors = 0x02 | 0x04 | 0x08 | 0x10;

struct Record {
  Nanos time = 0;  // ns from the start of the recording to the character's start bit
  LineChar c;
  uint16_t divisor = 0;  // the UART's divisor when it was received
  bool operator==(const Record& o) const {
    return time == o.time && c.data == o.c.data && c.errors == o.c.errors && divisor == o.divisor;
  }
};

struct RecordingHeader {
  uint16_t version = kRecordingVersion;
  bool has_wall_start = true;  // false in version 1
  Nanos wall_start = 0;        // ns since 1970-01-01T00:00:00Z (UTC) at time 0
  uint16_t batch_len = 0;      // the program that made it (180, 32), 0 when not known
  uint8_t port = 0;            // COM1..COM4 as 1..4, 0 when not known
};

uint32_t crc32_of(const uint8_t* p, size_t n, uint32_t crc = 0);

// The 32 bytes of a version 2 header.
std::vector<uint8_t> encode_header(const RecordingHeader& h);

// One block of `n` characters (n >= 1, at most kMaxBlockChars), in time order, all at or
// after `base`. Appends its bytes to `out`. The escape byte and the step are worked out
// from the characters alone, so the same characters always give the same bytes.
void encode_block(const Record* r, size_t n, Nanos base, std::vector<uint8_t>& out);

// The wall-clock second a time falls in, as a time of the recording (for a block's base).
inline Nanos second_start(Nanos wall_start, Nanos t) {
  Nanos wall = wall_start + t;
  Nanos s = wall / kSecond * kSecond;
  if (s > wall) s -= kSecond;  // before 1970
  return s - wall_start;
}

// Cuts a stream of characters into blocks, one a wall-clock second (and at most
// kMaxBlockChars): the same characters always give the same blocks, whoever writes them
// (a capture, a rotated capture's pieces, the tools' cut and cat).
class BlockCutter {
 public:
  explicit BlockCutter(Nanos wall_start) : wall_start_(wall_start) {}
  // A character after every one before it. A block that it does not belong to is encoded
  // into `out` first.
  void add(const Record& r, std::vector<uint8_t>& out) {
    if (!add_to_pending(r)) add_slowly(r, out);
  }
  // The common case: a character in the second of the one before, with room in its block.
  bool add_to_pending(const Record& r) {
    if (pending_.empty() || r.time >= second_ + kSecond || r.time < second_ || pending_.size() == kMaxBlockChars)
      return false;
    pending_.push_back(r);
    return true;
  }
  // Encodes what is pending (if anything) into `out`.
  void flush(std::vector<uint8_t>& out) {
    if (pending_.empty()) return;
    encode_block(pending_.data(), pending_.size(), second_, out);
    pending_.clear();
  }
  bool pending() const { return !pending_.empty(); }
  // The end of the second the pending characters belong to (a time of the recording).
  Nanos pending_until() const { return pending_.empty() ? kNever : second_ + kSecond; }
  Nanos wall_start() const { return wall_start_; }

 private:
  void add_slowly(const Record& r, std::vector<uint8_t>& out) {
    if (!pending_.empty()) flush(out);
    second_ = second_start(wall_start_, r.time);
    pending_.push_back(r);
  }
  Nanos wall_start_;
  Nanos second_ = 0;
  std::vector<Record> pending_;
};

// Reads a recording of either version from bytes handed to it as they come. Never reads a
// file itself, so the same decoder serves a replay from a FIFO and the tools.
class RecordingDecoder {
 public:
  enum class Status {
    record,     // next() gave one
    need_more,  // feed more bytes (or say end_of_input())
    end,        // the recording ended cleanly
    damaged,    // problem() says why; nothing more comes
  };
  // The bytes come in order; the decoder keeps what it has not used yet.
  void feed(const uint8_t* p, size_t n);
  // No more bytes will come.
  void end_of_input() { eof_ = true; }
  // Where the header stands: need_more until it is there (record once it is), damaged
  // when it is no recording header of a version this build reads.
  Status read_header();
  const RecordingHeader& header() const { return header_; }

  Status next(Record& r) {
    if (pos_ < count_) {
      r = block_[pos_++];
      return Status::record;
    }
    return refill(r);
  }
  // The records of the current block not yet handed out, to take in one go: after it
  // next() goes on with the following block.
  const Record* take_block(size_t& n) {
    n = count_ - pos_;
    const Record* r = block_.data() + pos_;
    pos_ = count_;
    return r;
  }
  // Decodes the next block whole; need_more, end or damaged as next().
  Status load_block();
  const std::string& problem() const { return problem_; }
  uint64_t blocks_read() const { return blocks_; }
  uint64_t bytes_used() const { return consumed_; }

 private:
  Status refill(Record& r);
  Status damage(std::string why);
  Status decode_v2(const uint8_t* h, const uint8_t* payload, size_t len);
  size_t avail() const { return buf_.size() - bpos_; }
  void compact();

  std::vector<uint8_t> buf_;
  size_t bpos_ = 0;
  uint64_t consumed_ = 0;  // bytes of the file used up to the end of the last whole unit
  bool eof_ = false, header_done_ = false, done_ = false;
  RecordingHeader header_;
  std::vector<Record> block_;  // holds count_ records of the current block (it only grows)
  size_t count_ = 0, pos_ = 0;
  uint64_t blocks_ = 0, index_ = 0;  // blocks and characters read
  Nanos last_time_ = 0;
  std::string problem_;
};

}  // namespace vpc
