// PC_DISPLAY=window: an SDL2 window showing the screen scaled by a whole factor, centred
// on black when the window's shape differs, and scaled down to fit a window smaller than
// the screen (window_layout.h); text mode shows as a black window. Below the picture a bar
// of its own shows the status in one line (status_line, shortened to the bar's width), and
// the title is the short status (status_title); both are looked at four times a second and
// drawn again only when they change (window_painter.h). A frame is drawn only when the
// screen changed, at most once every kFrameInterval. The window, its events and its
// rendering all live on the presenter's own thread, as SDL wants. Keys go to the keyboard
// (window_keys.h); closing the window counts as a key. A key that is down when the window
// appears (the Return that started the program) counts only once it has been released and
// pressed again.
//
// When the display server goes away (X11: the connection breaks), Xlib would end the
// process from the presenter's thread, leaving the terminal, the serial port and any pty
// link as they were; instead the presenter says so once on standard error, stops touching
// SDL, and the loss counts as closing the window, so the program ends its own way. A window
// destroyed by another client counts as closing it as well, and any other X protocol error
// is passed over rather than ending the process (x_errors.h). On X11 the presenter waits
// on the connection itself (and a Waker for wake-ups) rather than in SDL_WaitEvent: SDL
// would wake such a wait from other threads through a second connection of its own, which
// has no such handler.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <SDL.h>

#include "base/waker.h"
#include "machine/front_panel.h"
#include "machine/status_board.h"
#include "presenters/presenter.h"
#include "presenters/x_errors.h"

namespace vpc {

class WindowPresenter : public Presenter, private XErrors::Listener {
 public:
  // The least time between two frames: at most 100 a second. A waterfall's columns can
  // come 12.5 ms apart (and 25 ms the next time): a frame held back for a 60 Hz slot would
  // cost the thread a second wake-up for the same column, so only changes faster than this
  // are gathered into one frame.
  static constexpr auto kFrameInterval = std::chrono::milliseconds(10);

  // Throws SettingError naming PC_DISPLAY when SDL cannot open a window.
  explicit WindowPresenter(FrontPanel& panel);
  ~WindowPresenter() override;
  std::chrono::nanoseconds frame_interval() const override { return kFrameInterval; }

 private:
  struct Session;  // the presenter thread's window and what it shows
  void run(std::string& error, std::atomic<int>& started);
  // The window opened, with SDL and the error handlers set up for it; nullptr with `error`
  // said when it cannot be.
  SDL_Window* open_window(std::string& error);
  // Waits for an event, a change of the screen, the next frame's time or a look at the
  // status, and handles the events that came.
  void wait_and_handle(Session& s);
  void handle(Session& s, const SDL_Event& e);
  // Closing the window counts as a key, once.
  void close_once(Session& s);
  // The title and the bar brought to the status, when it changed.
  void follow_status(Session& s);
  // A frame painted, when one is due and something changed.
  void paint_when_due(Session& s);
  // SDL taken out of use by this thread (the window and SDL stay for the process when
  // `keep_window`).
  void leave(Session& s, bool keep_window);
  // The display server's connection broke (presenter thread, called from inside SDL):
  // note it, count it as closing the window, and take SDL out of use.
  void on_display_lost() override;
  void on_window_destroyed() override;
  // The next event within `timeout_ms` (-1: no limit); false at the timeout, at a wake(),
  // or once the window is gone.
  bool wait_event(SDL_Event& e, int timeout_ms);
  // An event SDL or Xlib holds already, without reading the connection.
  bool queued_event() const;
  // Any thread: an event for the presenter's wait, while SDL is up.
  void wake();
  Screen& screen_;
  Keyboard& keyboard_;
  const StatusBoard& status_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> display_lost_{false};
  // on_display_lost() has pushed the close key (shared: it is set after that push).
  std::shared_ptr<std::atomic<bool>> lost_handed_over_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> run_done_{false};          // the thread has made its last access
  std::atomic<bool> window_gone_{false};
  std::mutex sdl_mutex_;
  bool sdl_up_ = false;  // SDL can take events (sdl_mutex_)
  int display_fd_ = -1;  // X11: the connection, waited on directly (set before sdl_up_)
  void* x_display_ = nullptr;  // X11: its Display (presenter thread)
  std::chrono::steady_clock::time_point last_pump_{};  // SDL's event pump ran last (presenter thread)
  Waker waker_;
  std::thread thread_;
};

// True once a window presenter has lost its display server (any thread). The process must
// then end without the X libraries' exit-time handlers, which wait on the dead connection.
bool display_server_lost();

}  // namespace vpc
