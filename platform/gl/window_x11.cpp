// Windows on X11 for EGL window surfaces; the only file of the module that includes Xlib, whose
// macros would clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

#include "platform/gl/egl_native.h"
#include "platform/gl/gl.h"
#include "platform/gl/window_surface.h"
#include "platform/log/log.h"

namespace zeph::gl {

namespace {
constexpr const char* kWindowTag = "gl";
Display* xDisplay(const PixelFormat& format) {
  return static_cast<Display*>(format.native().x_display);
}
}  // namespace

void* openXDisplay(const std::string& name) {
  // Xlib is used from the presenter's thread and by EGL on the drawing threads.
  static std::once_flag threads;
  // XInitThreads has to precede the other Xlib calls, so it runs before the first display is
  // opened; call_once makes concurrent first callers wait for it.
  std::call_once(threads, [] { XInitThreads(); });
  return XOpenDisplay(name.c_str());
}

void closeXDisplay(void* display) {
  if (display) XCloseDisplay(static_cast<Display*>(display));
}

// Takes ownership of the window and the colormap: the destructor frees both, also when create()
// gives up later.
WindowSurface::WindowSurface(std::shared_ptr<const PixelFormat> format, unsigned long window,
                             unsigned long colormap)
    : format_(std::move(format)), window_(window), colormap_(colormap) {}

std::unique_ptr<WindowSurface> WindowSurface::create(const Context& root, int width, int height,
                                                     const std::string& title) {
  const std::shared_ptr<const PixelFormat>& format = root.format();
  if (!format || !format->showsWindows() || width <= 0 || height <= 0) return nullptr;
  Display* x = xDisplay(*format);
  const PixelFormat::Native& f = format->native();
  EGLint visual_id = 0;
  // The window must have the visual that belongs to the EGL configuration, or no EGL surface can
  // be made on it.
  if (!eglGetConfigAttrib(f.display, f.config, EGL_NATIVE_VISUAL_ID, &visual_id)) return nullptr;
  XVisualInfo wanted{};
  wanted.visualid = VisualID(visual_id);
  int count = 0;
  XVisualInfo* visual = XGetVisualInfo(x, VisualIDMask, &wanted, &count);
  if (!visual || count < 1) {
    if (visual) XFree(visual);
    log::write(log::Level::Warning, kWindowTag, "no X visual for the EGL configuration");
    return nullptr;
  }
  const Window parent = RootWindow(x, visual->screen);
  // A visual other than the parent's needs its own colormap and an explicit border pixel;
  // inheriting them from the parent would make XCreateWindow fail with BadMatch.
  XSetWindowAttributes attributes{};
  attributes.colormap = XCreateColormap(x, parent, visual->visual, AllocNone);
  attributes.background_pixel = 0;
  attributes.border_pixel = 0;
  // ExposureMask brings Expose, StructureNotifyMask brings ConfigureNotify and MapNotify: the
  // events handleEvents() answers with a reshow. Client messages need no mask.
  attributes.event_mask = ExposureMask | StructureNotifyMask;
  const Window window = XCreateWindow(
      x, parent, 0, 0, unsigned(width), unsigned(height), 0, visual->depth, InputOutput,
      visual->visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
  XFree(visual);
  std::unique_ptr<WindowSurface> w(new WindowSurface(format, window, attributes.colormap));
  XStoreName(x, window, title.c_str());
  // Registering for WM_DELETE_WINDOW makes the window manager send a message on close instead of
  // cutting the client's connection.
  Atom del = XInternAtom(x, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(x, window, &del, 1);
  w->delete_atom_ = del;
  // For X11 the platform call takes a pointer to the Window, not its value.
  Window native = window;
  w->surface_ = eglCreatePlatformWindowSurface(f.display, f.config, &native, nullptr);
  if (w->surface_ == EGL_NO_SURFACE) {
    log::writef(log::Level::Warning, kWindowTag, "eglCreatePlatformWindowSurface failed (0x%x)",
                eglGetError());
    return nullptr;
  }
  XMapWindow(x, window);
  // Without the flush the map request could stay in Xlib's output buffer.
  XFlush(x);
  return w;
}

// The EGL surface goes before the window it draws to. format_ is released after this body, so the
// display is still open here.
WindowSurface::~WindowSurface() {
  Display* x = xDisplay(*format_);
  if (surface_ != EGL_NO_SURFACE) eglDestroySurface(format_->native().display, surface_);
  XDestroyWindow(x, window_);
  XFreeColormap(x, colormap_);
  XFlush(x);
}

bool WindowSurface::handleEvents() {
  Display* x = xDisplay(*format_);
  bool reshow = false;
  // XPending guards XNextEvent, which would block on an empty queue.
  while (XPending(x) > 0) {
    XEvent e;
    XNextEvent(x, &e);
    // Events of other windows on this connection are taken off the queue and dropped.
    if (e.xany.window != window_) continue;
    if (e.type == Expose || e.type == ConfigureNotify || e.type == MapNotify)
      reshow = true;
    else if (e.type == ClientMessage && Atom(e.xclient.data.l[0]) == delete_atom_)
      closed_ = true;
  }
  // Once closed, the window is not shown again, even if it was exposed in the same batch.
  return reshow && !closed_;
}

bool WindowSurface::show(const Context& root, uint32_t framebuffer, int width, int height) {
  const Context::Native& c = root.native();
  if (!eglMakeCurrent(c.display, surface_, surface_, c.context)) return false;
  // Swaps never wait for the display's refresh: the root stays locked only while copying.
  if (!interval_set_) interval_set_ = eglSwapInterval(c.display, 0);
  // Asked for on each call, as the window may have been resized since the last frame.
  EGLint w = 0, h = 0;
  eglQuerySurface(c.display, surface_, EGL_WIDTH, &w);
  eglQuerySurface(c.display, surface_, EGL_HEIGHT, &h);
  // The largest rectangle of the frame's aspect, centred; black around it.
  int fit_w = w, fit_h = int(int64_t(w) * height / width);
  if (fit_h > h) {
    fit_h = h;
    fit_w = int(int64_t(h) * width / height);
  }
  const int left = (w - fit_w) / 2, bottom = (h - fit_h) / 2;
  // Saves the clear colour, scissor and viewport state changed below. Framebuffer bindings are not
  // among these attributes, so they are restored by hand at the end.
  glPushAttrib(GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT | GL_VIEWPORT_BIT);
  // A scissor left on by the drawing code would clip both the clear and the blit.
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glViewport(0, 0, w, h);
  if (fit_w != w || fit_h != h) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  // An unscaled copy uses GL_NEAREST to keep the pixels exact; a scaled one is smoothed.
  glBlitFramebuffer(0, 0, width, height, left, bottom, left + fit_w, bottom + fit_h,
                    GL_COLOR_BUFFER_BIT,
                    fit_w == width && fit_h == height ? GL_NEAREST : GL_LINEAR);
  glPopAttrib();
  const bool shown = eglSwapBuffers(c.display, surface_);
  eglMakeCurrent(c.display, c.surface, c.surface, c.context);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  return shown;
}

}  // namespace zeph::gl
