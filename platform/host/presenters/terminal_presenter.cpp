#include "presenters/terminal_presenter.h"

#include <chafa.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

}  // namespace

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
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, cols, rows);
    chafa_canvas_config_set_cell_geometry(config, cell_w, cell_h);
    chafa_canvas_config_set_canvas_mode(config, sixels_ ? CHAFA_CANVAS_MODE_TRUECOLOR : colours_);
    chafa_canvas_config_set_pixel_mode(config, sixels_ ? CHAFA_PIXEL_MODE_SIXELS : CHAFA_PIXEL_MODE_SYMBOLS);
    chafa_canvas_config_set_symbol_map(config, symbols_);
    canvas_ = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    return true;
  }

  std::string render(const Frame& frame) {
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

 private:
  ChafaTermInfo* term_ = nullptr;
  ChafaSymbolMap* symbols_ = nullptr;
  ChafaCanvas* canvas_ = nullptr;
  ChafaCanvasMode colours_ = CHAFA_CANVAS_MODE_INDEXED_256;
  bool sixels_ = false;
  winsize size_{};
  std::vector<uint8_t> rgb_;
};

TerminalPresenter::TerminalPresenter(Machine& machine, bool show_picture)
    : machine_(machine), screen_(machine.screen()), keyboard_(machine.keyboard()), show_(show_picture) {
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
    machine_.set_console([this](const char* text, size_t n) { console(text, n); });
    machine_.set_note_output([this](const std::string& text) { note(text); });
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
    machine_.set_console(nullptr);
    machine_.set_note_output(nullptr);
  }
  stop_.store(true);
  wake();
  thread_.join();
  mode_.reset();
  for (const std::string& n : held_notes_) std::fprintf(stderr, "%s\n", n.c_str());
}

// Main thread.
void TerminalPresenter::note(const std::string& text) {
  std::lock_guard<std::mutex> lock(out_mutex_);
  if (mode_->alternate_screen() && ::isatty(2))
    held_notes_.push_back(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

void TerminalPresenter::draw_status(bool force) {
  if (!mode_->alternate_screen() || renderer_->rows() < 2) return;
  if (!force && machine_.status().generation() == status_seen_) return;
  PortStatus st = machine_.status().snapshot();
  status_seen_ = st.generation;
  std::string text = status_title(st);
  if (!st.note.empty()) text += " | " + st.note;
  // One line that cannot wrap or scroll: no control characters, one cell short of the width.
  std::string row;
  int cells = 0;
  for (char ch : text) {
    uint8_t c = uint8_t(ch);
    if ((c & 0xC0) != 0x80 && ++cells >= renderer_->cols()) break;
    row += c < 0x20 || c == 0x7F ? '?' : ch;
  }
  if (!force && row == status_row_) return;
  status_row_ = row;
  std::string out = "\x1b[" + std::to_string(renderer_->rows()) + ";1H\x1b[0m\x1b[2K" + row;
  write_all(out_, out.data(), out.size());
}

// Main thread: console text belongs on the terminal's own screen once graphics are off.
void TerminalPresenter::console(const char* text, size_t n) {
  std::lock_guard<std::mutex> lock(out_mutex_);
  if (!screen_.graphics()) {
    mode_->set_alternate_screen(false);
    console_generation_ = screen_.generation();
  }
  Machine::write_stdout(text, n);
}

void TerminalPresenter::draw(const Frame& frame, bool clear) {
  std::string picture = frame.graphics ? renderer_->render(frame) : std::string();
  std::lock_guard<std::mutex> lock(out_mutex_);
  // A copy older than console text shown since would cover it.
  if (frame.generation < console_generation_) return;
  if (!frame.graphics) {
    mode_->set_alternate_screen(false);
    return;
  }
  bool entered = !mode_->alternate_screen();
  if (entered)
    mode_->set_alternate_screen(true);
  else if (clear)
    write_all(out_, "\x1b[0m\x1b[2J", 8);
  write_all(out_, picture.data(), picture.size());
  draw_status(entered || clear);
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
        draw(frame, resized);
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
