// PC_DISPLAY=window: an SDL2 window showing the screen scaled by a whole factor, centred
// on black when the window's shape differs; text mode shows as a black window. The
// window, its events and its rendering all live on the presenter's own thread, as SDL
// wants. Keys go to the keyboard; closing the window counts as a key.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <SDL.h>

#include "key_codes.h"
#include "machine.h"
#include "presenter.h"

namespace vpc {

// Keeps the window's picture up to date with as little drawing as it takes.
class WindowPainter {
 public:
  // `full`: draw everything (the window was exposed or is new); otherwise only what
  // changed since the frame painted last.
  void paint(SDL_Window* window, const Frame& frame, bool full);

 private:
  Frame shown_;
  bool valid_ = false;
  int width_ = 0, height_ = 0;
};

class WindowPresenter : public Presenter {
 public:
  // Throws SettingError naming PC_DISPLAY when SDL cannot open a window.
  explicit WindowPresenter(Machine& machine);
  ~WindowPresenter() override;

 private:
  void run(std::string& error, std::atomic<int>& started);
  // Any thread: an event for the presenter's wait, while SDL is up.
  void wake();
  Screen& screen_;
  Keyboard& keyboard_;
  std::atomic<bool> stop_{false};
  std::mutex sdl_mutex_;
  bool sdl_up_ = false;  // SDL can take events (sdl_mutex_)
  std::thread thread_;
};

// A key press as the BIOS would report it: Ctrl-C and Ctrl+Pause (Ctrl-Break) are the
// interrupt keys, Enter, Esc, Backspace and Tab their ASCII codes, Ctrl with a letter its
// control code, Alt with a letter, the function, cursor and editing keys 0 and a scan code.
// Printable characters come as SDL text input instead: `none` here.
KeyEvent map_window_key(SDL_Keycode sym, SDL_Scancode scancode, uint16_t mod);

// The largest whole-number scale of the 320x200 picture that fits, at least 1, centred.
SDL_Rect letterbox(int window_width, int window_height);

}  // namespace vpc
