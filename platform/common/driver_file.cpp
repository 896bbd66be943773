/*
 * Validates a driver image held in memory and builds a one-mode image by the same layout. Both
 * directions share the magic and check_word, so a format change must reach checker and builder
 * together. No state is kept, and *out is written only after every test has passed.
 */
#include "driver_file.h"

namespace {

constexpr uint8_t kMagic[8] = {'O', 'D', 'B', 'G', 'I', 0x1A, 0x01, 0x00};
constexpr uint32_t kCheckBias = 0x5A5A5A5A;

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

uint32_t check_word(const uint8_t* data, uint32_t n) {
  uint32_t sum = kCheckBias;
  for (uint32_t i = 0; i < n; ++i) sum += data[i];
  return sum;
}

}  // namespace

int16_t driver_file_check(const uint8_t* data, uint32_t size, const char* name, uint16_t mode, DriverMode* out) {
  constexpr int16_t kInvalidDriver = -4, kInvalidMode = -10;
  // The fixed header ends at offset 20, so the reads up to data + 18 stay inside the buffer.
  if (size < 20) return kInvalidDriver;
  for (int i = 0; i < 8; ++i)
    if (data[i] != kMagic[i]) return kInvalidDriver;
  for (int i = 0; i < 8; ++i) {
    char want = name[i];
    if (data[8 + i] != uint8_t(want)) return kInvalidDriver;
    // Stops before reading past the end of a short name; file bytes after the NUL are not
    // compared.
    if (want == '\0') break;
    if (i == 7 && name[8] != '\0') return kInvalidDriver;
  }
  uint16_t count = get16(data + 16);
  if (count < 1 || count > 16 || get16(data + 18) != 0) return kInvalidDriver;
  uint32_t expected = 20 + 8 * uint32_t(count) + 4;
  // One mode gives 20 + 8 + 4 = 32 bytes. Exact equality keeps the check word and table reads
  // below in bounds.
  if (size != expected) return kInvalidDriver;
  if (get32(data + expected - 4) != check_word(data, expected - 4)) return kInvalidDriver;
  if (mode >= count) return kInvalidMode;
  const uint8_t* m = data + 20 + 8 * uint32_t(mode);
  DriverMode dm{get16(m), get16(m + 2), get16(m + 4), get16(m + 6)};
  if (dm.colours != 256 || dm.width < 320 || dm.height < 200 || !(dm.flags & kDriverModeSixBitPalette))
    return kInvalidMode;
  *out = dm;
  return 0;
}

uint32_t driver_file_build(uint8_t* buffer) {
  for (int i = 0; i < 8; ++i) buffer[i] = kMagic[i];
  const char name[8] = {'S', 'V', 'G', 'A', '2', '5', '6', 0};
  for (int i = 0; i < 8; ++i) buffer[8 + i] = uint8_t(name[i]);
  put16(buffer + 16, 1);
  put16(buffer + 18, 0);
  put16(buffer + 20, 320);
  put16(buffer + 22, 200);
  put16(buffer + 24, 256);
  put16(buffer + 26, kDriverModeSixBitPalette);
  uint32_t size = 20 + 8 + 4;
  // Summed last, over the 28 bytes already written, leaving out the word itself.
  uint32_t sum = check_word(buffer, size - 4);
  for (int i = 0; i < 4; ++i) buffer[size - 4 + i] = uint8_t(sum >> (8 * i));
  return size;
}
