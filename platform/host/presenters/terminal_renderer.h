// The terminal presenter's pictures, made with chafa: sixels when chafa's terminal database
// says the terminal (from TERM and the like) shows them and no tmux or screen sits in
// between; otherwise character symbols (block elements; ASCII when the locale is not UTF-8)
// in direct colour, 256 or 16 colours, as the terminal offers. The picture fills the
// terminal but for its last line, in the picture's shape.
#pragma once
#include <sys/ioctl.h>

#include <cstdint>
#include <string>
#include <vector>

#include <chafa.h>

#include "screen/screen.h"

namespace vpc {

// The terminal's capabilities and a canvas of the terminal's size. Presenter thread.
class TerminalRenderer {
 public:
  TerminalRenderer();
  ~TerminalRenderer();
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // The terminal's size as last looked at (resize), in cells.
  int rows() const { return size_.ws_row; }
  int cols() const { return size_.ws_col; }

  // True when the size of the terminal `out` differs from the canvas's (and the canvas is
  // remade).
  bool resize(int out);

  // Terminal output that brings the picture on the terminal to `frame`: every cell at the
  // first frame, after a resize or a palette change, and with sixels (one image); otherwise
  // only the block of cells the change since the frame drawn before touched. The frame is
  // scaled here to the canvas's own resolution (8x8 pixels a cell), so chafa scales
  // nothing and a block of cells comes out as it would in the whole picture. Empty when
  // nothing changed. `changes`, when given, says where `frame` may differ from the frame
  // it was copied up from (Screen::snapshot's).
  std::string render(const Frame& frame, const FrameChanges* changes = nullptr);

  // The terminal shows something else now (a cleared or new screen): the next frame goes
  // whole.
  void invalidate() { drawn_valid_ = false; }

 private:
  static constexpr int kCell = 8;  // a cell's pixels on chafa's canvas, each way

  void scale(const Frame& frame, int ox0, int ox1, int oy0, int oy1);
  ChafaCanvas* make_canvas(int cols, int rows) const;
  ChafaCanvas* block_canvas(int w, int h);
  std::string whole_picture_from_frame(const Frame& frame);

  ChafaTermInfo* term_ = nullptr;
  ChafaSymbolMap* symbols_ = nullptr;
  ChafaCanvas* canvas_ = nullptr;
  ChafaCanvasMode colours_ = CHAFA_CANVAS_MODE_INDEXED_256;
  bool sixels_ = false;
  winsize size_{};
  int cols_ = 1, rows_ = 1;  // the canvas's geometry in cells
  int cell_w_ = 10, cell_h_ = 20;
  std::vector<uint8_t> rgb_;     // the frame in RGB (sixels)
  std::vector<uint8_t> scaled_;  // the frame at the canvas's resolution (symbols)
  ChafaCanvas* block_ = nullptr;  // the changed block of cells, remade when its size changes
  int block_w_ = 0, block_h_ = 0;
  Frame drawn_;  // what the terminal shows, once drawn_valid_
  bool drawn_valid_ = false;
};

}  // namespace vpc
