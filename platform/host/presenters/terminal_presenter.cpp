#include "presenters/terminal_presenter.h"
#include "base/notes.h"

#include <chafa.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/setting_error.h"

extern char** environ;

#include "base/fd.h"

namespace vpc {

namespace {

using Steady = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::microseconds(1'000'000 / 30);
constexpr auto kStatusPoll = std::chrono::milliseconds(250);
// How long a lone ESC waits for the rest of a sequence: a terminal sends a sequence in one
// write, a person cannot type ESC and '[' this fast.
constexpr auto kEscPause = std::chrono::milliseconds(50);

bool utf8_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      std::string s = v;
      for (char& c : s) c = char(std::tolower(uint8_t(c)));
      return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
  }
  return false;
}

// SIGWINCH wakes the presenter to look at the terminal's new size.
std::atomic<int> g_resize_fd{-1};
void on_resize(int) {
  int fd = g_resize_fd.load();
  uint64_t one = 1;
  if (fd >= 0) [[maybe_unused]] ssize_t w = ::write(fd, &one, sizeof one);
}

// Cells `text` takes: a cell a character (UTF-8 continuation bytes take none).
size_t cells(std::string_view text) {
  return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// `text` with control characters shown as '?', in at most `width` cells: cut with "..."
// when longer (just cut below 4 cells). UTF-8 characters stay whole.
std::string fitted(std::string_view text, size_t width) {
  const bool cut = cells(text) > width;
  const size_t keep = !cut ? width : width > 3 ? width - 3 : width;
  std::string out;
  size_t n = 0;
  for (char ch : text) {
    const uint8_t c = uint8_t(ch);
    if ((c & 0xC0) != 0x80 && ++n > keep) break;
    out += c < 0x20 || c == 0x7F ? '?' : ch;
  }
  if (cut && width > 3) out += "...";
  return out;
}

}  // namespace

// status_line decides the status for the whole width, in bytes, which never take fewer
// cells than they are long; the note has what is left.
std::string status_row(const PortStatus& status, size_t columns) {
  constexpr std::string_view kBetween = " | ";
  constexpr size_t kShortestNote = 16;
  std::string row = fitted(status_line(status, columns), columns);
  const size_t used = cells(row);
  if (!status.note.empty() && columns >= used + kBetween.size() + kShortestNote) {
    row += kBetween;
    row += fitted(status.note, columns - used - kBetween.size());
  }
  return row;
}

