// Writes the graphics driver file SVGA256.BGI for the programs: make_driver_file PATH
#include <cstdio>

#include "driver_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_driver_file PATH\n");
    return 2;
  }
  uint8_t buffer[kDriverFileMaxSize];
  uint32_t size = driver_file_build(buffer);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(buffer, 1, size, f) != size || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
