// What the window presenter draws: the picture through the palette, scaled into its place,
// and the status bar below it, each drawn again only where it changed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <SDL.h>

#include "machine/status_board.h"
#include "presenters/window_layout.h"
#include "screen/screen.h"

namespace vpc {

class WindowCanvas;

// The status bar's colours, as the window shows them: light grey text on a dark bar.
constexpr uint8_t kBarLevel = 0x20, kBarTextLevel = 0xC0;

// Keeps the window's picture and status bar up to date with as little drawing as it takes,
// drawn into a WindowCanvas (presenters/window_canvas.h). The picture's pixels are the
// same with or without the bar, which never covers them. Presenter thread.
class WindowPainter {
 public:
  // `full`: draw everything (the window was exposed or is new); otherwise only what
  // changed since the frame painted last, and the bar when its text did. `changes`, when
  // given, says where `frame` may differ from the frame painted last (Screen::snapshot's).
  void paint(WindowCanvas& canvas, const Frame& frame, bool full, const FrameChanges* changes = nullptr);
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
  std::string status_text_;      // status_line of status_ at status_chars_ characters
  size_t status_chars_ = 0;
  std::string bar_text_;         // what the bar shows
  std::vector<Rect> changed_;    // in the frame's pixels
  std::vector<SDL_Rect> rects_;  // in the window's; kept between frames: no allocation a frame
};

}  // namespace vpc
