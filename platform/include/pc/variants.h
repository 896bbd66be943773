// The programs built from the one display application, and all that tells them apart: one
// row each. Everything else takes them from here: the system's build constants
// (display.h), the virtual PC, its built-in device, filtersim, the benchmarks, and the
// build itself, which reads the programs' names from the rows below (CMakeLists.txt).
//
// A program's build defines VARIANT_<NAME> (its name in capitals), which picks its row as
// pc_this_variant.
#pragma once
#include <cstdint>

struct pc_variant {
  const char* name;      // the program's name, in lower case
  int16_t batch_len;     // channel bytes per batch
  int16_t display_rows;  // waterfall rows, one above the other
  int32_t line_speed;    // bit/s
  bool speed_is_word;    // the program keeps its speed in a 16-bit unsigned word, not a 32-bit signed one
};

// One row a program, written on one line each (the build reads the names from there); the
// first is the default where no program is chosen (filtersim, the `sim` line's channels).
inline constexpr pc_variant pc_variants[] = {
    {"orvane", 180, 1, 57600, false},
    {"dunvel", 32, 6, 19200, true},
};
inline constexpr int pc_variant_count = int(sizeof pc_variants / sizeof pc_variants[0]);
inline constexpr const pc_variant& pc_default_variant = pc_variants[0];

// The row a program's VARIANT_<NAME> picks: one branch a row, found by its name (a name
// that is no row's stops the build).
#if defined(VARIANT_ORVANE) + defined(VARIANT_DUNVEL) > 1
#error "a program is one variant: define one VARIANT_<NAME>"
#elif defined(VARIANT_ORVANE)
#define PC_VARIANT_NAME "orvane"
#elif defined(VARIANT_DUNVEL)
#define PC_VARIANT_NAME "dunvel"
#endif

// The index of the row named `name`, pc_variant_count for none.
constexpr int pc_variant_index(const char* name) {
  for (int i = 0; i < pc_variant_count; ++i) {
    const char* a = pc_variants[i].name;
    const char* b = name;
    while (*a && *a == *b) ++a, ++b;
    if (*a == *b) return i;
  }
  return pc_variant_count;
}

#if defined(PC_VARIANT_NAME)
static_assert(pc_variant_index(PC_VARIANT_NAME) < pc_variant_count, "VARIANT_<NAME> names no row of pc_variants");
inline constexpr const pc_variant& pc_this_variant = pc_variants[pc_variant_index(PC_VARIANT_NAME)];
#endif

// The type of a program's speed variable, as its row's speed_is_word says.
template <bool Word>
struct pc_speed_type {
  typedef int32_t type;  // 32-bit signed
};
template <>
struct pc_speed_type<true> {
  typedef uint16_t type;  // 16-bit unsigned
};
