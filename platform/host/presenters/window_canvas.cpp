#include "presenters/window_canvas.h"

#include <atomic>

#include <SDL_syswm.h>  // after everything else: the X11 headers define short macro names
#if defined(SDL_VIDEO_DRIVER_X11)
#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#endif

namespace vpc {

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {
// Xlib's error handler is one for the process and takes no context: what it learns about
// MIT-SHM requests is kept here.
std::atomic<int> g_shm_opcode{0};        // the extension's major opcode, once known
std::atomic<bool> g_shm_refused{false};  // the server answered an MIT-SHM request with an error
}  // namespace

// The segment is marked for removal as soon as both sides have it attached, so it goes
// when the last of them detaches, even when the process dies. Each member is freed only
// if it was had: a half-made image cleans up the same way.
struct WindowCanvas::SharedImage {
  Display* display;
  Window window;
  GC gc = nullptr;
  XShmSegmentInfo info{0, -1, reinterpret_cast<char*>(-1), False};
  XImage* image = nullptr;
  bool attached = false, removed = false;
  SDL_Surface* surface = nullptr;

  SharedImage(Display* d, Window w) : display(d), window(w) {}
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;
  ~SharedImage() {
    if (surface) SDL_FreeSurface(surface);  // made over the segment: leaves it alone
    if (attached) {
      XShmDetach(display, &info);
      XFlush(display);
    }
    if (image) XDestroyImage(image);  // the structure only: its data is the segment's
    if (info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    if (info.shmid >= 0 && !removed) shmctl(info.shmid, IPC_RMID, nullptr);
    if (gc) XFreeGC(display, gc);
  }

  static std::unique_ptr<SharedImage> make(Display* d, Window w, Visual* visual, int depth, int width, int height) {
    auto s = std::make_unique<SharedImage>(d, w);
    XGCValues values{};
    values.graphics_exposures = False;
    s->gc = XCreateGC(d, w, GCGraphicsExposures, &values);
    s->image = XShmCreateImage(d, visual, unsigned(depth), ZPixmap, nullptr, &s->info, unsigned(width), unsigned(height));
    if (!s->gc || !s->image) return nullptr;
    XImage& im = *s->image;
    const int native_order = SDL_BYTEORDER == SDL_LIL_ENDIAN ? LSBFirst : MSBFirst;
    uint32_t format = SDL_MasksToPixelFormatEnum(32, uint32_t(im.red_mask), uint32_t(im.green_mask), uint32_t(im.blue_mask), 0);
    if (im.bits_per_pixel != 32 || im.byte_order != native_order || format == SDL_PIXELFORMAT_UNKNOWN) return nullptr;
    s->info.shmid = shmget(IPC_PRIVATE, size_t(im.bytes_per_line) * size_t(height), IPC_CREAT | 0600);
    if (s->info.shmid < 0) return nullptr;
    s->info.shmaddr = static_cast<char*>(shmat(s->info.shmid, nullptr, 0));
    if (s->info.shmaddr == reinterpret_cast<char*>(-1)) return nullptr;
    im.data = s->info.shmaddr;
    s->info.readOnly = False;
    g_shm_refused.store(false);
    if (!XShmAttach(d, &s->info)) return nullptr;
    s->attached = true;
    // The one round trip: a server that cannot attach the segment (a remote one) answers
    // with an error here.
    XSync(d, False);
    shmctl(s->info.shmid, IPC_RMID, nullptr);
    s->removed = true;
    if (g_shm_refused.load()) {
      s->attached = false;  // nothing to detach: a detach would only bring another error
      return nullptr;
    }
    s->surface = SDL_CreateRGBSurfaceWithFormatFrom(im.data, width, height, 32, im.bytes_per_line, format);
    if (!s->surface) return nullptr;
    return s;
  }

  // No completion event is asked for and none is waited for: the next frame may overwrite
  // the image while the server still reads an earlier put. Frames are at least
  // WindowPresenter::kFrameInterval apart and every put sends the newest pixels, so the
  // window always ends showing the newest frame.
  void put(const SDL_Rect* rects, int count) {
    if (count < 0) {
      XShmPutImage(display, window, gc, image, 0, 0, 0, 0, unsigned(image->width), unsigned(image->height), False);
    } else {
      for (int i = 0; i < count; ++i) {
        const SDL_Rect& r = rects[i];
        XShmPutImage(display, window, gc, image, r.x, r.y, r.x, r.y, unsigned(r.w), unsigned(r.h), False);
      }
    }
    XFlush(display);
  }
};

void WindowCanvas::on_x_error(unsigned char request_code) {
  int opcode = g_shm_opcode.load();
  if (opcode != 0 && request_code == opcode) g_shm_refused.store(true);
}

WindowCanvas::WindowCanvas(SDL_Window* window) : window_(window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* d = info.info.x11.display;
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XShmQueryExtension(d) || !XQueryExtension(d, "MIT-SHM", &opcode, &first_event, &first_error)) return;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(d, info.info.x11.window, &attributes)) return;
  // SDL gives its windows a DirectColor visual where there is one, with a linear colormap:
  // pixels then show as TrueColor pixels would (SDL's own surface writes the same values).
  const Visual* v = attributes.visual;
  if (attributes.depth != 24 || !v || (v->c_class != TrueColor && v->c_class != DirectColor)) return;
  g_shm_opcode.store(opcode);
  display_ = d;
  x_window_ = info.info.x11.window;
  visual_ = attributes.visual;
  depth_ = attributes.depth;
  try_shared_ = true;
}

#else  // SDL without X11: its window surface only

struct WindowCanvas::SharedImage {
  SDL_Surface* surface;
  void put(const SDL_Rect*, int) {}
};
void WindowCanvas::on_x_error(unsigned char) {}
WindowCanvas::WindowCanvas(SDL_Window* window) : window_(window) {}
#endif

WindowCanvas::~WindowCanvas() = default;

SDL_Surface* WindowCanvas::surface(bool& fresh) {
  fresh = false;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (try_shared_ && g_shm_refused.load()) {
    try_shared_ = false;
    if (image_) fresh = true;
    image_.reset();
  }
  if (try_shared_) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (w <= 0 || h <= 0) return nullptr;
    if (image_ && image_->surface->w == w && image_->surface->h == h) return image_->surface;
    fresh = true;
    image_.reset();  // the old one detached and freed before the new one is made
    image_ = SharedImage::make(static_cast<Display*>(display_), Window(x_window_), static_cast<Visual*>(visual_), depth_, w, h);
    if (image_) return image_->surface;
    try_shared_ = false;
  }
#endif
  return SDL_GetWindowSurface(window_);
}

void WindowCanvas::show(const SDL_Rect* rects, int count) {
  if (image_) return image_->put(rects, count);
  if (count < 0) SDL_UpdateWindowSurface(window_);
  else if (count > 0) SDL_UpdateWindowSurfaceRects(window_, rects, count);
}

}  // namespace vpc
