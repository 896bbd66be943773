// bench/make_recording OUT SECONDS [VARIANT]: a recording of SECONDS of the built-in
// device's stream at the variant's line rate (orvane: 180 channels at 57600 bit/s, dunvel:
// 32 at 19200), clean and back to back, as a capture would write it. The device's first
// 20000 batches come round again, so that a day is made in seconds.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "history/recording_format.h"
#include "lines/device_sim.h"

int main(int argc, char** argv) {
  using namespace vpc;
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_recording OUT SECONDS [orvane|dunvel]\n");
    return 2;
  }
  const bool dunvel = argc > 3 && std::string(argv[3]) == "dunvel";
  const int channels = dunvel ? 32 : 180;
  const uint16_t divisor = dunvel ? 6 : 2;
  const Nanos step = LineParams{divisor, 8, 'N', 1, false}.char_time();
  const Nanos span = Nanos(std::atof(argv[2]) * double(kSecond));
  SimConfig config;
  config.channels = channels;
  config.batches = 20000;
  DeviceSim sim(config);
  std::vector<uint8_t> cycle;
  for (LineChar c; sim.next(c);) cycle.push_back(c.data);

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 2;
  }
  RecordingHeader header;
  header.wall_start = 1'798'156'800 * kSecond;  // 2026-12-25T00:00:00Z
  header.batch_len = uint16_t(channels);
  header.port = 1;
  std::vector<uint8_t> bytes = encode_header(header);
  BlockCutter cutter(header.wall_start);
  size_t i = 0;
  for (Nanos t = 0; t < span; t += step) {
    cutter.add(Record{t, LineChar{cycle[i], 0}, divisor}, bytes);
    if (++i == cycle.size()) i = 0;
    if (bytes.size() > (1 << 20)) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      bytes.clear();
    }
  }
  cutter.flush(bytes);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  return std::fclose(out) == 0 ? 0 : 1;
}
