#include "presenters/window_presenter.h"
#include "base/notes.h"
#include "presenters/display_server.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/setting_error.h"
#include "presenters/window_canvas.h"
#include "presenters/window_keys.h"
#include "presenters/window_layout.h"
#include "presenters/window_painter.h"

#include <SDL_syswm.h>  // after everything else: the X11 headers define short macro names

namespace vpc {

namespace {
using Steady = std::chrono::steady_clock;
constexpr int kStatusPollMs = 250;  // how often an idle window looks at the status for its bar and title
// The longest wait while a key held when the window appeared is still down: the keyboard's
// state is looked at before each wait, so a release and a new press further apart than the
// longest wait (this, or a frame's) are both seen.
constexpr int kHeldPollMs = 15;
constexpr auto kUpkeepInterval = std::chrono::milliseconds(kStatusPollMs);  // SDL's event pump at least this often

std::atomic<bool> g_display_server_lost{false};  // process-wide: read after the presenter is gone
}  // namespace

bool display_server_lost() { return g_display_server_lost.load(); }

struct WindowPresenter::Session {
  explicit Session(SDL_Window* w) : window(w), canvas(std::make_unique<WindowCanvas>(w)) {}
  SDL_Window* window;
  std::unique_ptr<WindowCanvas> canvas;
  HeldKeys held;
  bool held_looked = false;  // SDL's state was looked at, at the first focus (not X11)
  Frame frame;
  uint64_t have = ~uint64_t(0);  // the screen's generation in `frame`
  FrameChanges changes;          // what the last copy took anew
  // The screen changes faster than frames may follow: the next change is drawn at the next
  // frame's time, and the wait until then is not cut short for it.
  bool paced = false;
  WindowPainter painter;
  bool dirty = true;        // the window needs drawing again even if the screen did not change
  bool full_redraw = true;  // all of it: the window was exposed, resized or is new
  bool closed = false;      // the close key was pushed
  Steady::time_point next_frame = Steady::now();
  std::string title = program_invocation_short_name;
  uint64_t status_seen = ~uint64_t(0);
};

void WindowPresenter::on_display_lost() {
  if (display_lost_.exchange(true)) return;
  g_display_server_lost.store(true);
  write_note("virtual PC: the display server went away; this counts as closing the window");
  XErrors::forget();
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
  pollfd fds[2] = {{display_fd_, POLLIN, 0}, {waker_.fd(), POLLIN, 0}};
  int ready = poll(fds, 2, timeout_ms);
  if (ready > 0 && fds[1].revents) waker_.drain();
  auto now = Steady::now();
  if (fds[0].revents == 0 && now - last_pump_ < kUpkeepInterval) return false;
  last_pump_ = now;
  return SDL_PollEvent(&e);  // reads the connection (and may find it broken)
}

WindowPresenter::WindowPresenter(FrontPanel& panel)
    : screen_(panel.screen()), keyboard_(panel.keyboard()), status_(panel.status()) {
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
  waker_.wake();
  std::lock_guard<std::mutex> lock(sdl_mutex_);
  if (!sdl_up_ || display_fd_ >= 0) return;
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  SDL_PushEvent(&e);
}

void WindowPresenter::run(std::string& error, std::atomic<int>& started) {
  run_behind_the_machine();
  SDL_Window* window = open_window(error);
  started.store(window ? 1 : -1);
  started.notify_all();
  if (!window) return;

  // SDL shows the window mapped. The keys down now are held (elsewhere than on X11 once
  // the window has the focus: handle).
  Session s(window);
  if (x_display_) s.held.look_at_keyboard(x_display_, true);
  while (!stop_.load()) {
    if (window_gone_.load()) {
      // Nothing more can be shown; SDL is left as it is and goes with the process.
      close_once(s);
      return leave(s, true);
    }
    wait_and_handle(s);
    follow_status(s);
    paint_when_due(s);
  }
  leave(s, false);
}

SDL_Window* WindowPresenter::open_window(std::string& error) {
  // The machine's signal routing owns SIGINT and SIGTERM, not SDL.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window's surface straight in shared memory with the display server: a 3D renderer
  // (on a machine without a GPU, a software rasteriser on every core) costs more than the
  // few pixels a frame changes.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  auto fail = [&](const char* what) -> SDL_Window* {
    error = std::string(what) + ": " + SDL_GetError();
    SDL_Quit();
    return nullptr;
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
  std::lock_guard<std::mutex> lock(sdl_mutex_);
  display_fd_ = XErrors::watch(window, this, &x_display_);
  sdl_up_ = true;
  return window;
}

void WindowPresenter::wait_and_handle(Session& s) {
  SDL_Event e;
  bool got;
  // SDL passes over the release of a key it never saw pressed: a look before each wait is
  // how a held key let go of and pressed again comes to count.
  if (!s.held.empty()) s.held.look_at_keyboard(x_display_, false);
  const int idle_wait = s.held.empty() ? kStatusPollMs : kHeldPollMs;
  // Until the next frame's time, rounded up: a wait rounded down to nothing would spin
  // through the last millisecond.
  const auto now = Steady::now();
  const int until_frame = int(std::clamp<long>(std::chrono::ceil<std::chrono::milliseconds>(s.next_frame - now).count(),
                                               0, std::chrono::milliseconds(kFrameInterval).count()));
  const bool idle = !s.dirty && screen_.generation() == s.have;
  if (idle && s.paced && now < s.next_frame) {
    got = wait_event(e, std::min(until_frame, idle_wait));
  } else if (idle) {
    // Nothing to draw: sleep until an event, a change of the screen, or the end.
    s.paced = false;
    got = wait_event(e, screen_.arm_notify() == s.have ? idle_wait : 0);
  } else {
    if (now < s.next_frame && !s.dirty) s.paced = true;  // a change within the frame interval
    got = wait_event(e, until_frame);
  }
  if (got) {
    handle(s, e);
    while (wait_event(e, 0)) handle(s, e);
  }
}

void WindowPresenter::handle(Session& s, const SDL_Event& e) {
  if (!x_display_ && !s.held_looked && e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
    s.held_looked = true;
    s.held.look_at_keyboard(nullptr, true);
  }
  if (!s.held.admit(e)) return;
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
        close_once(s);
      } else {
        s.dirty = true;
        s.full_redraw = true;
      }
      break;
    case SDL_QUIT: close_once(s); break;
    default: break;
  }
}

