// Any file given to `file:`: the reader hands out exactly what the file holds, a raw file
// byte for byte, a recording record for record up to its last whole good one (times never
// decreasing, only LSR error bits), says why it stopped early at most once, and never reads
// past the file. A replay through FileLine gives the same characters.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lines/recording.h"

namespace {

std::string scratch_file() {
  static std::string path = [] {
    char p[] = "/tmp/fuzz_recording.XXXXXX";
    int fd = mkstemp(p);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(p);
  }();
  return path;
}

uint64_t le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratch_file();
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  }
  std::string error;
  auto source = vpc::FileSource::open(path, error);
  bool is_recording = size >= 8 && std::memcmp(data, vpc::kRecordingMagic, 8) == 0;
  if (!source) {
    // Only a recording whose header is short, damaged or of another version is refused.
    if (!is_recording || error.empty()) std::abort();
    if (size >= vpc::kRecordingV1HeaderSize && le(data + 8, 2) == 1 && le(data + 10, 2) == vpc::kRecordV1Size)
      std::abort();
    return 0;
  }
  if ((source->kind() == vpc::FileSource::Kind::recording) != is_recording) std::abort();

  std::vector<vpc::Record> got;
  std::string problem;
  vpc::Record r;
  while (source->next(r, problem)) {
    got.push_back(r);
    if (got.size() > size) std::abort();
  }
  std::string after;
  if (source->next(r, after) || !after.empty()) std::abort();  // the end stays the end, said once

  if (!is_recording) {
    if (!problem.empty() || got.size() != size) std::abort();
    for (size_t i = 0; i < size; ++i)
      if (got[i].c.data != data[i] || got[i].c.errors != 0 || got[i].time != 0) std::abort();
  } else if (le(data + 8, 2) == 1) {
    const uint8_t* rec = data + vpc::kRecordingV1HeaderSize;
    size_t whole = (size - vpc::kRecordingV1HeaderSize) / vpc::kRecordV1Size;
    if (got.size() > whole) std::abort();
    vpc::Nanos last = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const uint8_t* b = rec + i * vpc::kRecordV1Size;
      if (got[i].time != vpc::Nanos(le(b, 8)) || got[i].c.data != b[8] || got[i].c.errors != b[9] ||
          got[i].divisor != le(b + 10, 2))
        std::abort();
      if (got[i].time < last || (b[9] & ~0x1E) != 0) std::abort();
      last = got[i].time;
    }
    // Stopping early needs a reason; stopping at the file's end needs none.
    bool at_end = got.size() == whole && (size - vpc::kRecordingV1HeaderSize) % vpc::kRecordV1Size == 0;
    if (at_end != problem.empty()) std::abort();
  } else {
    // Version 2: times never decrease, only LSR error bits; what was read, written again as
    // a recording, reads back the same.
    vpc::Nanos last = 0;
    for (const vpc::Record& g : got) {
      if (g.time < last || (g.c.errors & ~0x1E) != 0) std::abort();
      last = g.time;
    }
    std::vector<uint8_t> again = vpc::encode_header(source->header());
    vpc::BlockCutter cutter(source->header().wall_start);
    for (const vpc::Record& g : got) cutter.add(g, again);
    cutter.flush(again);
    vpc::RecordingDecoder d;
    d.feed(again.data(), again.size());
    d.end_of_input();
    if (d.read_header() != vpc::RecordingDecoder::Status::record) std::abort();
    for (const vpc::Record& g : got)
      if (vpc::Record r2; d.next(r2) != vpc::RecordingDecoder::Status::record || !(r2 == g)) std::abort();
    if (vpc::Record r2; d.next(r2) != vpc::RecordingDecoder::Status::end) std::abort();
  }

  // The line hands out the same characters, each no earlier than its time after the start.
  auto again = vpc::FileSource::open(path, error);
  if (!again) std::abort();
  int notes = 0;
  const vpc::Nanos start = 1000;
  vpc::FileLine line(std::move(again), path, start, [&](const std::string&) { ++notes; });
  for (const vpc::Record& want : got) {
    vpc::Nanos at = line.rx_ready_at(0);
    if (at == vpc::kNever || at != start + want.time || line.ended()) std::abort();
    vpc::LineChar c = line.rx_take();
    if (c.data != want.c.data || c.errors != want.c.errors) std::abort();
  }
  if (line.rx_ready_at(0) != vpc::kNever || !line.ended()) std::abort();
  if (notes != (problem.empty() ? 0 : 1)) std::abort();
  return 0;
}
