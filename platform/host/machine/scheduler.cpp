#include "machine/scheduler.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>

#include "machine/cpu.h"
#include "screen/screen.h"

namespace vpc {

namespace {
// Behind the host's clock by more than this, an idle poll looks at the lines' descriptors
// before it moves machine time on to the present: what waited in a host buffer while the
// machine was behind then arrives at machine time, and the machine catches up through it
// instead of taking it at the line rate from the present (which would keep the lag).
constexpr Nanos kLookWhenBehind = kMilli;
// The machine's note that it runs behind comes beyond this lag, and the one that it has
// caught up once the lag is below the second.
constexpr Nanos kTrailNoted = kSecond;
constexpr Nanos kTrailGone = 100 * kMilli;
}  // namespace

Scheduler::Scheduler(Clock& clock, Board& board, std::function<void(const std::string&)> note)
    : clock_(clock), board_(board), note_(std::move(note)) {
  refresh();
}

void Scheduler::refresh(Telling tell) {
  stale_ = false;
  Nanos due = events_.empty() ? kNever : events_.front().first;
  due_ = std::min(due, board_.next_deadline());
  if (tell == telling && on_due_moved_) on_due_moved_();
}

void Scheduler::call_at(Nanos at, std::function<void()> event) {
  auto pos = std::find_if(events_.begin(), events_.end(), [&](const auto& e) { return e.first > at; });
  events_.insert(pos, {at, std::move(event)});
  refresh();
}

void Scheduler::catch_up(Nanos now, Telling tell) {
  while (!events_.empty() && events_.front().first <= now) {
    auto event = std::move(events_.front().second);
    events_.erase(events_.begin());
    event();
  }
  board_.catch_up(now);
  refresh(tell);
}

void Scheduler::catch_up_leaving_stale(Nanos now) {
  if (!uarts_alone()) return catch_up(now, quietly);
  board_.catch_up(now);
  stale_ = true;
}

void Scheduler::wake() { waker_.wake(); }

void Scheduler::follow_screen(const Screen* screen, Nanos frame_interval) {
  screen_ = screen;
  cadence_ = FrameCadence{};
  cadence_.set_frame_interval(frame_interval);
  if (screen) screen_seen_ = screen->generation();
}

// Waits (timeout null: until woken) on the waker and on the descriptor of every line that
// has one; a line whose descriptor is ready is then serviced at machine time. After a
// sleep (`slept`, real clock) machine time first moves on to the present, or to the
// deadline the sleep waited for if that is earlier, and every line that reads the host is
// serviced. Returns ppoll's result.
int Scheduler::poll_lines(const timespec* timeout, bool slept, Nanos script_due) {
  pollfd fds[Board::kPorts + 1];
  size_t count = 0;
  fds[count++] = pollfd{waker_.fd(), POLLIN, 0};
  int port_of[Board::kPorts + 1]{};
  for (int n = 1; n <= Board::kPorts; ++n) {
    int fd = board_.line(n).wait_fd();
    if (fd < 0) continue;
    port_of[count] = n;
    fds[count++] = pollfd{fd, POLLIN, 0};
  }
  int ready = ppoll(fds, count, timeout, nullptr);
  if (slept) clock_.jump_to(std::min(std::min(due_, script_due), clock_.read_host()));
  if (ready > 0 && fds[0].revents) waker_.drain();
  bool serviced = false;
  for (int n = 1; n <= Board::kPorts; ++n) {
    bool is_ready = false;
    for (size_t k = 1; k < count; ++k)
      if (port_of[k] == n && fds[k].revents) is_ready = true;
    if (!is_ready && !(slept && board_.line(n).reads_host())) continue;
    board_.service(n, clock_.now());
    serviced = true;
  }
  if (serviced) refresh();
  return ready;
}

void Scheduler::note_trail(Nanos behind) {
  if (!trail_noted_ && behind > kTrailNoted) {
    trail_noted_ = true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "virtual PC: running %.1f s behind the host's clock (the host kept it from running); catching up",
                  double(behind) / double(kSecond));
    note_(text);
  } else if (trail_noted_ && behind < kTrailGone) {
    trail_noted_ = false;
    note_("virtual PC: caught up with the host's clock");
  }
}

void Scheduler::idle_wait(const Waits& waits) {
  // A device may have been driven directly (tests, benchmarks): its deadline is then stale.
  // The caller works out the alarm after the wait (Machine::idle_wait), so the refresh need
  // not tell.
  if (stale_ || board_.a_deadline_stale()) refresh(quietly);
  Nanos now = clock_.now();
  // A change since the idle wait before was made in the main flow's run up to here, at
  // this machine time give or take its few steps.
  if (screen_) {
    if (const uint64_t g = screen_->generation(); g != screen_seen_) {
      screen_seen_ = g;
      cadence_.changed(now);
    }
  }
  Nanos due = std::min({due_, waits.script_due, waits.status_due});
  if (due <= now) return;
  const timespec zero{};
  auto nothing_could_press_a_key = [&] {
    return !board_.lines_have_descriptors() && !external_input_ && !waits.exit_requested;
  };

  if (clock_.is_virtual()) {
    const bool descriptors = board_.lines_have_descriptors();
    if (due == kNever) {
      if (nothing_could_press_a_key())
        throw MachineFault("the program waits for a key, and nothing is left that could press one");
      poll_lines(nullptr, false, waits.script_due);
      return;
    }
    // Only host input could come first; keys and requests are looked at by the poll itself.
    if (descriptors && poll_lines(&zero, false, waits.script_due) > 0) return;
    clock_.jump_to(due);
    return;
  }

  Nanos host = clock_.read_host();
  if (due <= host) {  // behind: on to what fell due, at once
    clock_.jump_to(due);
    note_trail(host - due);
    return;
  }
  if (host - now > kLookWhenBehind && board_.lines_have_descriptors() && poll_lines(&zero, false, waits.script_due) > 0) return;
  note_trail(host - now);
  clock_.jump_to(host);

  // A finished key script is the whole keyboard: as under the virtual clock, nothing is
  // left then that could press a key.
  if (due == kNever && waits.script_finished && nothing_could_press_a_key())
    throw MachineFault("the program waits for a key, and nothing is left that could press one");

  timespec ts{};
  timespec* timeout = nullptr;
  if (due != kNever) {
    // With no screen followed the cadence keeps none: the wake window past the deadline.
    const Nanos end = cadence_.sleep_end(due, now, wake_window_);
    Nanos wait = clock_.host_span(end - host);
    ts.tv_sec = time_t(wait / kSecond);
    ts.tv_nsec = long(wait % kSecond);
    timeout = &ts;
  }
  ++wake_ups_;
  poll_lines(timeout, true, waits.script_due);
}

}  // namespace vpc
