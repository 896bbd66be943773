// PC_DISPLAY=window: an SDL2 window showing the screen scaled by a whole factor, centred
// on black when the window's shape differs, and scaled down to fit a window smaller than
// the screen; text mode shows as a black window. Below the picture a bar of its own shows
// the status in one line (status_line, shortened to the bar's width), and the title is
// the short status (status_title); both are looked at four times a second and drawn again
// only when they change. The window, its events and its rendering all live on the
// presenter's own thread, as SDL wants. Keys go to the keyboard; closing the window counts
// as a key. A key that is down when the window appears (the Return that started the
// program) counts only once it has been released and pressed again.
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
#include "machine/front_panel.h"
#include "machine/status_board.h"
#include "presenters/presenter.h"
#include "screen/font.h"

namespace vpc {

class WindowCanvas;

// Where the picture and the status bar go in a window of a size. The bar is the window's
// bottom rows across its whole width, in the black below the letterboxed picture when that
// holds it (the picture stays where it would be without a bar), else the picture is
// letterboxed in the rows above the bar. Where that would leave the picture less than its
// 320x200 (the window narrower or lower than that and a bar) the picture wins and there is
// no bar. The bar's text is the font's glyphs scaled by half the picture's whole scale,
// rounded up.
struct WindowLayout {
  SDL_Rect picture{0, 0, 0, 0};
  SDL_Rect bar{0, 0, 0, 0};  // w = h = 0: no bar
  int text_scale = 0;        // window pixels a font pixel (0: no bar)
  size_t chars = 0;          // characters of the status line that fit the bar
  SDL_Point text{0, 0};      // the text's top left
};
WindowLayout window_layout(int window_width, int window_height);

// The bar's height for a text scale: the font's height and twice its scale above and below.
constexpr int status_bar_height(int text_scale) { return (font::kHeight + 4) * text_scale; }
// The window as it opens: the picture three times as large and its bar.
constexpr int kDefaultWindowWidth = Frame::kWidth * 3;
constexpr int kDefaultWindowHeight = Frame::kHeight * 3 + status_bar_height(2);

// The status bar's colours, as the window shows them: light grey text on a dark bar.
constexpr uint8_t kBarLevel = 0x20, kBarTextLevel = 0xC0;

// Keeps the window's picture and status bar up to date with as little drawing as it takes,
// drawn into a WindowCanvas (presenters/window_canvas.h). The picture's pixels are the
// same with or without the bar, which never covers them.
class WindowPainter {
 public:
  // `full`: draw everything (the window was exposed or is new); otherwise only what
  // changed since the frame painted last, and the bar when its text did.
  void paint(WindowCanvas& canvas, const Frame& frame, bool full);
  // The status the bar shows from the next paint on. True when that changes the bar's text
  // (a paint is due for it).
  bool set_status(const PortStatus& status);

 private:
  void paint_bar(SDL_Surface* s, const std::string& text);
  Frame shown_;
  bool valid_ = false;
  int width_ = 0, height_ = 0;
  uint32_t format_ = 0;  // the surface's pixel format the colours below were mapped for
  uint32_t lut_[256] = {};
  uint32_t bar_colour_ = 0, text_colour_ = 0;
  WindowLayout layout_;
  PortStatus status_;
  std::string bar_text_;         // what the bar shows
  std::vector<Rect> changed_;    // in the frame's pixels
  std::vector<SDL_Rect> rects_;  // in the window's; kept between frames: no allocation a frame
};

// The keys that were down when the window appeared: their presses (the display server's
// key repeat as well) and the text they type are passed over until the key is seen up,
// from its release event or from a look at the keyboard's state. Each key is known by
// `code`, where its state is looked up (an X keycode, or SDL's scancode), and by the SDL
// key its events carry. Presenter thread.
class HeldKeys {
 public:
  void hold(unsigned code, SDL_Keycode key);
  bool empty() const { return keys_.empty(); }
  // Lets go of the keys `is_down(code)` finds up.
  template <class IsDown>
  void keep_down(IsDown is_down) {
    std::erase_if(keys_, [&](const Key& k) { return !is_down(k.code); });
  }
  // False for an event to pass over: a held key's press, or the text that comes right
  // after such a press (SDL puts a key's text right behind its key-down event).
  bool admit(const SDL_Event& e);

 private:
  struct Key {
    unsigned code;
    SDL_Keycode key;
  };
  std::vector<Key> keys_;
  bool drop_text_ = false;
};

// The SDL key of an X key whose first two keysyms are `keysym` and `shifted` (the keypad's
// digits are the second): printable ASCII as its character (a letter in lower case), the
// keys map_window_key names and the keypad's; SDLK_UNKNOWN for the rest, which are not held.
SDL_Keycode window_key_of_keysym(unsigned long keysym, unsigned long shifted);

class WindowPresenter : public Presenter {
 public:
  // Throws SettingError naming PC_DISPLAY when SDL cannot open a window.
  explicit WindowPresenter(FrontPanel& panel);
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
// Without a bar, the picture's place (window_layout).
SDL_Rect letterbox(int window_width, int window_height);

}  // namespace vpc
