// PC_DISPLAY=terminal: the screen drawn with chafa into the terminal that runs the program,
// on the terminal's alternate screen while graphics are on (text mode is the terminal's own
// screen, where the console text is); the keyboard read raw from the same terminal. Also,
// without a picture, the keyboard reader PC_DISPLAY=none uses when standard input is a
// terminal.
//
// Pictures as terminal_renderer.h makes them: at most one every kFrameInterval, only when
// the screen changed or the terminal's size did, and with symbols only the block of cells
// that changed.
//
// Below the picture, on the terminal's last line, a status row (status_row): the status as
// status_line shortens it to the terminal's width and the latest note in the room left,
// looked at four times a second and drawn again with a new size. Notes the lines leave
// while the picture is up would be painted over on a terminal that is also standard
// error: they go to the status row then and are written out once the terminal is the
// user's again. Cells the picture leaves free keep the terminal's own background.
#pragma once
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/waker.h"
#include "machine/front_panel.h"
#include "machine/status_board.h"
#include "presenters/presenter.h"
#include "presenters/terminal.h"

namespace vpc {

// The status row of a terminal `columns` wide, never wider: status_line(status, columns),
// then " | " and the latest note where at least 16 cells of it fit, cut with "..." when it
// is longer. Control characters show as '?'.
std::string status_row(const PortStatus& status, size_t columns);

class TerminalRenderer;

class TerminalPresenter : public Presenter {
 public:
  // The least time between two frames: at most 30 a second (a waterfall's column comes
  // every 31 ms).
  static constexpr auto kFrameInterval = std::chrono::microseconds(1'000'000 / 30);

  // Throws SettingError naming PC_DISPLAY when a picture is asked for and standard output
  // is not a terminal.
  TerminalPresenter(FrontPanel& panel, bool show_picture);
  ~TerminalPresenter() override;
  std::chrono::nanoseconds frame_interval() const override { return kFrameInterval; }

  bool reads_keys() const { return in_ >= 0; }

 private:
  void run();
  void console(const char* text, size_t n);
  void note(const std::string& text);
  // False: the terminal needs the whole picture again at the next frame. `changes`: what
  // the copy took anew, when it was just taken.
  bool draw(const Frame& frame, bool clear, const FrameChanges* changes);
  // The status row, when the status changed or the picture was drawn again (out_mutex_).
  void draw_status(bool force);
  // The status row is on the terminal (the picture is up and leaves it a line).
  bool status_shown();

  FrontPanel& panel_;
  Screen& screen_;
  Keyboard& keyboard_;
  const bool show_;
  FileDescriptor own_in_;
  int in_ = -1, out_ = -1;
  std::unique_ptr<TerminalMode> mode_;
  std::unique_ptr<TerminalRenderer> renderer_;
  Waker waker_;  // any thread, also SIGWINCH's handler: wakes the presenter's wait
  std::atomic<bool> stop_{false};
  std::mutex out_mutex_;               // all writes to the terminal
  uint64_t console_generation_ = 0;    // screen generation at the last console text (out_mutex_)
  uint64_t status_seen_ = ~uint64_t(0);  // the board's generation the row shows (out_mutex_)
  std::string status_row_;             // what the row shows (out_mutex_)
  std::vector<std::string> held_notes_;  // for standard error at the end (out_mutex_)
  struct ::sigaction old_winch_ {};
  std::thread thread_;
};

}  // namespace vpc
