// A 16-bit word shared by an interrupt handler and the main flow.
//
// Every read and write is one whole 16-bit access that no interrupt can split, and the
// compiler neither caches nor reorders it against the other shared-word accesses. On the
// virtual PC each access is also an interrupt point, so an interrupt may land between any
// two accesses, exactly where real hardware would allow it.
#pragma once
#include <cstdint>

#if defined(PC_DOS)

struct shared_word {
  volatile uint16_t value;
  uint16_t load() const { return value; }
  void store(uint16_t v) { value = v; }
};

#else

// Virtual PC: an interrupt point before the access; `is_store` tells the idle rule that the
// main flow changed shared state.
void shared_word_access(bool is_store);

struct shared_word {
  uint16_t value;
  uint16_t load() const {
    shared_word_access(false);
    return value;
  }
  void store(uint16_t v) {
    shared_word_access(true);
    value = v;
  }
};

#endif
