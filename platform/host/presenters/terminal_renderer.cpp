/*
 * Turns a frame of palette pixels into terminal output through chafa, as sixels or as character
 * symbols. The constructor picks the form and the colours; resize must run before the first
 * render, since it makes the canvas and the cell counts render works with. With symbols, render
 * compares the frame with drawn_, the last one rendered, and prints just the block of cells around
 * the changes. Sixel pictures go out whole. The caller writes the returned text to the terminal,
 * so if that text is lost, drawn_ no longer matches the screen and must be invalidated.
 */
#include "presenters/terminal_renderer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace vpc {

namespace {

bool utf8_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    // The first variable that is set and not empty decides, even against UTF-8: LC_ALL=C wins over
    // LANG=en_US.UTF-8.
    if (v && *v) {
      std::string s = v;
      for (char& c : s) c = char(std::tolower(uint8_t(c)));
      return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
  }
  return false;
}

}  // namespace

TerminalRenderer::TerminalRenderer() {
  // All of the work on the presenter's own thread: no pool of workers competing with the
  // processor's thread for a picture of 320x200.
  chafa_set_n_threads(1);
  term_ = chafa_term_db_detect(chafa_term_db_get_default(), environ);
  bool multiplexer = std::getenv("TMUX") || std::getenv("STY");
  // Inside tmux or screen, symbols are used even if the terminal is detected as able to show
  // sixels.
  sixels_ = !multiplexer && chafa_term_info_have_seq(term_, CHAFA_TERM_SEQ_BEGIN_SIXELS);
  if (chafa_term_info_have_seq(term_, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
    colours_ = CHAFA_CANVAS_MODE_TRUECOLOR;
  else if (chafa_term_info_have_seq(term_, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
    colours_ = CHAFA_CANVAS_MODE_INDEXED_256;
  else
    colours_ = CHAFA_CANVAS_MODE_INDEXED_16;
  symbols_ = chafa_symbol_map_new();
  if (utf8_locale()) {
    chafa_symbol_map_add_by_tags(symbols_, ChafaSymbolTags(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
    // Symbols that may take two cells would push the rest of their row out of place.
    chafa_symbol_map_remove_by_tags(symbols_, ChafaSymbolTags(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_AMBIGUOUS));
  } else {
    chafa_symbol_map_add_by_tags(symbols_, CHAFA_SYMBOL_TAG_ASCII);
  }
}

TerminalRenderer::~TerminalRenderer() {
  // Both canvases can still be null here: canvas_ until the first resize, block_ until a partial
  // picture is drawn.
  if (block_) chafa_canvas_unref(block_);
  if (canvas_) chafa_canvas_unref(canvas_);
  chafa_symbol_map_unref(symbols_);
  chafa_term_info_unref(term_);
}

bool TerminalRenderer::resize(int out) {
  winsize ws{};
  // A descriptor that gives no usable size is treated as 80 columns by 24 rows with unknown pixel
  // size.
  if (::ioctl(out, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) ws = winsize{24, 80, 0, 0};
  // The pixel size counts too: a new font size can change the shape of a cell while columns and
  // rows stay the same.
  if (canvas_ && ws.ws_col == size_.ws_col && ws.ws_row == size_.ws_row && ws.ws_xpixel == size_.ws_xpixel &&
      ws.ws_ypixel == size_.ws_ypixel)
    return false;
  size_ = ws;
  if (canvas_) chafa_canvas_unref(canvas_);
  int cell_w = ws.ws_xpixel ? ws.ws_xpixel / ws.ws_col : 10, cell_h = ws.ws_ypixel ? ws.ws_ypixel / ws.ws_row : 20;
  // A pixel size smaller than the cell count divides to 0, which would spoil the ratio below.
  if (cell_w <= 0 || cell_h <= 0) cell_w = 10, cell_h = 20;
  gint cols = ws.ws_col, rows = ws.ws_row - 1;  // the last line stays free: printing there could scroll
  if (rows < 1) rows = 1;
  // Reduces cols and rows to the largest area that keeps the picture's shape, enlarging it if
  // there is room. With 80 by 24 cells of 10 by 20 pixels, 23 rows give 460 pixels of height, so
  // the picture is 736 pixels wide, about 73 columns.
  chafa_calc_canvas_geometry(Frame::kWidth, Frame::kHeight, &cols, &rows, float(cell_w) / float(cell_h), TRUE, FALSE);
  cell_w_ = cell_w;
  cell_h_ = cell_h;
  canvas_ = make_canvas(cols, rows);
  cols_ = cols;
  rows_ = rows;
  drawn_valid_ = false;
  // The block canvas was made for the old cell size, so it cannot be reused even if its cell
  // counts match again.
  if (block_) chafa_canvas_unref(block_);
  block_ = nullptr;
  return true;
}

std::string TerminalRenderer::render(const Frame& frame, const FrameChanges* changes) {
  // A new palette can change the colour of pixels whose index stayed the same, which comparing
  // indices would not show.
  bool whole = !drawn_valid_ || sixels_ || frame.palette != drawn_.palette;
  // Only where the frame may differ from the one drawn, when it was copied up from that one.
  const bool in_step = drawn_valid_ && changes && !changes->whole && changes->since == drawn_.generation;
  Rect box{0, 0, Frame::kWidth, Frame::kHeight};  // the changed pixels
  if (!whole) {
    box = bounding_box(in_step ? changed_rects(drawn_, frame, *changes) : changed_rects(drawn_, frame));
    if (box.w == 0) {
      // The pictures are equal, but the generation must move on, or the next copy's `since` would
      // not match and the faster comparison would be lost.
      drawn_.generation = frame.generation;
      return {};
    }
  }
  // drawn_ is updated after the comparison above, which needs the old picture.
  if (in_step) take_changes(drawn_, frame, *changes);
  else drawn_ = frame;
  drawn_valid_ = true;
  if (sixels_) return whole_picture_from_frame(frame);

  // The cells the changed pixels fall in, and the canvas pixels of those cells.
  int c0 = 0, c1 = cols_ - 1, r0 = 0, r1 = rows_ - 1;
  if (!whole) {
    // At 80 columns a cell covers 4 of the 320 pixels, so a change at x 100 to 109 falls in
    // columns 25 to 27. The right and bottom edges use the last changed pixel, not the one after
    // it.
    c0 = box.x * cols_ / Frame::kWidth;
    c1 = (box.x + box.w - 1) * cols_ / Frame::kWidth;
    r0 = box.y * rows_ / Frame::kHeight;
    r1 = (box.y + box.h - 1) * rows_ / Frame::kHeight;
  }
  scale(frame, c0 * kCell, (c1 + 1) * kCell, r0 * kCell, (r1 + 1) * kCell);
  const int w = c1 - c0 + 1, h = r1 - r0 + 1;
  ChafaCanvas* canvas = whole ? canvas_ : block_canvas(w, h);
  const int width = cols_ * kCell;
  // The block is a window into scaled_: the pointer starts at its top left pixel, and the stride
  // is that of the whole canvas.
  chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, &scaled_[(size_t(r0) * kCell * size_t(width) + size_t(c0) * kCell) * 3],
                               w * kCell, h * kCell, width * 3);
  GString* s = chafa_canvas_print(canvas, term_);
  std::string out;
  out.reserve(s->len + size_t(h) * 12);
  // Every row of the block placed by its own cursor address (chafa separates rows with
  // newlines).
  int row = r0;
  size_t from = 0;
  for (;;) {
    size_t nl = std::string_view(s->str, s->len).find('\n', from);
    // Terminal addresses count from 1: row 3 and column 25 here become ESC [ 4 ; 26 H.
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(c0 + 1) + "H";
    out.append(s->str + from, (nl == std::string_view::npos ? s->len : nl) - from);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
    ++row;
  }
  out += "\x1b[0m";
  g_string_free(s, TRUE);
  return out;
}

// The canvas pixels [ox0, ox1) x [oy0, oy1) from the frame: each the mean of the frame's
// pixels it covers (at least the one under it).
void TerminalRenderer::scale(const Frame& frame, int ox0, int ox1, int oy0, int oy1) {
  const int width = cols_ * kCell, height = rows_ * kCell;
  // Sized for the whole canvas even when a block is filled, so positions in it do not depend on
  // the block.
  scaled_.resize(size_t(width) * size_t(height) * 3);
  for (int oy = oy0; oy < oy1; ++oy) {
    // Taking at least one source row keeps n above 0 for the division below. Shrinking 200 rows to
    // 50, output row 1 averages rows 4 to 7; enlarging to 400, output row 5 takes just row 2.
    int sy0 = oy * Frame::kHeight / height, sy1 = std::max(sy0 + 1, (oy + 1) * Frame::kHeight / height);
    uint8_t* out = &scaled_[(size_t(oy) * size_t(width) + size_t(ox0)) * 3];
    for (int ox = ox0; ox < ox1; ++ox, out += 3) {
      int sx0 = ox * Frame::kWidth / width, sx1 = std::max(sx0 + 1, (ox + 1) * Frame::kWidth / width);
      unsigned sum[3] = {0, 0, 0}, n = 0;
      for (int sy = sy0; sy < sy1; ++sy)
        for (int sx = sx0; sx < sx1; ++sx, ++n) {
          // Colours are averaged, not palette indices, since neighbouring indices need not be
          // similar colours.
          const auto& p = frame.palette[frame.pixels[size_t(sy) * Frame::kWidth + size_t(sx)]];
          for (int k = 0; k < 3; ++k) sum[k] += widen_level(p[size_t(k)]);
        }
      for (int k = 0; k < 3; ++k) out[k] = uint8_t(sum[k] / n);
    }
  }
}

// The caller owns the returned canvas and must unref it. The cell size comes from cell_w_ and
// cell_h_, so resize sets them before calling this.
ChafaCanvas* TerminalRenderer::make_canvas(int cols, int rows) const {
  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, cols, rows);
  chafa_canvas_config_set_cell_geometry(config, cell_w_, cell_h_);
  chafa_canvas_config_set_canvas_mode(config, sixels_ ? CHAFA_CANVAS_MODE_TRUECOLOR : colours_);
  chafa_canvas_config_set_pixel_mode(config, sixels_ ? CHAFA_PIXEL_MODE_SIXELS : CHAFA_PIXEL_MODE_SYMBOLS);
  chafa_canvas_config_set_symbol_map(config, symbols_);
  ChafaCanvas* canvas = chafa_canvas_new(config);
  chafa_canvas_config_unref(config);
  return canvas;
}

// Keeps one canvas for as long as the changed block has the same size. The renderer owns it, so
// callers must not unref it.
ChafaCanvas* TerminalRenderer::block_canvas(int w, int h) {
  if (block_ && block_w_ == w && block_h_ == h) return block_;
  if (block_) chafa_canvas_unref(block_);
  block_ = make_canvas(w, h);
  block_w_ = w;
  block_h_ = h;
  return block_;
}

// Passes the frame at its own size and leaves the scaling to chafa, so scaled_ is not used for
// sixels.
std::string TerminalRenderer::whole_picture_from_frame(const Frame& frame) {
  rgb_.resize(size_t(Frame::kWidth) * Frame::kHeight * 3);
  for (size_t i = 0; i < frame.pixels.size(); ++i) {
    const auto& p = frame.palette[frame.pixels[i]];
    rgb_[3 * i] = widen_level(p[0]);
    rgb_[3 * i + 1] = widen_level(p[1]);
    rgb_[3 * i + 2] = widen_level(p[2]);
  }
  chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGB8, rgb_.data(), Frame::kWidth, Frame::kHeight, Frame::kWidth * 3);
  GString* s = chafa_canvas_print(canvas_, term_);
  // A sixel picture is drawn from the cursor onwards, so one move to the top left corner places
  // all of it.
  std::string out = "\x1b[H";
  out.append(s->str, s->len);
  out += "\x1b[0m";
  g_string_free(s, TRUE);
  return out;
}

}  // namespace vpc
