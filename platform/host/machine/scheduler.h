// Time on the machine, in one place: the deadlines of the board's devices and the events
// of tests, worked through at interrupt points once due; the idle sleep; the catch-up when
// the machine has fallen behind the host; and the wake-up any thread may send.
//
// Devices are brought up to the current time lazily: only once the time has reached the
// earliest deadline any of them gave (due()). A register access moves that deadline at once
// only while IF is set; with IF clear (a handler, a critical section) nothing could be taken
// before IF is set again, and accessed devices bring themselves to the present, so the
// deadline is worked out again (mark_stale) at the first interrupt point with IF set.
//
// The idle sleep (base/clock.h): under either clock it jumps to the next deadline, and under
// the real clock it sleeps first until the host's clock has reached it, plus the wake
// window: what fell due within the window is then worked through in one wake, each deadline
// in time order with the main flow run on to its next idle poll in between. While someone
// watches a screen whose changes keep a cadence (frame_cadence.h), the sleep ends instead
// just after the next change is due: one wake for each frame that shows something new.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <time.h>

#include "base/clock.h"
#include "base/waker.h"
#include "machine/board.h"
#include "machine/frame_cadence.h"

namespace vpc {

class Screen;

// The idle sleep's wake window when nothing else is asked for (PC_WAKE_WINDOW): short while
// someone looks at the screen, so that a frame is late by little (while the screen's changes
// keep no cadence); long while nobody does, so that the machine wakes fewer than ten times a
// second.
constexpr Nanos kWatchedWakeWindow = 12 * kMilli;
constexpr Nanos kUnwatchedWakeWindow = 110 * kMilli;

class Scheduler {
 public:
  Scheduler(Clock& clock, Board& board, std::function<void(const std::string&)> note);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The earliest time at which something is due; the interrupt point compares with it.
  Nanos due() const { return due_; }
  // A device was accessed with IF clear: due() may be late until refresh().
  bool stale() const { return stale_; }
  void mark_stale() { stale_ = true; }
  // `quietly`: the caller works out what follows from due() itself, so the hook below is
  // not told.
  enum Telling { telling, quietly };
  void refresh(Telling tell = telling);
  // Told after every refresh (due() may have moved).
  void on_due_moved(std::function<void()> hook) { on_due_moved_ = std::move(hook); }
  // Everything due at `now` done: the events in time order, then the board's devices; then
  // refresh(tell).
  void catch_up(Nanos now, Telling tell = telling);
  // The same, but where only the UARTs' deadlines remain (uarts_alone()) they are left
  // stale: for the interrupt point that may take an interrupt next, whose handler runs with
  // IF clear, and which works them out otherwise.
  void catch_up_leaving_stale(Nanos now);
  // No events and no line of the host's: the only deadlines are the UARTs'. With IF clear
  // a stale due() then asks nothing of the interrupt points, as nothing could be taken and
  // an accessed UART brings itself to the present; the first with IF set works it out.
  bool uarts_alone() const { return events_.empty() && board_.uarts_alone(); }

  // Run `event` at the first interrupt point at or after time `at` (before an interrupt is
  // taken there). Tests use it to make something happen at an exact place in the program.
  void call_at(Nanos at, std::function<void()> event);

  // What else an idle sleep must wake for, from outside the board.
  struct Waits {
    Nanos script_due = kNever;  // the key script's next step
    Nanos status_due = kNever;  // the status, while what it shows may still change
    bool script_finished = false;  // a key script that has typed its last key
    bool exit_requested = false;   // the next interrupt point ends the program
  };
  // Sleep (real clock) or jump (virtual clock) to the next thing the processor could see.
  // Throws MachineFault when nothing is left that could ever wake the machine.
  void idle_wait(const Waits& waits);

  // Any thread, also a signal handler: wake an idle sleep.
  void wake();

  // Real clock: how long an idle sleep may go on past the deadline it waits for, so that
  // one wake serves what falls due within it (0: one wake per deadline).
  void set_wake_window(Nanos window) { wake_window_ = window; }
  // Someone watches `screen` (null: nobody), taking a frame at most once every
  // `frame_interval` (0: at every change): while its changes keep a cadence, a sleep under
  // the real clock ends just after the next change it waits for is due rather than a wake
  // window past the deadline (FrameCadence::sleep_end). The changes are looked for at each
  // idle wait.
  void follow_screen(const Screen* screen, Nanos frame_interval = 0);
  // Some thread other than the processor may push keys (a presenter, a terminal reader):
  // an idle machine then waits for them instead of reporting that nothing can wake it.
  void set_external_input(bool present) { external_input_ = present; }
  // Wake-ups of the idle sleep so far (benchmarks and tests).
  uint64_t wake_ups() const { return wake_ups_; }

 private:
  int poll_lines(const timespec* timeout, bool slept, Nanos script_due);
  void note_trail(Nanos behind);

  Clock& clock_;
  Board& board_;
  std::function<void(const std::string&)> note_;
  std::function<void()> on_due_moved_;
  Nanos due_ = 0;
  bool stale_ = false;
  std::vector<std::pair<Nanos, std::function<void()>>> events_;  // in time order
  Nanos wake_window_ = 0;
  bool external_input_ = false;
  uint64_t wake_ups_ = 0;
  bool trail_noted_ = false;
  const Screen* screen_ = nullptr;  // followed for its cadence
  uint64_t screen_seen_ = 0;        // its generation at the idle wait before
  FrameCadence cadence_;
  Waker waker_;
};

}  // namespace vpc
