// Xlib's error handling for the window presenter. Xlib's default answers to errors print a
// line and call exit() on the thread that found them; here an X protocol error is passed
// over instead (one that says the watched window is gone counts as closing it), and a
// broken connection is told to the presenter. The handlers are one for the process and take
// no context: they reach the presenter whose window is watched, one at a time.
#pragma once

#include <SDL.h>

namespace vpc {

class XErrors {
 public:
  // What the handlers tell the presenter whose window is watched.
  class Listener {
   public:
    // The display server's connection broke. Presenter thread, from inside Xlib, which the
    // thread never returns to: it sleeps for good after this.
    virtual void on_display_lost() = 0;
    // The server said the window no longer exists (another client destroyed it).
    virtual void on_window_destroyed() = 0;

   protected:
    ~Listener() = default;
  };

  // Presenter thread, once its window is open: the handlers watch `window` for `listener`.
  // The connection's fd when the window is on X11 (and `*display` its Display), else -1.
  static int watch(SDL_Window* window, Listener* listener, void** display);
  // The presenter is leaving: errors from here on reach no one (the handlers stay).
  static void forget();
};

}  // namespace vpc