void WindowPresenter::close_once(Session& s) {
  if (!s.closed) keyboard_.push_close();
  s.closed = true;
}

void WindowPresenter::follow_status(Session& s) {
  if (status_.generation() == s.status_seen) return;
  PortStatus st = status_.snapshot();
  s.status_seen = st.generation;
  if (std::string t = status_title(st); t != s.title) {
    s.title = t;
    SDL_SetWindowTitle(s.window, s.title.c_str());
  }
  if (s.painter.set_status(st)) s.dirty = true;
}

void WindowPresenter::paint_when_due(Session& s) {
  auto now = Steady::now();
  if (now < s.next_frame) return;
  const bool changed = screen_.snapshot(s.frame, s.have, &s.changes);
  if (changed) {
    s.have = s.frame.generation;
    s.dirty = true;
  }
  if (!s.dirty) return;
  s.dirty = false;
  s.next_frame = now + kFrameInterval;
  s.painter.paint(*s.canvas, s.frame, s.full_redraw, changed ? &s.changes : nullptr);
  s.full_redraw = false;
}

void WindowPresenter::leave(Session& s, bool keep_window) {
  {
    std::lock_guard<std::mutex> lock(sdl_mutex_);
    sdl_up_ = false;
  }
  XErrors::forget();
  if (keep_window) return;
  s.canvas.reset();
  SDL_DestroyWindow(s.window);
  SDL_Quit();
}

}  // namespace vpc
