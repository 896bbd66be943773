#include "presenters/x_errors.h"

#include <unistd.h>

#include <atomic>

#include "presenters/window_canvas.h"

#include <SDL_syswm.h>  // after everything else: the X11 headers define short macro names

namespace vpc {

// A broken connection stops the presenter's thread right inside Xlib: its IO error handler
// must not return (Xlib would exit, and its own way back out of a broken connection leaves
// its locks unbalanced), nor may the thread exit while it holds Xlib's lock, so the
// listener does what the end of its loop does and the thread then sleeps for good; the
// presenter lets it go, and SDL and the dead connection stay as they are.
#if defined(SDL_VIDEO_DRIVER_X11)
namespace {
std::atomic<XErrors::Listener*> g_listener{nullptr};
std::atomic<unsigned long> g_window{0};
thread_local bool t_on_presenter_thread = false;

int io_error(Display*) {
  XErrors::Listener* l = g_listener.load();
  if (!l || !t_on_presenter_thread) return 0;
  l->on_display_lost();
  for (;;) pause();
}

int protocol_error(Display*, XErrorEvent* e) {
  XErrors::Listener* l = g_listener.load();
  WindowCanvas::on_x_error(e->request_code);
  if (l && (e->error_code == BadWindow || e->error_code == BadDrawable) && e->resourceid == g_window.load())
    l->on_window_destroyed();
  return 0;
}
}  // namespace
#endif

int XErrors::watch(SDL_Window* window, Listener* listener, void** display) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) {
    t_on_presenter_thread = true;
    g_listener.store(listener);
    g_window.store(info.info.x11.window);
    XSetErrorHandler(protocol_error);  // SDL's own passes every error on to Xlib's
    XSetIOErrorHandler(io_error);
    *display = info.info.x11.display;
    return ConnectionNumber(info.info.x11.display);
  }
#endif
  (void)listener;
  (void)display;
  return -1;
}

void XErrors::forget() {
#if defined(SDL_VIDEO_DRIVER_X11)
  g_listener.store(nullptr);
#endif
}

}  // namespace vpc
