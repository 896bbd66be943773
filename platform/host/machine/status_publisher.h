// What the machine publishes for the user: the status of the port the program opened (on
// the status board, status_board.h, which presenters, viewers and the summary read), and
// the notes, one line each, that tell what happened on the way.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "machine/board.h"
#include "machine/status_board.h"

namespace vpc {

class Graphics;

class StatusPublisher {
 public:
  // `wake` wakes the machine's idle sleep (for notes posted from other threads).
  StatusPublisher(const Clock& clock, Board& board, const Graphics& graphics, std::function<void()> wake);
  ~StatusPublisher();
  StatusPublisher(const StatusPublisher&) = delete;
  StatusPublisher& operator=(const StatusPublisher&) = delete;

  StatusBoard& board() { return status_; }
  // The program's batch length, for the status's columns a second the line gives.
  void set_batch_len(int n);

  // Brings the board up to date with the port the program opened (the first whose divisor
  // latch it wrote). Keyboard polls call it four times a second of machine time at most
  // (once due()); the end of a run calls it once more.
  void publish();
  Nanos due() const { return watch_.due; }
  // A sleep wakes for the status only while someone watches it and the rate it shows may
  // still fall (real clock).
  Nanos wake_due() const {
    return (watched_ && !clock_.is_virtual() && watch_.shown.bytes_per_second) ? watch_.due : kNever;
  }
  // Whether a presenter or a viewer shows the status while the program runs (the summary
  // at the end is made in any case).
  void set_watched(bool watched) { watched_ = watched; }

  // A note for the user (a line unplugged and back, a port with nothing plugged in), one
  // line: it becomes the board's latest note and goes to the note output, standard error
  // unless a presenter shows notes itself (set_note_output; main thread).
  void note(const std::string& text);
  // Any thread: a note told by note() on the main thread at its next publish(); one still
  // queued when the publisher goes is written out.
  void post_note(std::string text);
  void set_note_output(std::function<void(const std::string&)> output) { note_output_ = std::move(output); }
  // Told once as a note when the program opens port n (1..4): nothing could be plugged in.
  void set_empty_port_note(int n, std::string text) { empty_notes_.at(size_t(n - 1)) = std::move(text); }

 private:
  // What publish() keeps between calls.
  struct Watch {
    int opened = 0;  // the opened port, 1..4 (0: none yet)
    Nanos opened_at = 0;
    Nanos due = 0;
    struct Sample {
      Nanos at;
      uint64_t chars, columns;
    };
    std::deque<Sample> samples;  // over the last second
    PortStatus shown;
  };
  void deliver_posted_notes();

  const Clock& clock_;
  Board& board_;
  const Graphics& graphics_;
  std::function<void()> wake_;
  StatusBoard status_;
  Watch watch_;
  std::array<std::string, Board::kPorts> empty_notes_;
  std::function<void(const std::string&)> note_output_;
  bool watched_ = true;
  std::mutex posted_mutex_;
  std::vector<std::string> posted_notes_;
  std::atomic<bool> notes_posted_{false};
};

}  // namespace vpc