// The chafa side: the terminal's capabilities and a canvas of the terminal's size.
class TerminalPresenter::Renderer {
 public:
  Renderer() {
    // All of the work on the presenter's own thread: no pool of workers competing with the
    // processor's thread for a picture of 320x200.
    chafa_set_n_threads(1);
    term_ = chafa_term_db_detect(chafa_term_db_get_default(), environ);
    bool multiplexer = std::getenv("TMUX") || std::getenv("STY");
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
      chafa_symbol_map_remove_by_tags(symbols_, ChafaSymbolTags(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_AMBIGUOUS));
    } else {
      chafa_symbol_map_add_by_tags(symbols_, CHAFA_SYMBOL_TAG_ASCII);
    }
  }
  ~Renderer() {
    if (block_) chafa_canvas_unref(block_);
    if (canvas_) chafa_canvas_unref(canvas_);
    chafa_symbol_map_unref(symbols_);
    chafa_term_info_unref(term_);
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  int rows() const { return size_.ws_row; }
  int cols() const { return size_.ws_col; }

  // True when the terminal's size differs from the canvas's (and the canvas is remade).
  bool resize(int out) {
    winsize ws{};
    if (::ioctl(out, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) ws = winsize{24, 80, 0, 0};
    if (canvas_ && ws.ws_col == size_.ws_col && ws.ws_row == size_.ws_row && ws.ws_xpixel == size_.ws_xpixel &&
        ws.ws_ypixel == size_.ws_ypixel)
      return false;
    size_ = ws;
    if (canvas_) chafa_canvas_unref(canvas_);
    int cell_w = ws.ws_xpixel ? ws.ws_xpixel / ws.ws_col : 10, cell_h = ws.ws_ypixel ? ws.ws_ypixel / ws.ws_row : 20;
    if (cell_w <= 0 || cell_h <= 0) cell_w = 10, cell_h = 20;
    gint cols = ws.ws_col, rows = ws.ws_row - 1;  // the last line stays free: printing there could scroll
    if (rows < 1) rows = 1;
    chafa_calc_canvas_geometry(Frame::kWidth, Frame::kHeight, &cols, &rows, float(cell_w) / float(cell_h), TRUE, FALSE);
    cell_w_ = cell_w;
    cell_h_ = cell_h;
    canvas_ = make_canvas(cols, rows);
    cols_ = cols;
    rows_ = rows;
    drawn_valid_ = false;
    if (block_) chafa_canvas_unref(block_);
    block_ = nullptr;
    return true;
  }

  // Terminal output that brings the picture on the terminal to `frame`: every cell at the
  // first frame, after a resize or a palette change, and with sixels (one image); otherwise
  // only the block of cells the change since the frame drawn before touched. The frame is
  // scaled here to the canvas's own resolution (8x8 pixels a cell), so chafa scales
  // nothing and a block of cells comes out as it would in the whole picture. Empty when
  // nothing changed.
  std::string render(const Frame& frame) {
    bool whole = !drawn_valid_ || sixels_ || frame.palette != drawn_.palette;
    int x0 = 0, x1 = Frame::kWidth - 1, y0 = 0, y1 = Frame::kHeight - 1;
    if (!whole && !changed_box(frame, x0, x1, y0, y1)) return {};
    drawn_.pixels = frame.pixels;
    drawn_.palette = frame.palette;
    drawn_valid_ = true;
    if (sixels_) return whole_picture_from_frame(frame);

    // The cells the changed pixels fall in, and the canvas pixels of those cells.
    int c0 = 0, c1 = cols_ - 1, r0 = 0, r1 = rows_ - 1;
    if (!whole) {
      c0 = x0 * cols_ / Frame::kWidth;
      c1 = x1 * cols_ / Frame::kWidth;
      r0 = y0 * rows_ / Frame::kHeight;
      r1 = y1 * rows_ / Frame::kHeight;
    }
    scale(frame, c0 * kCell, (c1 + 1) * kCell, r0 * kCell, (r1 + 1) * kCell);
    const int w = c1 - c0 + 1, h = r1 - r0 + 1;
    ChafaCanvas* canvas = whole ? canvas_ : block_canvas(w, h);
    const int width = cols_ * kCell;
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

  // The terminal shows something else now (a cleared or new screen): the next frame goes
  // whole.
  void invalidate() { drawn_valid_ = false; }

 private:
  static constexpr int kCell = 8;  // a cell's pixels on chafa's canvas, each way

  bool changed_box(const Frame& frame, int& x0, int& x1, int& y0, int& y1) const {
    x0 = Frame::kWidth, x1 = -1, y0 = Frame::kHeight, y1 = -1;
    for (int y = 0; y < Frame::kHeight; ++y) {
      const uint8_t* a = &frame.pixels[size_t(y) * Frame::kWidth];
      const uint8_t* b = &drawn_.pixels[size_t(y) * Frame::kWidth];
      if (std::memcmp(a, b, Frame::kWidth) == 0) continue;
      y0 = std::min(y0, y);
      y1 = y;
      int l = 0, r = Frame::kWidth - 1;
      while (a[l] == b[l]) ++l;
      while (a[r] == b[r]) --r;
      x0 = std::min(x0, l);
      x1 = std::max(x1, r);
    }
    return y1 >= 0;
  }

  // The canvas pixels [ox0, ox1) x [oy0, oy1) from the frame: each the mean of the frame's
  // pixels it covers (at least the one under it).
  void scale(const Frame& frame, int ox0, int ox1, int oy0, int oy1) {
    const int width = cols_ * kCell, height = rows_ * kCell;
    scaled_.resize(size_t(width) * size_t(height) * 3);
    for (int oy = oy0; oy < oy1; ++oy) {
      int sy0 = oy * Frame::kHeight / height, sy1 = std::max(sy0 + 1, (oy + 1) * Frame::kHeight / height);
      uint8_t* out = &scaled_[(size_t(oy) * size_t(width) + size_t(ox0)) * 3];
      for (int ox = ox0; ox < ox1; ++ox, out += 3) {
        int sx0 = ox * Frame::kWidth / width, sx1 = std::max(sx0 + 1, (ox + 1) * Frame::kWidth / width);
        unsigned sum[3] = {0, 0, 0}, n = 0;
        for (int sy = sy0; sy < sy1; ++sy)
          for (int sx = sx0; sx < sx1; ++sx, ++n) {
            const auto& p = frame.palette[frame.pixels[size_t(sy) * Frame::kWidth + size_t(sx)]];
            for (int k = 0; k < 3; ++k) sum[k] += widen_level(p[size_t(k)]);
          }
        for (int k = 0; k < 3; ++k) out[k] = uint8_t(sum[k] / n);
      }
    }
  }

  ChafaCanvas* make_canvas(int cols, int rows) const {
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

  ChafaCanvas* block_canvas(int w, int h) {
    if (block_ && block_w_ == w && block_h_ == h) return block_;
    if (block_) chafa_canvas_unref(block_);
    block_ = make_canvas(w, h);
    block_w_ = w;
    block_h_ = h;
    return block_;
  }

  std::string whole_picture_from_frame(const Frame& frame) {
    rgb_.resize(size_t(Frame::kWidth) * Frame::kHeight * 3);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
      const auto& p = frame.palette[frame.pixels[i]];
      rgb_[3 * i] = widen_level(p[0]);
      rgb_[3 * i + 1] = widen_level(p[1]);
      rgb_[3 * i + 2] = widen_level(p[2]);
    }
    chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGB8, rgb_.data(), Frame::kWidth, Frame::kHeight, Frame::kWidth * 3);
    GString* s = chafa_canvas_print(canvas_, term_);
    std::string out = "\x1b[H";
    out.append(s->str, s->len);
    out += "\x1b[0m";
    g_string_free(s, TRUE);
    return out;
  }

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

TerminalPresenter::TerminalPresenter(FrontPanel& panel, bool show_picture)
    : panel_(panel), screen_(panel.screen()), keyboard_(panel.keyboard()), show_(show_picture) {
  if (show_) {
    if (!::isatty(1)) throw SettingError{"PC_DISPLAY", "terminal: standard output is not a terminal"};
    out_ = 1;
    if (::isatty(0)) {
      in_ = 0;
    } else {
      own_in_.reset(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
      in_ = own_in_.get();
    }
    renderer_ = std::make_unique<Renderer>();
  } else {
    in_ = ::isatty(0) ? 0 : -1;
  }
  mode_ = std::make_unique<TerminalMode>(in_, out_);
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (show_) {
    panel_.set_console([this](const char* text, size_t n) { console(text, n); });
    panel_.set_note_output([this](const std::string& text) { note(text); });
    screen_.set_notifier([this] { wake(); });
    g_resize_fd.store(wake_.get());
    struct ::sigaction sa {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, &old_winch_);
  }
  thread_ = std::thread([this] { run(); });
}

void TerminalPresenter::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(wake_.get(), &one, sizeof one);
}

TerminalPresenter::~TerminalPresenter() {
  if (show_) {
    ::sigaction(SIGWINCH, &old_winch_, nullptr);
    g_resize_fd.store(-1);
    screen_.set_notifier(nullptr);
    panel_.set_console(nullptr);
    panel_.set_note_output(nullptr);
  }
  stop_.store(true);
  wake();
  thread_.join();
  mode_.reset();
  for (const std::string& n : held_notes_) write_note(n);
}

// Main thread.
void TerminalPresenter::note(const std::string& text) {
  std::lock_guard<std::mutex> lock(out_mutex_);
  if (mode_->alternate_screen() && ::isatty(2))
    held_notes_.push_back(text);
  else
    write_note(text);
}

void TerminalPresenter::draw_status(bool force) {
  if (!mode_->alternate_screen() || renderer_->rows() < 2) return;
  if (!force && panel_.status().generation() == status_seen_) return;
  PortStatus st = panel_.status().snapshot();
  status_seen_ = st.generation;
  std::string row = status_row(st, size_t(renderer_->cols()));
  if (!force && row == status_row_) return;
  status_row_ = row;
  // Auto-wrap off while the row is written: a row as wide as the terminal leaves the cursor
  // in the last cell without scrolling, and one the terminal has shrunk below since its
  // size was read is clipped at the margin instead of wrapping.
  std::string out = "\x1b[" + std::to_string(renderer_->rows()) + ";1H\x1b[0m\x1b[2K\x1b[?7l" + row + "\x1b[?7h";
  write_all(out_, out.data(), out.size());
}

// Main thread: console text belongs on the terminal's own screen once graphics are off.
void TerminalPresenter::console(const char* text, size_t n) {
  std::lock_guard<std::mutex> lock(out_mutex_);
  if (!screen_.graphics()) {
    mode_->set_alternate_screen(false);
    console_generation_ = screen_.generation();
  }
  Services::write_stdout(text, n);
}

bool TerminalPresenter::draw(const Frame& frame, bool clear) {
  bool entering;
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    entering = !mode_->alternate_screen();
  }
  if (entering || clear) renderer_->invalidate();
  // Rendered without the lock: console text from the processor's thread never waits for it.
  std::string picture = frame.graphics ? renderer_->render(frame) : std::string();
  std::lock_guard<std::mutex> lock(out_mutex_);
  // A copy older than console text shown since would cover it.
  if (frame.generation < console_generation_ || !frame.graphics) {
    if (!frame.graphics) mode_->set_alternate_screen(false);
    renderer_->invalidate();
    return true;
  }
  bool entered = false;
  if (!mode_->alternate_screen()) {
    mode_->set_alternate_screen(true);
    if (!entering) {  // console text took the terminal meanwhile: draw it all again
      renderer_->invalidate();
      return false;
    }
    entered = true;
  } else if (clear) {
    write_all(out_, "\x1b[0m\x1b[2J", 8);
  }
  write_all(out_, picture.data(), picture.size());
  draw_status(entered || clear);
  return true;
}

void TerminalPresenter::run() {
  KeyDecoder decoder;
  Frame frame;
  uint64_t have = ~uint64_t(0);
  bool reading = in_ >= 0;
  bool size_check = true;  // the terminal may have changed its size
  auto next_frame = Steady::now();
  Steady::time_point esc_deadline = Steady::time_point::max();

  while (!stop_.load()) {
    auto now = Steady::now();
    Steady::time_point until = esc_deadline;
    if (show_ && (size_check || screen_.generation() != have)) {
      until = std::min(until, next_frame);
    } else if (show_) {
      // Nothing to draw: sleep until a key, a change of the screen, a new size, a look at
      // the status or the end.
      screen_.arm_notify();
      if (screen_.generation() != have) until = std::min(until, next_frame);
      until = std::min(until, now + kStatusPoll);
    }
    int timeout = -1;
    if (until != Steady::time_point::max())
      timeout = int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1));

    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {reading ? in_ : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[0].revents) {
      uint64_t drained;
      [[maybe_unused]] ssize_t r = ::read(wake_.get(), &drained, sizeof drained);
      size_check = true;
    }
    if (ready > 0 && fds[1].revents) {
      uint8_t buf[256];
      ssize_t n = ::read(in_, buf, sizeof buf);
      if (n > 0) {
        decoder.feed(buf, size_t(n), keyboard_);
        esc_deadline = decoder.pending() ? Steady::now() + kEscPause : Steady::time_point::max();
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        reading = false;  // the terminal hung up
        keyboard_.push_close();
      }
    }
    now = Steady::now();
    if (now >= esc_deadline) {
      decoder.flush(keyboard_);
      esc_deadline = Steady::time_point::max();
    }
    if (show_ && now >= next_frame && (size_check || screen_.generation() != have)) {
      bool resized = size_check && renderer_->resize(out_);
      size_check = false;
      bool changed = screen_.snapshot(frame, have);
      if (changed) have = frame.generation;
      if (changed || (resized && frame.graphics)) {
        if (!draw(frame, resized)) have = ~uint64_t(0);  // the next frame goes whole
        next_frame = now + kFrameInterval;
      }
    }
    if (show_) {
      std::lock_guard<std::mutex> lock(out_mutex_);
      draw_status(false);
    }
  }
}

}  // namespace vpc
