/*
 * Turns the open port's UART counts, line state and drawn columns into the status users see, and
 * passes notes on. Each publish() first delivers queued notes, then samples the counts and edits
 * the board if its private copy in watch_ differs. Notes from other threads cross over through a
 * locked queue and a flag.
 */
#include "machine/status_publisher.h"

#include <errno.h>

#include "base/notes.h"
#include "screen/graphics.h"

namespace vpc {

namespace {
constexpr Nanos kStatusInterval = kSecond / 4;
}  // namespace

StatusPublisher::StatusPublisher(const Clock& clock, Board& board, const Graphics& graphics,
                                 std::function<void()> wake)
    : clock_(clock), board_(board), graphics_(graphics), wake_(std::move(wake)) {
  watch_.shown.program = program_invocation_short_name;
  status_.edit([this](PortStatus& s) { s.program = watch_.shown.program; });
}

StatusPublisher::~StatusPublisher() {
  std::lock_guard<std::mutex> lock(posted_mutex_);
  for (const std::string& n : posted_notes_) write_note(n);
}

void StatusPublisher::set_batch_len(int n) {
  watch_.shown.batch_len = n;
  status_.edit([n](PortStatus& s) { s.batch_len = n; });
}

void StatusPublisher::post_note(std::string text) {
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    posted_notes_.push_back(std::move(text));
  }
  // Set after the push, so whoever finds the flag set also finds the note; the wake comes last for
  // the same reason.
  notes_posted_.store(true);
  wake_();
}

void StatusPublisher::deliver_posted_notes() {
  if (!notes_posted_.exchange(false)) return;
  std::vector<std::string> notes;
  {
    // Swapped out so that note() runs without the lock: an output that posts a note itself would
    // otherwise deadlock.
    std::lock_guard<std::mutex> lock(posted_mutex_);
    notes.swap(posted_notes_);
  }
  for (const std::string& n : notes) note(n);
}

void StatusPublisher::publish() {
  deliver_posted_notes();
  Watch& w = watch_;
  Nanos now = clock_.now();
  // Set before the early return below, so polls stay spaced out while no port is open.
  w.due = now + kStatusInterval;
  if (w.opened == 0) {
    for (int n = 1; n <= Board::kPorts && w.opened == 0; ++n)
      if (board_.com(n).programmed()) w.opened = n;
    if (w.opened == 0) return;
    w.opened_at = now;
    if (const std::string& empty = empty_notes_[size_t(w.opened - 1)]; !empty.empty()) note(empty);
  }
  const Uart16550::RxCounts& c = board_.com(w.opened).rx_counts();
  const Line& line = board_.line(w.opened);
  const uint64_t columns = graphics_.lines_drawn();
  // The front ends up as the newest sample at least a second old, once there is one: at 1250 ms,
  // samples every 250 ms from 0 leave 250 in front.
  w.samples.push_back(Watch::Sample{now, c.chars, columns});
  while (w.samples.size() > 2 && w.samples[1].at <= now - kSecond) w.samples.pop_front();
  Nanos span = now - w.samples.front().at;
  auto per_second = [&](uint64_t from, uint64_t to) {
    // 1440 characters over 250 ms give 5760; the first sample has no span and gives 0.
    return span > 0 ? uint32_t((to - from) * uint64_t(kSecond) / uint64_t(span)) : 0;
  };

  PortStatus s = w.shown;
  s.port = "COM" + std::to_string(w.opened);
  s.line = line.describe();
  s.state = line.state();
  s.chosen_empty = s.line == "none" && empty_notes_[size_t(w.opened - 1)].empty();
  s.bytes = c.chars;
  s.bytes_per_second = per_second(w.samples.front().chars, c.chars);
  s.columns = columns;
  s.columns_per_second = per_second(w.samples.front().columns, columns);
  s.overrun = c.overrun;
  s.parity = c.parity;
  s.framing = c.framing;
  s.breaks = c.breaks;
  s.open_ns = now - w.opened_at;
  s.generation = w.shown.generation;
  if (s == w.shown) return;
  w.shown = s;
  status_.edit([&](PortStatus& board) {
    // note() writes only to the board, so copying s alone would wipe the latest note and set the
    // generation back.
    std::string note = board.note;
    uint64_t generation = board.generation;
    board = s;
    board.note = note;
    board.generation = generation;
  });
}

void StatusPublisher::note(const std::string& text) {
  status_.edit([&](PortStatus& board) { board.note = text; });
  if (note_output_)
    note_output_(text);
  else
    write_note(text);
}

}  // namespace vpc
