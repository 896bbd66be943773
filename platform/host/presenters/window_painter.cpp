#include "presenters/window_painter.h"

#include <algorithm>

#include "presenters/window_canvas.h"
#include "screen/font.h"

namespace vpc {

namespace {
// A square of `side` pixels at (x, y) in `colour`: 32-bit pixels written directly, any
// other format through SDL.
void fill_square(SDL_Surface* s, int x, int y, int side, uint32_t colour) {
  if (s->format->BytesPerPixel != 4) {
    SDL_Rect px{x, y, side, side};
    SDL_FillRect(s, &px, colour);
    return;
  }
  for (int r = 0; r < side; ++r) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + size_t(y + r) * size_t(s->pitch)) + x;
    std::fill(row, row + side, colour);
  }
}

// `n` of the picture's pixels from `indices` at (x, y) of a 32-bit surface, each a square
// of `side` pixels, line by line; a side known when compiled for the usual scales, so that
// each square's line is a few stores.
template <int Side>
void paint_run_at(SDL_Surface* s, int x, int y, int side, const uint8_t* indices, int n, const uint32_t* lut) {
  if constexpr (Side > 0) side = Side;
  for (int r = 0; r < side; ++r) {
    auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + size_t(y + r) * size_t(s->pitch)) + x;
    for (int i = 0; i < n; ++i, out += side) std::fill_n(out, side, lut[indices[i]]);
  }
}

void paint_run(SDL_Surface* s, int x, int y, int side, const uint8_t* indices, int n, const uint32_t* lut) {
  switch (side) {
    case 1: return paint_run_at<1>(s, x, y, side, indices, n, lut);
    case 2: return paint_run_at<2>(s, x, y, side, indices, n, lut);
    case 3: return paint_run_at<3>(s, x, y, side, indices, n, lut);
    case 4: return paint_run_at<4>(s, x, y, side, indices, n, lut);
    default: return paint_run_at<0>(s, x, y, side, indices, n, lut);
  }
}
}  // namespace

// Paints frames into the canvas (shared memory with the display server, no GPU or GL
// needed) and sends the server only what changed since the frame before: a waterfall
// changes two columns a batch, so a frame costs a few thousand pixels, not the whole
// scaled picture.
void WindowPainter::paint(WindowCanvas& canvas, const Frame& f, bool full, const FrameChanges* changes) {
  bool fresh = false;
  SDL_Surface* s = canvas.surface(fresh);
  if (!s) return;
  if (fresh || s->w != width_ || s->h != height_ || !valid_ || f.graphics != shown_.graphics || f.palette != shown_.palette)
    full = true;
  if (s->format->format != format_) full = true;
  if (s->w != width_ || s->h != height_) layout_ = window_layout(s->w, s->h);
  width_ = s->w;
  height_ = s->h;
  SDL_Rect box = layout_.picture;
  int scale = box.w / Frame::kWidth;
  if (full) {  // the colours only change with the palette or the surface's format
    format_ = s->format->format;
    for (size_t i = 0; i < 256; ++i) {
      const auto& p = f.palette[i];
      lut_[i] = SDL_MapRGB(s->format, widen_level(p[0]), widen_level(p[1]), widen_level(p[2]));
    }
    bar_colour_ = SDL_MapRGB(s->format, kBarLevel, kBarLevel, kBarLevel);
    text_colour_ = SDL_MapRGB(s->format, kBarTextLevel, kBarTextLevel, kBarTextLevel);
  }
  const uint32_t* lut = lut_;

  // Changed pixels, as runs of changed columns with the lines they span.
  if (!full && f.graphics) {
    if (f.generation == shown_.generation) changed_.clear();  // only the status changed
    else if (changes && changes->since == shown_.generation) changed_ = changed_rects(shown_, f, *changes);
    else changed_ = changed_rects(shown_, f);
  } else {
    changed_.assign(1, Rect{0, 0, Frame::kWidth, Frame::kHeight});
  }

  if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
  if (full) SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
  std::vector<SDL_Rect>& rects = rects_;
  rects.clear();
  if (f.graphics && scale == 0) {
    // Each pixel of the box shows the picture's pixel under it; redrawn whole, it is small.
    for (int y = 0; y < box.h; ++y)
      for (int x = 0; x < box.w; ++x) {
        SDL_Rect px{box.x + x, box.y + y, 1, 1};
        size_t src = size_t(y * Frame::kHeight / box.h) * Frame::kWidth + size_t(x * Frame::kWidth / box.w);
        SDL_FillRect(s, &px, lut[f.pixels[src]]);
      }
    full = true;
  } else if (f.graphics) {
    const bool direct = s->format->BytesPerPixel == 4;
    for (const Rect& k : changed_) {
      for (int y = k.y; y < k.y + k.h; ++y) {
        const uint8_t* run = &f.pixels[size_t(y) * Frame::kWidth + size_t(k.x)];
        // What is shown from here on, without copying the frame.
        std::copy(run, run + k.w, &shown_.pixels[size_t(y) * Frame::kWidth + size_t(k.x)]);
        if (direct) {
          paint_run(s, box.x + k.x * scale, box.y + y * scale, scale, run, k.w, lut);
        } else {
          for (int i = 0; i < k.w; ++i) fill_square(s, box.x + (k.x + i) * scale, box.y + y * scale, scale, lut[run[i]]);
        }
      }
      rects.push_back(SDL_Rect{box.x + k.x * scale, box.y + k.y * scale, k.w * scale, k.h * scale});
    }
  }
  if (layout_.bar.h > 0) {
    if (status_chars_ != layout_.chars) {
      status_text_ = status_line(status_, layout_.chars);
      status_chars_ = layout_.chars;
    }
    if (full || status_text_ != bar_text_) {
      paint_bar(s, status_text_);
      bar_text_ = status_text_;
      rects.push_back(layout_.bar);
    }
  } else {
    bar_text_.clear();
  }
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  canvas.show(rects.data(), full ? -1 : int(rects.size()));
  if (full || !f.graphics) shown_ = f;  // otherwise the changed pixels were taken over above
  shown_.generation = f.generation;
  valid_ = true;
}

bool WindowPainter::set_status(const PortStatus& status) {
  status_ = status;
  status_text_ = status_line(status_, layout_.chars);
  status_chars_ = layout_.chars;
  return layout_.bar.h > 0 && status_text_ != bar_text_;
}

// The bar filled, then each lit pixel of the text's glyphs as a square of the text's scale.
void WindowPainter::paint_bar(SDL_Surface* s, const std::string& text) {
  const WindowLayout& l = layout_;
  SDL_FillRect(s, &l.bar, bar_colour_);
  const int k = l.text_scale;
  for (size_t i = 0; i < std::min(text.size(), l.chars); ++i)
    for (int y = 0; y < font::kHeight; ++y) {
      const uint8_t bits = font::glyph_row(text[i], y);
      for (int b = 0; b < font::kWidth; ++b) {
        if (!(bits & (0x10 >> b))) continue;
        fill_square(s, l.text.x + (int(i) * font::kAdvance + b) * k, l.text.y + y * k, k, text_colour_);
      }
    }
}

}  // namespace vpc
