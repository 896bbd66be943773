#include "presenters/window_layout.h"

#include <algorithm>

namespace vpc {

SDL_Rect letterbox(int window_width, int window_height) {
  int ww = std::max(window_width, 0), wh = std::max(window_height, 0);
  int scale = std::min(ww / Frame::kWidth, wh / Frame::kHeight);
  int w = Frame::kWidth * scale, h = Frame::kHeight * scale;
  if (scale == 0) {  // smaller than the picture: scaled down to fit, in its shape
    w = std::min(ww, wh * Frame::kWidth / Frame::kHeight);
    h = std::min(wh, std::max(w > 0 ? 1 : 0, w * Frame::kHeight / Frame::kWidth));
  }
  return SDL_Rect{(ww - w) / 2, (wh - h) / 2, w, h};
}

WindowLayout window_layout(int window_width, int window_height) {
  const int ww = std::max(window_width, 0), wh = std::max(window_height, 0);
  WindowLayout l;
  l.picture = letterbox(ww, wh);
  const int scale = l.picture.w / Frame::kWidth;  // 0: scaled down, and no room for a bar
  const int text_scale = std::max(1, (scale + 1) / 2);
  const int bar_h = status_bar_height(text_scale);
  if (scale == 0) return l;  // a window narrower or lower than the picture
  if (wh - (l.picture.y + l.picture.h) < bar_h) {
    if (wh - bar_h < Frame::kHeight) return l;
    l.picture = letterbox(ww, wh - bar_h);
  }
  l.bar = SDL_Rect{0, wh - bar_h, ww, bar_h};
  l.text_scale = text_scale;
  const int pad = 2 * text_scale;
  l.text = SDL_Point{pad, l.bar.y + pad};
  // n characters take n advances less the last one's blank column.
  l.chars = size_t(std::max(0, ((ww - 2 * pad) / text_scale + 1) / font::kAdvance));
  return l;
}

}  // namespace vpc
