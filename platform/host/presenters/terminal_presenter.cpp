#include "presenters/terminal_presenter.h"
#include "base/notes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/setting_error.h"
#include "presenters/terminal_renderer.h"

namespace vpc {

namespace {

using Steady = std::chrono::steady_clock;
constexpr auto kStatusPoll = std::chrono::milliseconds(250);
// How long a lone ESC waits for the rest of a sequence: a terminal sends a sequence in one
// write, a person cannot type ESC and '[' this fast.
constexpr auto kEscPause = std::chrono::milliseconds(50);

// SIGWINCH wakes the presenter to look at the terminal's new size.
std::atomic<const Waker*> g_resize_waker{nullptr};
void on_resize(int) {
  if (const Waker* w = g_resize_waker.load()) w->wake();
}

// Cells `text` takes: a cell a character (UTF-8 continuation bytes take none).
size_t cells(std::string_view text) {
  return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// `text` with control characters shown as '?', in at most `width` cells: cut with "..."
// when longer (just cut below 4 cells). UTF-8 characters stay whole.
std::string fitted(std::string_view text, size_t width) {
  const bool cut = cells(text) > width;
  const size_t keep = !cut ? width : width > 3 ? width - 3 : width;
  std::string out;
  size_t n = 0;
  for (char ch : text) {
    const uint8_t c = uint8_t(ch);
    if ((c & 0xC0) != 0x80 && ++n > keep) break;
    out += c < 0x20 || c == 0x7F ? '?' : ch;
  }
  if (cut && width > 3) out += "...";
  return out;
}

}  // namespace

// status_line decides the status for the whole width, in bytes, which never take fewer
// cells than they are long; the note has what is left.
std::string status_row(const PortStatus& status, size_t columns) {
  constexpr std::string_view kBetween = " | ";
  constexpr size_t kShortestNote = 16;
  std::string row = fitted(status_line(status, columns), columns);
  const size_t used = cells(row);
  if (!status.note.empty() && columns >= used + kBetween.size() + kShortestNote) {
    row += kBetween;
    row += fitted(status.note, columns - used - kBetween.size());
  }
  return row;
}

TerminalPresenter::TerminalPresenter(FrontPanel& panel, bool show_picture)
    : panel_(panel), screen_(panel.screen()), keyboard_(panel.keyboard()), show_(show_picture) {
  if (show_) {
    if (!::isatty(1)) throw SettingError{"PC_DISPLAY", "terminal: standard output is not a terminal"};
    out_ = 1;
    if (::isatty(0)) {
      in_ = 0;
    } else {
      own_in_.reset(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
      in_ = own_in_.get();
    }
    renderer_ = std::make_unique<TerminalRenderer>();
  } else {
    in_ = ::isatty(0) ? 0 : -1;
  }
  mode_ = std::make_unique<TerminalMode>(in_, out_);
  if (show_) {
    panel_.set_console([this](const char* text, size_t n) { console(text, n); });
    panel_.set_note_output([this](const std::string& text) { note(text); });
    screen_.set_notifier([this] { waker_.wake(); });
    g_resize_waker.store(&waker_);
    struct ::sigaction sa {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, &old_winch_);
  }
  thread_ = std::thread([this] { run(); });
}

TerminalPresenter::~TerminalPresenter() {
  if (show_) {
    ::sigaction(SIGWINCH, &old_winch_, nullptr);
    g_resize_waker.store(nullptr);
    screen_.set_notifier(nullptr);
    panel_.set_console(nullptr);
    panel_.set_note_output(nullptr);
  }
  stop_.store(true);
  waker_.wake();
  thread_.join();
  mode_.reset();
  for (const std::string& n : held_notes_) write_note(n);
}

// Main thread.
void TerminalPresenter::note(const std::string& text) {
  std::lock_guard<std::mutex> lock(out_mutex_);
  if (mode_->alternate_screen() && ::isatty(2))
    held_notes_.push_back(text);
  else
    write_note(text);
}

void TerminalPresenter::draw_status(bool force) {
  if (!mode_->alternate_screen() || renderer_->rows() < 2) return;
  if (!force && panel_.status().generation() == status_seen_) return;
  PortStatus st = panel_.status().snapshot();
  status_seen_ = st.generation;
  std::string row = status_row(st, size_t(renderer_->cols()));
  if (!force && row == status_row_) return;
  status_row_ = row;
  // Auto-wrap off while the row is written: a row as wide as the terminal leaves the cursor
  // in the last cell without scrolling, and one the terminal has shrunk below since its
  // size was read is clipped at the margin instead of wrapping.
  std::string out = "\x1b[" + std::to_string(renderer_->rows()) + ";1H\x1b[0m\x1b[2K\x1b[?7l" + row + "\x1b[?7h";
  write_all(out_, out.data(), out.size());
}

// Main thread: console text belongs on the terminal's own screen once graphics are off.
void TerminalPresenter::console(const char* text, size_t n) {
  std::lock_guard<std::mutex> lock(out_mutex_);
  if (!screen_.graphics()) {
    mode_->set_alternate_screen(false);
    console_generation_ = screen_.generation();
  }
  Services::write_stdout(text, n);
}

bool TerminalPresenter::status_shown() {
  std::lock_guard<std::mutex> lock(out_mutex_);
  return mode_->alternate_screen() && renderer_->rows() >= 2;
}

bool TerminalPresenter::draw(const Frame& frame, bool clear, const FrameChanges* changes) {
  bool entering;
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    entering = !mode_->alternate_screen();
  }
  if (entering || clear) renderer_->invalidate();
  // Rendered without the lock: console text from the processor's thread never waits for it.
  std::string picture = frame.graphics ? renderer_->render(frame, changes) : std::string();
  std::lock_guard<std::mutex> lock(out_mutex_);
  // A copy older than console text shown since would cover it.
  if (frame.generation < console_generation_ || !frame.graphics) {
    if (!frame.graphics) mode_->set_alternate_screen(false);
    renderer_->invalidate();
    return true;
  }
  bool entered = false;
  if (!mode_->alternate_screen()) {
    mode_->set_alternate_screen(true);
    if (!entering) {  // console text took the terminal meanwhile: draw it all again
      renderer_->invalidate();
      return false;
    }
    entered = true;
  } else if (clear) {
    write_all(out_, "\x1b[0m\x1b[2J", 8);
  }
  write_all(out_, picture.data(), picture.size());
  draw_status(entered || clear);
  return true;
}

void TerminalPresenter::run() {
  run_behind_the_machine();
  KeyDecoder decoder;
  Frame frame;
  FrameChanges changes;  // what the last copy took anew
  uint64_t have = ~uint64_t(0);
  bool reading = in_ >= 0;
  bool size_check = true;  // the terminal may have changed its size
  // The screen changes faster than frames may follow: the next change is drawn at the next
  // frame's time, and the wait until then is not cut short for it.
  bool paced = false;
  auto next_frame = Steady::now();
  Steady::time_point esc_deadline = Steady::time_point::max();

  while (!stop_.load()) {
    auto now = Steady::now();
    Steady::time_point until = esc_deadline;
    if (show_ && (size_check || screen_.generation() != have)) {
      if (now < next_frame && screen_.generation() != have) paced = true;  // a change within the frame interval
      until = std::min(until, next_frame);
    } else if (show_ && paced && now < next_frame) {
      until = std::min(until, next_frame);
    } else if (show_) {
      // Nothing to draw: sleep until a key, a change of the screen, a new size, a look at
      // the status while it shows, or the end.
      paced = false;
      if (screen_.arm_notify() != have) until = std::min(until, next_frame);
      if (status_shown()) until = std::min(until, now + kStatusPoll);
    }
    int timeout = -1;
    if (until != Steady::time_point::max())
      timeout = int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1));

