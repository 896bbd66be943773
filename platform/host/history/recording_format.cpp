/*
 * Packs records into compact blocks with checksums and reads them back from bytes that arrive in
 * portions of any size. The encoder picks one escape byte and one usual time gap for each block,
 * so a clean character that comes on time costs a single byte and the rest is spelled out behind
 * the escape. The decoder collects bytes through feed, reads the header first, then unpacks a
 * whole block into block_, from which refill takes the first record. An incomplete header or block
 * consumes nothing and is tried again after more bytes. Damage and the end are final, held in
 * done_ and problem_.
 */
#include "history/recording_format.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vpc {

namespace {

// Least significant byte first whatever the machine's own order: 0x1234 in two bytes becomes 34
// 12.
void put_le(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void set_le(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t get_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
// The byte after an escape. kLiteral and kErrored each produce a character; kTime and kDivisor
// only change what applies to characters after them. The values are stored in recordings, so
// changing one makes existing files unreadable.
enum Code : uint8_t { kLiteral = 0, kTime = 1, kErrored = 2, kDivisor = 3 };

// The byte least often seen among the clean characters (the smallest of equals).
uint8_t choose_escape(const Record* r, size_t n) {
  // Errored characters are left out, as they are written behind an escape whatever their data is.
  std::array<uint32_t, 256> count{};
  for (size_t i = 0; i < n; ++i)
    if (r[i].c.errors == 0) ++count[r[i].c.data];
  return uint8_t(std::min_element(count.begin(), count.end()) - count.begin());
}

// The commonest time between two characters of the block (the smallest of equals), or 0.
uint32_t choose_step(const Record* r, size_t n) {
  std::vector<uint32_t> deltas;
  deltas.reserve(n);
  for (size_t i = 1; i < n; ++i) {
    Nanos d = r[i].time - r[i - 1].time;
    // The step is stored in four bytes, so longer gaps, above about 4.29 s, cannot be candidates;
    // they are written out with kTime.
    if (d >= 0 && d <= Nanos(UINT32_MAX)) deltas.push_back(uint32_t(d));
  }
  if (deltas.empty()) return 0;
  // Mostly one gap (the line's character time) is more than half of them: then it is the
  // commonest, and no sort is needed to know it.
  uint32_t candidate = deltas[0];
  // A majority vote: equal gaps add a vote, others take one away, and at zero the next gap becomes
  // the candidate. For 5, 7, 5 the votes go 1, 0, 1 and the candidate is 5. Adding size_t(-1)
  // subtracts one, and it is reached only with votes above zero.
  size_t votes = 0;
  for (uint32_t d : deltas) {
    if (votes == 0) candidate = d;
    votes += d == candidate ? 1 : size_t(-1);
  }
  // The vote is right only if a majority exists, so it is counted. 5, 5, 7, 7, 9 ends with
  // candidate 9, counted once, and falls through to the sort, which finds 5.
  if (size_t(std::count(deltas.begin(), deltas.end(), candidate)) * 2 > deltas.size()) return candidate;
  std::sort(deltas.begin(), deltas.end());
  uint32_t best = deltas[0];
  size_t best_run = 0;
  for (size_t i = 0; i < deltas.size();) {
    size_t j = i;
    while (j < deltas.size() && deltas[j] == deltas[i]) ++j;
    // Strictly greater, so of equally long runs the first, with the smallest gap, is kept.
    if (j - i > best_run) {
      best_run = j - i;
      best = deltas[i];
    }
    i = j;
  }
  return best;
}

}  // namespace

uint32_t crc32_of(const uint8_t* p, size_t n, uint32_t crc) {
  while (n > 0) {
    // zlib takes a length of type uInt, which can be narrower than size_t, so large inputs go in
    // portions with the checksum carried along.
    uInt chunk = uInt(std::min<size_t>(n, 1u << 30));
    crc = uint32_t(::crc32(crc, p, chunk));
    p += chunk;
    n -= chunk;
  }
  return crc;
}

std::vector<uint8_t> encode_header(const RecordingHeader& h) {
  std::vector<uint8_t> out(kRecordingMagic, kRecordingMagic + 8);
  put_le(out, kRecordingVersion, 2);
  put_le(out, kRecordingHeaderSize, 2);
  put_le(out, h.batch_len, 2);
  put_le(out, h.port, 1);
  // read_header insists on zero here and in the four bytes before the checksum.
  put_le(out, 0, 1);
  put_le(out, uint64_t(h.wall_start), 8);
  put_le(out, 0, 4);
  // Covers the 28 bytes written so far; the checksum is computed before its own bytes are
  // appended.
  put_le(out, crc32_of(out.data(), out.size()), 4);
  return out;
}

// Appends to `out` and keeps what is there. Needs at least one record, since r[0] supplies the
// first divisor, and times that do not go back, starting from `base`.
void encode_block(const Record* r, size_t n, Nanos base, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  const uint8_t escape = choose_escape(r, n);
  const uint32_t step = choose_step(r, n);
  // Room for the worst case (kMaxBlockPayload's sum), trimmed to what was written.
  out.resize(at + kBlockHeaderSize + n * 19);
  // Taken after the resize, which may move the buffer. Per character the worst case is 4 bytes for
  // a divisor, 2 + 9 for a time and 4 for an errored character, 19 together.
  uint8_t* const payload = out.data() + at + kBlockHeaderSize;
  uint8_t* p = payload;
  Nanos prev = base;
  uint16_t divisor = r[0].divisor;
  for (size_t i = 0; i < n; ++i) {
    const Record& c = r[i];
    if (c.divisor != divisor) {
      *p++ = escape;
      *p++ = kDivisor;
      *p++ = uint8_t(c.divisor);
      *p++ = uint8_t(c.divisor >> 8);
      divisor = c.divisor;
    }
    // Only a gap other than the step is written. The first character's gap counts from `base`.
    if (c.time - prev != Nanos(step)) {
      *p++ = escape;
      *p++ = kTime;
      uint64_t v = uint64_t(c.time - prev);
      // Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC
      // 02.
      while (v >= 0x80) {
        *p++ = uint8_t(v | 0x80);
        v >>= 7;
      }
      *p++ = uint8_t(v);
    }
    prev = c.time;
    // Flags and data have a fixed place after the code, so data equal to the escape needs no
    // escape of its own.
    if (c.c.errors) {
      *p++ = escape;
      *p++ = kErrored;
      *p++ = c.c.errors;
      *p++ = c.c.data;
    } else if (c.c.data == escape) {
      *p++ = escape;
      *p++ = kLiteral;
    } else {
      *p++ = c.c.data;
    }
  }
  const size_t len = size_t(p - payload);
  out.resize(at + kBlockHeaderSize + len);
  uint8_t* h = out.data() + at;
  set_le(h, len, 4);
  set_le(h + 4, n, 4);
  set_le(h + 8, uint64_t(base), 8);
  set_le(h + 16, r[0].divisor, 2);
  h[18] = escape;
  h[19] = 0;
  set_le(h + 20, step, 4);
  // Runs over the first 24 header bytes and then the payload, leaving out the four bytes that hold
  // the checksum; decode_v2 must use the same order.
  uint32_t crc = crc32_of(h, 24);
  crc = crc32_of(h + kBlockHeaderSize, len, crc);
  set_le(h + 24, crc, 4);
}

void RecordingDecoder::feed(const uint8_t* p, size_t n) {
  // Read bytes are removed only when they make up at least half the buffer, so the cost of moving
  // the rest stays in proportion to what was read.
  if (bpos_ > 0 && bpos_ * 2 >= buf_.size()) compact();
  buf_.insert(buf_.end(), p, p + n);
}

void RecordingDecoder::compact() {
  buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(bpos_));
  bpos_ = 0;
}

RecordingDecoder::Status RecordingDecoder::damage(std::string why) {
  done_ = true;
  problem_ = std::move(why);
  // Records not yet handed out are dropped with this, which is why load_block returns the good
  // ones of version 1 before it reports damage.
  count_ = pos_ = 0;
  return Status::damaged;
}

// Status::record here means only that the header is read; no record is produced.
RecordingDecoder::Status RecordingDecoder::read_header() {
  if (header_done_) return Status::record;
  if (done_) return Status::damaged;
  const uint8_t* h = buf_.data() + bpos_;
  size_t n = avail();
  // Tested as soon as eight bytes are there, so a foreign file is refused without waiting for a
  // full header.
  if (n >= 8 && std::memcmp(h, kRecordingMagic, 8) != 0) return damage("not a recording (it does not begin with VPCLINE)");
  if (n < 12) {
    if (!eof_) return Status::need_more;
    return damage(n >= 8 ? "the recording's header is cut short" : "not a recording (it is too short)");
  }
  // In version 1 the second field is the size of a record, in version 2 the size of the header.
  uint64_t version = get_le(h + 8, 2), size = get_le(h + 10, 2);
  if (version == 1) {
    if (size != kRecordV1Size)
      return damage("a recording with records of " + std::to_string(size) + " bytes; this build reads records of " +
                    std::to_string(kRecordV1Size));
    if (n < kRecordingV1HeaderSize) return eof_ ? damage("the recording's header is cut short") : Status::need_more;
    header_ = RecordingHeader{};
    header_.version = 1;
    header_.has_wall_start = false;
    bpos_ += kRecordingV1HeaderSize;
  } else if (version == 2) {
    if (n < kRecordingHeaderSize) return eof_ ? damage("the recording's header is cut short") : Status::need_more;
    if (size != kRecordingHeaderSize || crc32_of(h, 28) != get_le(h + 28, 4) || h[15] != 0 || get_le(h + 24, 4) != 0)
      return damage("the recording's header is damaged");
    header_ = RecordingHeader{};
    header_.version = 2;
    header_.batch_len = uint16_t(get_le(h + 12, 2));
    header_.port = h[14];
    header_.wall_start = Nanos(get_le(h + 16, 8));
    bpos_ += kRecordingHeaderSize;
  } else {
    return damage("a recording of version " + std::to_string(version) + ", which this build cannot read");
  }
  // Nothing before the header moves bpos_, so this is the offset in the whole recording. From here
  // on consumed_ keeps growing while compact() sets bpos_ back to zero.
  consumed_ = bpos_;
  header_done_ = true;
  return Status::record;
}

RecordingDecoder::Status RecordingDecoder::refill(Record& r) {
  Status s = load_block();
  if (s != Status::record) return s;
  // Status::record from load_block implies at least one record: both versions refuse or skip an
  // empty block.
  r = block_[pos_++];
  return Status::record;
}

RecordingDecoder::Status RecordingDecoder::load_block() {
  count_ = pos_ = 0;
  // Calls after the end repeat the same answer; a stored problem tells damage from a regular end.
  if (done_) return problem_.empty() ? Status::end : Status::damaged;
  if (!header_done_) {
    Status s = read_header();
    if (s != Status::record) return s;
  }
  if (header_.version == 1) {
    // Every whole record there is, as one block.
    size_t whole = avail() / kRecordV1Size;
    if (whole == 0) {
      if (!eof_) return Status::need_more;
      done_ = true;
      if (avail() > 0)
        return damage("the recording ends in the middle of record " + std::to_string(index_ + 1) +
                      "; what comes before it is read");
      return Status::end;
    }
    whole = std::min(whole, kMaxBlockChars);
    if (block_.size() < whole) block_.resize(whole);
    for (size_t i = 0; i < whole; ++i) {
      const uint8_t* b = buf_.data() + bpos_;
      Nanos t = Nanos(get_le(b, 8));
      // This version's records are checked by their own contents: time must not go back or reach
      // the limit, and unknown error bits are refused.
      if (t < last_time_ || t >= kLongestRecording || (b[9] & ~kRecordedErrors) != 0) {
        // bpos_ still points at the bad record, so the next call meets it first, with count_ at 0,
        // and reports the damage.
        if (count_ > 0) return Status::record;  // hand out the good ones first
        return damage("record " + std::to_string(index_ + 1) + " of the recording makes no sense; what comes before it is read");
      }
      block_[count_++] = Record{t, LineChar{b[8], b[9]}, uint16_t(get_le(b + 10, 2))};
      last_time_ = t;
      ++index_;
      bpos_ += kRecordV1Size;
      consumed_ += kRecordV1Size;
    }
    ++blocks_;
    return Status::record;
  }

  if (avail() < kBlockHeaderSize) {
    if (!eof_) return Status::need_more;
    if (avail() > 0)
      return damage("the recording ends in the middle of block " + std::to_string(blocks_ + 1) +
                    " (cut short, or still being written); what comes before it is read");
    done_ = true;
    return Status::end;
  }
  const uint8_t* h = buf_.data() + bpos_;
  size_t len = size_t(get_le(h, 4));
  // The length is checked before waiting for the payload; otherwise a damaged one could ask for up
  // to 4 GiB before the checksum is looked at.
  if (len > kMaxBlockPayload || get_le(h + 4, 4) == 0 || get_le(h + 4, 4) > kMaxBlockChars || h[19] != 0)
    return damage("block " + std::to_string(blocks_ + 1) + " of the recording is damaged; what comes before it is read");
  if (avail() < kBlockHeaderSize + len) {
    if (!eof_) return Status::need_more;
    return damage("the recording ends in the middle of block " + std::to_string(blocks_ + 1) +
                  " (cut short, or still being written); what comes before it is read");
  }
  Status s = decode_v2(h, h + kBlockHeaderSize, len);
  if (s != Status::record) return s;
  // Moved only after the block has decoded, since h and the payload point into buf_ until then.
  bpos_ += kBlockHeaderSize + len;
  consumed_ += kBlockHeaderSize + len;
  ++blocks_;
  return Status::record;
}

RecordingDecoder::Status RecordingDecoder::decode_v2(const uint8_t* h, const uint8_t* p, size_t len) {
  auto bad = [&] {
    return damage("block " + std::to_string(blocks_ + 1) + " of the recording is damaged; what comes before it is read");
  };
  uint32_t crc = crc32_of(h, 24);
  // Checked before the payload is interpreted; the checks below still hold for a block whose
  // checksum matches but whose contents do not add up.
  if (crc32_of(p, len, crc) != get_le(h + 24, 4)) return bad();
  const size_t count = size_t(get_le(h + 4, 4));
  const Nanos base = Nanos(get_le(h + 8, 8));
  uint16_t divisor = uint16_t(get_le(h + 16, 2));
  const uint8_t escape = h[18];
  const Nanos step = Nanos(get_le(h + 20, 4));
  // A base may lie up to a second before zero, but the first record itself may not, as tested at
  // the end.
  if (base < -kSecond || base >= kLongestRecording) return bad();
  if (block_.size() < count) block_.resize(count);
  Record* out = block_.data();
  size_t made = 0;
  Nanos t = base;
  // The gap for the next character alone; each character sets it back to the step. With base 0 and
  // step 10, two plain bytes give 10 and 20; with a kTime of 25 before the second they give 10 and
  // 35.
  Nanos delta = step;
  const uint8_t* end = p + len;
  while (p < end) {
    uint8_t b = *p++;
    if (b != escape) {
      // Keeps a payload with more characters than its header promises from writing past the space
      // made for `count`.
      if (made == count) return bad();
      t += delta;
      delta = step;
      out[made++] = Record{t, LineChar{b, 0}, divisor};
      continue;
    }
    if (p == end) return bad();
    uint8_t code = *p++;
    if (code == kLiteral || code == kErrored) {
      LineChar c{escape, 0};
      if (code == kErrored) {
        if (end - p < 2 || p[0] == 0 || (p[0] & ~kRecordedErrors) != 0) return bad();
        c = LineChar{p[1], p[0]};
        p += 2;
      }
      if (made == count) return bad();
      t += delta;
      delta = step;
      out[made++] = Record{t, c, divisor};
    } else if (code == kTime) {
      uint64_t v = 0;
      int shift = 0;
      for (;;) {
        // Nine bytes at most, with shifts 0 to 56, so the value fits in 63 bits and the cast to
        // Nanos stays positive.
        if (p == end || shift > 56) return bad();
        uint8_t x = *p++;
        v |= uint64_t(x & 0x7F) << shift;
        shift += 7;
        if (!(x & 0x80)) break;
      }
      if (v >= uint64_t(kLongestRecording)) return bad();
      delta = Nanos(v);
    } else if (code == kDivisor) {
      if (end - p < 2) return bad();
      divisor = uint16_t(get_le(p, 2));
      p += 2;
    } else {
      return bad();
    }
    if (t >= kLongestRecording) return bad();
  }
  // Gaps are not negative, so times within the block cannot go back; testing the first against
  // last_time_ and the last against the limit covers those between.
  if (made != count || out[0].time < last_time_ || out[0].time < 0 || t >= kLongestRecording) return bad();
  count_ = count;
  last_time_ = t;
  index_ += count;
  return Status::record;
}

}  // namespace vpc
