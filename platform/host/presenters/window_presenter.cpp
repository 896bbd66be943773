#include "presenters/window_presenter.h"
#include "base/notes.h"
#include "presenters/display_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/setting_error.h"
#include "presenters/window_canvas.h"
#include "screen/font.h"

#include <X11/keysym.h>  // the keysyms' numbers only: no Xlib

#include <SDL_syswm.h>  // after everything else: the X11 headers define short macro names
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/XKBlib.h>
#endif

namespace vpc {

namespace {
using Steady = std::chrono::steady_clock;
// The least time between frames. A waterfall's columns can come 12.5 ms apart (and 25 ms
// the next time): a frame held back for a 60 Hz slot would cost the thread a second wake-up
// for the same column, so only changes faster than that are gathered into one frame.
constexpr auto kFrameInterval = std::chrono::milliseconds(10);
constexpr int kStatusPollMs = 250;  // how often an idle window looks at the status for its bar and title
// The longest wait while a key held when the window appeared is still down: the keyboard's
// state is looked at before each wait, so a release and a new press further apart than the
// longest wait (this, or a frame's) are both seen.
constexpr int kHeldPollMs = 15;
constexpr auto kUpkeepInterval = std::chrono::milliseconds(kStatusPollMs);  // SDL's event pump at least this often

std::atomic<bool> g_display_server_lost{false};  // process-wide: read after the presenter is gone
}  // namespace

bool display_server_lost() { return g_display_server_lost.load(); }

// Xlib's default answers to errors print a line and call exit() on the thread that found
// them. An X protocol error is passed over here instead (a destroyed window counts as
// closing it). A broken connection stops the presenter's thread right inside Xlib: its IO
// error handler must not return (Xlib would exit, and its own way back out of a broken
// connection leaves its locks unbalanced), nor may the thread exit while it holds Xlib's
// lock, so the thread does what the end of its loop does and then sleeps for good; the
// presenter lets it go, and SDL and the dead connection stay as they are.
struct DisplayLoss {
#if defined(SDL_VIDEO_DRIVER_X11)
  static inline std::atomic<WindowPresenter*> presenter_{nullptr};
  static inline std::atomic<unsigned long> window_{0};
  static inline thread_local bool on_presenter_thread_ = false;
  static int io_error(Display*) {
    WindowPresenter* p = presenter_.load();
    if (!p || !on_presenter_thread_) return 0;
    p->on_display_lost();
    for (;;) pause();
  }
  static int protocol_error(Display*, XErrorEvent* e) {
    WindowPresenter* p = presenter_.load();
    WindowCanvas::on_x_error(e->request_code);
    if (p && (e->error_code == BadWindow || e->error_code == BadDrawable) && e->resourceid == window_.load())
      p->on_window_destroyed();
    return 0;
  }
#endif
  // Presenter thread. The connection's fd when the window is on X11, else -1.
  static int watch(SDL_Window* window, WindowPresenter* presenter, void** display) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) {
      on_presenter_thread_ = true;
      presenter_.store(presenter);
      window_.store(info.info.x11.window);
      XSetErrorHandler(protocol_error);  // SDL's own passes every error on to Xlib's
      XSetIOErrorHandler(io_error);
      *display = info.info.x11.display;
      return ConnectionNumber(info.info.x11.display);
    }
#endif
    (void)presenter;
    (void)display;
    return -1;
  }
  // The presenter is leaving: errors from here on reach no one (the handlers stay).
  static void forget() {
#if defined(SDL_VIDEO_DRIVER_X11)
    presenter_.store(nullptr);
#endif
  }
};

void WindowPresenter::on_display_lost() {
  if (display_lost_.exchange(true)) return;
  g_display_server_lost.store(true);
  write_note("virtual PC: the display server went away; this counts as closing the window");
  DisplayLoss::forget();
  {
    std::lock_guard<std::mutex> lock(sdl_mutex_);
    sdl_up_ = false;
  }
  // The close key lets the main thread end the program and destroy this presenter: from
  // the push on nothing of it is touched; the flag the destructor waits for is shared.
  Keyboard& keyboard = keyboard_;
  std::shared_ptr<std::atomic<bool>> handed_over = lost_handed_over_;
  keyboard.push_close();
  handed_over->store(true);
}

