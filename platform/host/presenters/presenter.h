// Presenters show the screen to the user and bring the user's keys to the keyboard; each
// runs on a thread of its own and never delays the processor: it copies the screen
// (Screen::snapshot) only when it changed, at most once every frame interval of its own
// (WindowPresenter::kFrameInterval, TerminalPresenter::kFrameInterval), and renders outside
// the screen's lock. The machine wakes in step with the screen's changes while someone
// watches it, as often as the frame interval lets frames follow them (machine/frame_cadence.h).
#pragma once
#include <pthread.h>
#include <sched.h>

#include <chrono>

namespace vpc {

// Called on a presenter's own thread: woken by a change of the screen, it takes the
// processor from no running thread (Linux's SCHED_BATCH), so that where it wakes on the
// processor the machine runs on it waits until the machine has done its wake-up's work
// (the column and its cursor drawn whole, the machine asleep again) instead of taking a
// frame halfway through it, and a second one for the rest.
inline void run_behind_the_machine() {
#ifdef SCHED_BATCH
  sched_param p{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &p);
#endif
}

class Presenter {
 public:
  virtual ~Presenter() = default;
  // The least time between two frames it takes of the screen (zero: one at every change).
  virtual std::chrono::nanoseconds frame_interval() const { return {}; }
};

}  // namespace vpc
