// What the window painter draws into and how the drawn rectangles reach the display server.
//
// On X11 with the MIT-SHM extension, a 24-bit TrueColor window in 32-bit pixels and a server
// on this machine, an image in shared memory of our own: rectangles are sent with
// XShmPutImage and a flush, without waiting for the server. SDL's window surface does the
// same but then waits for a round trip on every update, and that wait wakes the presenter's
// thread a second time a frame. Everywhere else (Wayland, SDL's test drivers, no MIT-SHM, a
// server that cannot attach the segment, another visual) SDL's window surface.
#pragma once
#include <memory>

#include <SDL.h>

namespace vpc {

class WindowCanvas {
 public:
  // Presenter thread, with the window's connection watched by the presenter's error
  // handlers already.
  explicit WindowCanvas(SDL_Window* window);
  ~WindowCanvas();  // before SDL_DestroyWindow
  WindowCanvas(const WindowCanvas&) = delete;
  WindowCanvas& operator=(const WindowCanvas&) = delete;

  // The surface for the window's size now, or nullptr. `fresh`: it is not the one returned
  // last (a new size, or the shared image given up), so nothing is drawn on it yet.
  SDL_Surface* surface(bool& fresh);
  // Sends what was drawn: `count` rectangles, or all of the surface when `count` < 0.
  void show(const SDL_Rect* rects, int count);
  // The shared image is in use (false with SDL's window surface).
  bool shared() const { return image_ != nullptr; }

  // The presenter's X protocol error handler passes every error on here: an error of an
  // MIT-SHM request (the server refused the segment) ends the shared image for good.
  static void on_x_error(unsigned char request_code);

 private:
  struct SharedImage;
  SDL_Window* window_;
  void* display_ = nullptr;       // X11: the Display SDL opened
  unsigned long x_window_ = 0;    // X11: the window
  void* visual_ = nullptr;        // X11: the window's Visual
  int depth_ = 0;
  bool try_shared_ = false;       // a shared image may still be had
  std::unique_ptr<SharedImage> image_;
};

}  // namespace vpc