void WindowPresenter::on_window_destroyed() {
  if (window_gone_.exchange(true)) return;
  write_note("virtual PC: the window was destroyed; this counts as closing it");
}

bool WindowPresenter::queued_event() const {
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (x_display_ && XEventsQueued(static_cast<Display*>(x_display_), QueuedAlready) > 0) return true;
#endif
  return false;
}

// SDL_PollEvent reads the connection several times over even when nothing came, so on X11
// it is only asked when an event is queued already, the connection has something to read
// (or broke), or its own upkeep is due (it keeps the screen saver off).
bool WindowPresenter::wait_event(SDL_Event& e, int timeout_ms) {
  if (display_fd_ < 0) return timeout_ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout_ms);
  if (queued_event()) return SDL_PollEvent(&e);
  if (window_gone_.load()) return false;
  pollfd fds[2] = {{display_fd_, POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
  int ready = poll(fds, 2, timeout_ms);
  if (ready > 0 && fds[1].revents) {
    uint64_t drained;
    [[maybe_unused]] ssize_t r = ::read(wake_fd_.get(), &drained, sizeof drained);
  }
  auto now = Steady::now();
  if (fds[0].revents == 0 && now - last_pump_ < kUpkeepInterval) return false;
  last_pump_ = now;
  return SDL_PollEvent(&e);  // reads the connection (and may find it broken)
}

KeyEvent map_window_key(SDL_Keycode sym, SDL_Scancode scancode, uint16_t mod) {
  const bool ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT, shift = mod & KMOD_SHIFT;
  if (ctrl && (sym == SDLK_PAUSE || scancode == SDL_SCANCODE_PAUSE || sym == SDLK_CANCEL))
    return {KeyEvent::interrupt};
  if (ctrl && sym == SDLK_c) return {KeyEvent::interrupt};
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return {KeyEvent::ascii, 0x0D};
    case SDLK_ESCAPE: return {KeyEvent::ascii, 0x1B};
    case SDLK_BACKSPACE: return {KeyEvent::ascii, 0x08};
    case SDLK_TAB: return shift ? KeyEvent{KeyEvent::extended, scan::kShiftTab} : KeyEvent{KeyEvent::ascii, 0x09};
    case SDLK_UP: return {KeyEvent::extended, scan::kUp};
    case SDLK_DOWN: return {KeyEvent::extended, scan::kDown};
    case SDLK_LEFT: return {KeyEvent::extended, scan::kLeft};
    case SDLK_RIGHT: return {KeyEvent::extended, scan::kRight};
    case SDLK_HOME: return {KeyEvent::extended, scan::kHome};
    case SDLK_END: return {KeyEvent::extended, scan::kEnd};
    case SDLK_PAGEUP: return {KeyEvent::extended, scan::kPageUp};
    case SDLK_PAGEDOWN: return {KeyEvent::extended, scan::kPageDown};
    case SDLK_INSERT: return {KeyEvent::extended, scan::kInsert};
    case SDLK_DELETE: return {KeyEvent::extended, scan::kDelete};
    default: break;
  }
  if (sym >= SDLK_F1 && sym <= SDLK_F12) return {KeyEvent::extended, scan::function_key(int(sym - SDLK_F1) + 1)};
  if (sym >= SDLK_a && sym <= SDLK_z) {
    if (ctrl) return {KeyEvent::ascii, uint8_t(sym - SDLK_a + 1)};
    if (alt) return {KeyEvent::extended, scan::alt_letter(char(sym))};
  }
  return {};
}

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

