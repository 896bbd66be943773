// Calls of the run-time's printf from a translation unit that sees no C library header, as
// the system's own files do (elsewhere in the tests printf is the host C library's).

#include "pc/runtime.h"

int ProbePrintfConversions() {
  return printf("[%3x][%3x][%3x][%d][%d][%s][%5d][%-4d][%04x][%c][%%][%u]", 0xF8u, 0x1000u, unsigned(uint16_t(-1)), -1,
                4464, "com5", 42, 7, 0xABu, 'z', 65535u);
}

int ProbePrintfText(const char* text) { return printf("%s\n", text); }
