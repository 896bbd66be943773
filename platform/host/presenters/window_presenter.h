// PC_DISPLAY=window: an SDL2 window showing the screen scaled by a whole factor, centred
// on black when the window's shape differs, and scaled down to fit a window smaller than
// the screen; text mode shows as a black window. The title is the line status
// (status_title), looked at four times a second. The
// window, its events and its rendering all live on the presenter's own thread, as SDL
// wants. Keys go to the keyboard; closing the window counts as a key.
//
// When the display server goes away (X11: the connection breaks), Xlib would end the
// process from the presenter's thread, leaving the terminal, the serial port and any pty
// link as they were; instead the presenter says so once on standard error, stops touching
// SDL, and the loss counts as closing the window, so the program ends its own way. A window
// destroyed by another client counts as closing it as well, and any other X protocol error
// is passed over rather than ending the process. On X11
// the presenter waits on the connection itself (and an eventfd for wake-ups) rather than
// in SDL_WaitEvent: SDL would wake such a wait from other threads through a second
// connection of its own, which has no such handler.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "base/fd.h"
#include "keyboard/key_codes.h"
#include "machine/machine.h"
#include "presenters/presenter.h"

namespace vpc {

class WindowCanvas;

// Keeps the window's picture up to date with as little drawing as it takes, drawn into a
// WindowCanvas (presenters/window_canvas.h).
class WindowPainter {
 public:
  // `full`: draw everything (the window was exposed or is new); otherwise only what
  // changed since the frame painted last.
  void paint(WindowCanvas& canvas, const Frame& frame, bool full);

 private:
  Frame shown_;
  bool valid_ = false;
  int width_ = 0, height_ = 0;
  uint32_t format_ = 0;  // the surface's pixel format the colours below were mapped for
  uint32_t lut_[256] = {};
  std::vector<Rect> changed_;    // in the frame's pixels
  std::vector<SDL_Rect> rects_;  // in the window's; kept between frames: no allocation a frame
};

class WindowPresenter : public Presenter {
 public:
  // Throws SettingError naming PC_DISPLAY when SDL cannot open a window.
  explicit WindowPresenter(Machine& machine);
  ~WindowPresenter() override;

 private:
  void run(std::string& error, std::atomic<int>& started);
  // The display server's connection broke (presenter thread, called from inside SDL):
  // note it, count it as closing the window, and take SDL out of use.
  void on_display_lost();
  void on_window_destroyed();
  // The next event within `timeout_ms` (-1: no limit); false at the timeout, at a wake(),
  // or once the window is gone.
  bool wait_event(SDL_Event& e, int timeout_ms);
  // An event SDL or Xlib holds already, without reading the connection.
  bool queued_event() const;
  friend struct DisplayLoss;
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
  FileDescriptor wake_fd_;
  std::thread thread_;
};

// A key press as the BIOS would report it: Ctrl-C and Ctrl+Pause (Ctrl-Break) are the
// interrupt keys, Enter, Esc, Backspace and Tab their ASCII codes, Ctrl with a letter its
// control code, Alt with a letter, the function, cursor and editing keys 0 and a scan code.
// Printable characters come as SDL text input instead: `none` here.
KeyEvent map_window_key(SDL_Keycode sym, SDL_Scancode scancode, uint16_t mod);

// True once a window presenter has lost its display server (any thread). The process must
// then end without the X libraries' exit-time handlers, which wait on the dead connection.
bool display_server_lost();

// The largest whole-number scale of the 320x200 picture that fits, centred; in a window
// smaller than that, the largest box of the picture's shape that fits (empty at 0x0).
SDL_Rect letterbox(int window_width, int window_height);

}  // namespace vpc