// Paints frames into the canvas (shared memory with the display server, no GPU or GL
// needed) and sends the server only what changed since the frame before: a waterfall
// changes two columns a batch, so a frame costs a few thousand pixels, not the whole
// scaled picture.
void WindowPainter::paint(WindowCanvas& canvas, const Frame& f, bool full) {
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
    for (const Rect& k : changed_) {
      for (int y = k.y; y < k.y + k.h; ++y)
        for (int x = k.x; x < k.x + k.w; ++x) {
          SDL_Rect px{box.x + x * scale, box.y + y * scale, scale, scale};
          const size_t at = size_t(y) * Frame::kWidth + size_t(x);
          uint32_t c = lut[f.pixels[at]];
          shown_.pixels[at] = f.pixels[at];  // what is shown from here on, without copying the frame
          if (s->format->BytesPerPixel == 4) {
            for (int r = 0; r < scale; ++r) {
              auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + size_t(px.y + r) * size_t(s->pitch)) + px.x;
              std::fill(row, row + scale, c);
            }
          } else {
            SDL_FillRect(s, &px, c);
          }
        }
      rects.push_back(SDL_Rect{box.x + k.x * scale, box.y + k.y * scale, k.w * scale, k.h * scale});
    }
  }
  if (layout_.bar.h > 0) {
    std::string text = status_line(status_, layout_.chars);
    if (full || text != bar_text_) {
      paint_bar(s, text);
      bar_text_ = std::move(text);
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
  return layout_.bar.h > 0 && status_line(status_, layout_.chars) != bar_text_;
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
        SDL_Rect px{l.text.x + (int(i) * font::kAdvance + b) * k, l.text.y + y * k, k, k};
        if (s->format->BytesPerPixel == 4) {
          for (int r = 0; r < k; ++r) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + size_t(px.y + r) * size_t(s->pitch)) + px.x;
            std::fill(row, row + k, text_colour_);
          }
        } else {
          SDL_FillRect(s, &px, text_colour_);
        }
      }
    }
}

void HeldKeys::hold(unsigned code, SDL_Keycode key) {
  if (key == SDLK_UNKNOWN) return;
  for (const Key& k : keys_)
    if (k.code == code) return;
  keys_.push_back(Key{code, key});
}

bool HeldKeys::admit(const SDL_Event& e) {
  auto held = [&](SDL_Keycode key) {
    return std::any_of(keys_.begin(), keys_.end(), [&](const Key& k) { return k.key == key; });
  };
  switch (e.type) {
    case SDL_KEYDOWN:
      drop_text_ = held(e.key.keysym.sym);
      return !drop_text_;
    case SDL_KEYUP:
      drop_text_ = false;
      std::erase_if(keys_, [&](const Key& k) { return k.key == e.key.keysym.sym; });
      return true;
    case SDL_TEXTINPUT:
      if (!drop_text_) return true;
      drop_text_ = false;
      return false;
    default: return true;
  }
}

SDL_Keycode window_key_of_keysym(unsigned long keysym, unsigned long shifted) {
  if (keysym >= 'A' && keysym <= 'Z') return SDL_Keycode(keysym - 'A' + 'a');
  if (keysym >= 0x20 && keysym < 0x7F) return SDL_Keycode(keysym);
  if (keysym >= XK_F1 && keysym <= XK_F12) return SDL_Keycode(SDLK_F1 + SDL_Keycode(keysym - XK_F1));
  if (shifted >= XK_KP_0 && shifted <= XK_KP_9) return SDL_Keycode(SDLK_KP_1 + (SDL_Keycode(shifted - XK_KP_0) + 9) % 10);
  switch (keysym) {
    case XK_Return: return SDLK_RETURN;
    case XK_KP_Enter: return SDLK_KP_ENTER;
    case XK_Escape: return SDLK_ESCAPE;
    case XK_BackSpace: return SDLK_BACKSPACE;
    case XK_Tab:
    case XK_ISO_Left_Tab: return SDLK_TAB;
    case XK_Up: return SDLK_UP;
    case XK_Down: return SDLK_DOWN;
    case XK_Left: return SDLK_LEFT;
    case XK_Right: return SDLK_RIGHT;
    case XK_Home: return SDLK_HOME;
    case XK_End: return SDLK_END;
    case XK_Prior: return SDLK_PAGEUP;
    case XK_Next: return SDLK_PAGEDOWN;
    case XK_Insert: return SDLK_INSERT;
    case XK_Delete: return SDLK_DELETE;
    case XK_Pause: return SDLK_PAUSE;
    case XK_Cancel: return SDLK_CANCEL;
    case XK_KP_Decimal:
    case XK_KP_Delete: return SDLK_KP_PERIOD;
    case XK_KP_Add: return SDLK_KP_PLUS;
    case XK_KP_Subtract: return SDLK_KP_MINUS;
    case XK_KP_Multiply: return SDLK_KP_MULTIPLY;
    case XK_KP_Divide: return SDLK_KP_DIVIDE;
    default: return SDLK_UNKNOWN;
  }
}

