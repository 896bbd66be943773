// Where the window presenter puts the picture and its status bar in a window of a size:
// the picture letterboxed by a whole factor (scaled down in a window smaller than it), the
// bar in the window's bottom rows.
#pragma once
#include <cstddef>

#include <SDL.h>

#include "screen/font.h"
#include "screen/screen.h"

namespace vpc {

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

// The largest whole-number scale of the 320x200 picture that fits, centred; in a window
// smaller than that, the largest box of the picture's shape that fits (empty at 0x0).
// Without a bar, the picture's place (window_layout).
SDL_Rect letterbox(int window_width, int window_height);

}  // namespace vpc
