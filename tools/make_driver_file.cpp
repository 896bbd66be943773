// make_driver_file: writes the graphics driver file SVGA256.BGI the programs load.
#include <cstdio>
#include <cstring>

#include "driver_file.h"

#include "pc_version.h"

namespace {
// Builds the driver file's bytes in memory with driver_file_build and writes them to the one path
// given. The help and version options are answered before the path is checked, since that check
// turns away whatever starts with '-'.
const char kUsage[] =
    "usage: make_driver_file PATH\n"
    "\n"
    "Writes the graphics driver file the programs load (SVGA256.BGI, this project's own\n"
    "format) to PATH. The build writes one next to the programs, and an install puts one in\n"
    "its data folder; a copy in the folder a program runs in is taken first, as on DOS.\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version    the version\n"
    "\n"
    "Exit status: 0 when written, 1 when PATH cannot be written, 2 for bad arguments.\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("make_driver_file %s\n", PC_VERSION);
    return 0;
  }
  // A path that starts with '-' is taken as an option: write ./-name for such a file.
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    if (argc == 2 && argv[1][0] == '-') std::fprintf(stderr, "make_driver_file: unknown option '%s'\n", argv[1]);
    std::fprintf(stderr, "usage: make_driver_file PATH (see --help)\n");
    return 2;
  }
  // The builder returns how many bytes it used, and only those are written, not the whole buffer.
  uint8_t buffer[kDriverFileMaxSize];
  uint32_t size = driver_file_build(buffer);
  std::FILE* f = std::fopen(argv[1], "wb");
  // The tests run in order, so a failed open never reaches fwrite. The result of fclose counts
  // too: buffered bytes may reach the disk only then, and a full disk can show up there first.
  if (!f || std::fwrite(buffer, 1, size, f) != size || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