WindowPresenter::WindowPresenter(FrontPanel& panel)
    : screen_(panel.screen()), keyboard_(panel.keyboard()), status_(panel.status()) {
  wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::string error;
  std::atomic<int> started{0};  // 1: running, -1: failed
  thread_ = std::thread([this, &error, &started] {
    run(error, started);
    run_done_.store(true);  // the thread's last access
  });
  started.wait(0);
  if (started.load() < 0) {
    thread_.join();
    throw SettingError{"PC_DISPLAY", "window: " + error};
  }
  screen_.set_notifier([this] { wake(); });
}

WindowPresenter::~WindowPresenter() {
  screen_.set_notifier(nullptr);
  stop_.store(true);
  wake();
  // The thread either ends, or loses the display server (also now, while it is leaving) and
  // then sleeps in Xlib for good, touching nothing once it has handed the close over.
  while (!run_done_.load() && !lost_handed_over_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (lost_handed_over_->load()) thread_.detach();
  else thread_.join();
}

void WindowPresenter::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(wake_fd_.get(), &one, sizeof one);
  std::lock_guard<std::mutex> lock(sdl_mutex_);
  if (!sdl_up_ || display_fd_ >= 0) return;
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  SDL_PushEvent(&e);
}

void WindowPresenter::run(std::string& error, std::atomic<int>& started) {
  // The machine's signal routing owns SIGINT and SIGTERM, not SDL.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window's surface straight in shared memory with the display server: a 3D renderer
  // (on a machine without a GPU, a software rasteriser on every core) costs more than the
  // few pixels a frame changes.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  auto fail = [&](const char* what) {
    error = std::string(what) + ": " + SDL_GetError();
    SDL_Quit();
    started.store(-1);
    started.notify_all();
  };
  // Without SDL_VIDEODRIVER naming one, only a display server counts: SDL's fallbacks
  // (off-screen, a console framebuffer) are no window for the user.
  const bool driver_chosen = std::getenv("SDL_VIDEODRIVER") != nullptr;
  if (!driver_chosen && !display_server_reachable()) {
    SDL_SetError("no display server is reachable (DISPLAY, WAYLAND_DISPLAY)");
    return fail("no window can be opened");
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("no window can be opened");
  const char* video = SDL_GetCurrentVideoDriver();
  if (!driver_chosen && (!video || (std::strcmp(video, "x11") != 0 && std::strcmp(video, "wayland") != 0))) {
    SDL_SetError("SDL found no display server, only '%s'", video ? video : "nothing");
    return fail("no window can be opened");
  }
  SDL_Window* window = SDL_CreateWindow(program_invocation_short_name, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        kDefaultWindowWidth, kDefaultWindowHeight, SDL_WINDOW_RESIZABLE);
  if (!window) return fail("cannot open a window");
  SDL_SetWindowMinimumSize(window, Frame::kWidth, Frame::kHeight + status_bar_height(1));
  {
    std::lock_guard<std::mutex> lock(sdl_mutex_);
    display_fd_ = DisplayLoss::watch(window, this, &x_display_);
    sdl_up_ = true;
  }
  started.store(1);
  started.notify_all();

  // SDL shows the window mapped. The keys down now are held; on X11 the server's own state
  // of the keyboard, as SDL counts a key down only from a press it saw (the server's key
  // repeat of a key held since before would come as a first press), elsewhere SDL's.
  HeldKeys held;
  bool held_looked = false;  // SDL's state was looked at, at the first focus (not X11)
  auto look_at_keys = [&](bool first) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (x_display_) {
      auto* d = static_cast<Display*>(x_display_);
      char keys[32];
      XQueryKeymap(d, keys);
      auto down = [&](unsigned code) { return code < 256 && (keys[code / 8] >> (code % 8) & 1); };
      if (first)
        for (unsigned code = 8; code < 256; ++code)
          if (down(code))
            held.hold(code, window_key_of_keysym(XkbKeycodeToKeysym(d, KeyCode(code), 0, 0),
                                                 XkbKeycodeToKeysym(d, KeyCode(code), 0, 1)));
      held.keep_down(down);
      return;
    }
#endif
    int n = 0;
    const Uint8* state = SDL_GetKeyboardState(&n);
    auto down = [&](unsigned code) { return int(code) < n && state[code]; };
    if (first)
      for (int code = 0; code < n; ++code)
        if (state[code]) held.hold(unsigned(code), SDL_GetKeyFromScancode(SDL_Scancode(code)));
    held.keep_down(down);
  };
  if (x_display_) look_at_keys(true);

  auto canvas = std::make_unique<WindowCanvas>(window);
  Frame frame;
  uint64_t have = ~uint64_t(0);
  WindowPainter painter;
  bool dirty = true;        // the window needs drawing again even if the screen did not change
  bool full_redraw = true;  // all of it: the window was exposed, resized or is new
  bool closed = false;
  auto next_frame = Steady::now();
  std::string title = program_invocation_short_name;
  uint64_t status_seen = ~uint64_t(0);

  auto handle = [&](const SDL_Event& e) {
    if (!x_display_ && !held_looked && e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
      held_looked = true;
      look_at_keys(true);
    }
    if (!held.admit(e)) return;
    switch (e.type) {
      case SDL_KEYDOWN:
        deliver(keyboard_, map_window_key(e.key.keysym.sym, e.key.keysym.scancode, e.key.keysym.mod));
        break;
      case SDL_TEXTINPUT:
        // Printable ASCII only: the picture's keyboard has no code page to map the rest to.
        if (!(SDL_GetModState() & (KMOD_CTRL | KMOD_ALT)))
          for (const char* c = e.text.text; *c; ++c)
            if (uint8_t(*c) >= 0x20 && uint8_t(*c) < 0x7F) keyboard_.push_key(uint8_t(*c));
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          if (!closed) keyboard_.push_close();
          closed = true;
        } else {
          dirty = true;
          full_redraw = true;
        }
        break;
      case SDL_QUIT:
        if (!closed) keyboard_.push_close();
        closed = true;
        break;
      default: break;
    }
  };

  while (!stop_.load()) {
    if (window_gone_.load()) {
      // Nothing more can be shown; SDL is left as it is and goes with the process.
      if (!closed) keyboard_.push_close();
      DisplayLoss::forget();
      std::lock_guard<std::mutex> lock(sdl_mutex_);
      sdl_up_ = false;
      return;
    }
    SDL_Event e;
    bool got;
    // SDL passes over the release of a key it never saw pressed: a look before each wait is
    // how a held key let go of and pressed again comes to count.
    if (!held.empty()) look_at_keys(false);
    const int idle_wait = held.empty() ? kStatusPollMs : kHeldPollMs;
    if (!dirty && screen_.generation() == have) {
      // Nothing to draw: sleep until an event, a change of the screen, or the end.
      screen_.arm_notify();
      got = wait_event(e, screen_.generation() == have ? idle_wait : 0);
    } else {
      // Rounded up: a wait rounded down to nothing would spin through the last millisecond.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_frame - Steady::now()).count();
      got = wait_event(e, int(std::clamp<long>(wait, 0, 17)));
    }
    if (got) {
      handle(e);
      while (wait_event(e, 0)) handle(e);
    }
    if (status_.generation() != status_seen) {
      PortStatus st = status_.snapshot();
      status_seen = st.generation;
      if (std::string t = status_title(st); t != title) {
        title = t;
        SDL_SetWindowTitle(window, title.c_str());
      }
      if (painter.set_status(st)) dirty = true;
    }
    auto now = Steady::now();
    if (now < next_frame) continue;
    if (screen_.snapshot(frame, have)) {
      have = frame.generation;
      dirty = true;
    }
    if (!dirty) continue;
    dirty = false;
    next_frame = now + kFrameInterval;

    painter.paint(*canvas, frame, full_redraw);
    full_redraw = false;
  }

  {
    std::lock_guard<std::mutex> lock(sdl_mutex_);
    sdl_up_ = false;
  }
  DisplayLoss::forget();
  canvas.reset();
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace vpc