    pollfd fds[2] = {{waker_.fd(), POLLIN, 0}, {reading ? in_ : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[0].revents) {
      waker_.drain();
      size_check = true;
    }
    if (ready > 0 && fds[1].revents) {
      uint8_t buf[256];
      ssize_t n = ::read(in_, buf, sizeof buf);
      if (n > 0) {
        decoder.feed(buf, size_t(n), keyboard_);
        esc_deadline = decoder.pending() ? Steady::now() + kEscPause : Steady::time_point::max();
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        reading = false;  // the terminal hung up
        keyboard_.push_close();
      }
    }
    now = Steady::now();
    if (now >= esc_deadline) {
      decoder.flush(keyboard_);
      esc_deadline = Steady::time_point::max();
    }
    if (show_ && now >= next_frame && (size_check || screen_.generation() != have)) {
      bool resized = size_check && renderer_->resize(out_);
      size_check = false;
      bool changed = screen_.snapshot(frame, have, &changes);
      if (changed) have = frame.generation;
      if (changed || (resized && frame.graphics)) {
        if (!draw(frame, resized, changed ? &changes : nullptr)) have = ~uint64_t(0);  // the next frame goes whole
        next_frame = now + kFrameInterval;
      }
    }
    if (show_) {
      std::lock_guard<std::mutex> lock(out_mutex_);
      draw_status(false);
    }
  }
}

}  // namespace vpc
