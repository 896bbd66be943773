// Any bytes as SVGA256.BGI: the check answers with a code and never reads outside them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);  // exactly sized, so a read past it is caught
  DriverMode mode{};
  int16_t r = driver_file_check(copy.data(), uint32_t(copy.size()), "SVGA256", 0, &mode);
  if (r != 0 && r != -4 && r != -10) std::abort();
  if (r == 0 && (mode.width < 320 || mode.height < 200 || mode.colours != 256)) std::abort();
  return 0;
}
