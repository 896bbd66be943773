// The run-time library subset: formatted output, number conversion, string compare.
//
// These are the system's own declarations (C++ linkage), not the host C library's.
#pragma once
#include <cstdint>

// Formatted output to standard output: %s, %d, %u, %x, %c and %%, with an optional '-' flag,
// '0' flag and a width. %d/%u/%x take an int argument (16-bit values are widened by the
// caller's promotion). "\n" is the line end (CR LF on DOS). Output is not buffered: it is
// written before printf returns. Returns the number of characters written.
int printf(const char* format, ...);

// Number conversion with one conversion per call: "%x" (hexadecimal, optional "0x"/"0X")
// or "%d" (decimal). White space before the number is skipped and a sign is allowed;
// digits are read as far as they go, and what follows is ignored. The number is read as a
// 32-bit value and the 16-bit variable that `out` points to receives its low 16 bits.
// Returns 1 when a number was read and stored, 0 when none could be read (the variable is
// then unchanged), -1 when `s` is empty or only white space.
int16_t sscanf(const char* s, const char* format, int16_t* out);

// 0 exactly when both strings are equal with the ASCII letters a to z taken as A to Z;
// otherwise the difference of the first unequal characters so taken (negative or positive).
int16_t stricmp(const char* a, const char* b);
