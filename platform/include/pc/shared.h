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

// Virtual PC: every access is an interrupt point. The machine the program runs on keeps this
// gate: an interrupt point moves machine time on by a step and calls into the machine only
// once that time reaches the machine's alarm (something is due, an interrupt could be taken,
// an exit is asked for), so a shared word costs a few instructions while nothing is due.
// The gate holds how many interrupt points are left before the alarm, not the time itself
// (the machine's clock turns one into the other, a step being a fixed span): a step takes
// one off, and the sign tells. A store also marks the main flow's work for the
// machine's idle rule, `worked`, which the machine sets for the rest of such work too
// (`store_mark` is false while an interrupt handler runs, whose stores do not count).
struct shared_word_gate {
  int64_t left;  // atomic: the interrupt points before the alarm, less one; negative: reached
  bool store_mark;
  bool worked;
};
// The gate of the machine the program runs on, where the program's code finds it at a fixed
// address: the machine's clock keeps its gate here while the machine is bound.
extern shared_word_gate bound_shared_word_gate;
// The interrupt point whose time reached the alarm: the machine attends to what is due.
void shared_word_alarm();

// An interrupt point's step as a load and a store: what the gate holds after it, negative
// once the alarm is reached (the machine's own interrupt points step this way).
inline int64_t shared_word_step(shared_word_gate& g) {
  const int64_t left = __atomic_load_n(&g.left, __ATOMIC_RELAXED) - 1;
  __atomic_store_n(&g.left, left, __ATOMIC_RELAXED);
  return left;
}

// An interrupt point's step at an access of `word`: true once the alarm is reached. The
// main thread alone steps; another thread may only ring the alarm, and the machine looks
// for what a ring asks for regardless, soon. So the step need not be one locked exchange:
// on x86-64 it is a single subtraction in memory, whose sign tells; elsewhere a load and a
// store. The step counts as an access of the word too, so that the compiler reads the word
// afresh after each (where nothing is due no call stands in its way).
inline bool shared_word_step_reached(shared_word_gate& g, uint16_t& word) {
#if defined(__x86_64__)
  bool reached;
  asm volatile("subq $1, %[left]" : [left] "+m"(g.left), "=@ccs"(reached), "+m"(word));
  return reached;
#else
  const int64_t left = shared_word_step(g);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  (void)word;
  return left < 0;
#endif
}

inline void shared_word_access(bool is_store, uint16_t& word) {
  shared_word_gate& g = bound_shared_word_gate;
  if (shared_word_step_reached(g, word)) [[unlikely]]
    shared_word_alarm();
  if (is_store && g.store_mark) g.worked = true;
}

struct shared_word {
  uint16_t value;
  uint16_t load() const {
    shared_word_access(false, const_cast<uint16_t&>(value));  // the words are never const objects
    return value;
  }
  void store(uint16_t v) {
    shared_word_access(true, value);
    value = v;
  }
};

#endif
