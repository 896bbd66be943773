// The one output primitive the run-time library needs from each platform.
#pragma once
#include <cstdint>

// Writes `n` bytes of `text` to standard output before returning; "\n" is passed as it is
// (the DOS platform turns it into CR LF).
void console_write(const char* text, uint16_t n);
