/*
 * Reads window pixels and sizes through an X connection of its own, and sends the resize and close
 * requests a test needs. The methods share the one Display the constructor opens, so connected()
 * must hold before any of them is called. Both requests end with XSync, so the server has
 * processed them when the call returns.
 */
#include "platform/gl/tests/x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zeph::gl {

namespace {
Display* display(void* x) { return static_cast<Display*>(x); }
}  // namespace

Viewer::Viewer(const std::string& name) : x_(XOpenDisplay(name.c_str())) {}

Viewer::~Viewer() {
  if (x_) XCloseDisplay(display(x_));
}

long Viewer::pixel(unsigned long window, int x, int y) {
  XImage* image = XGetImage(display(x_), window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return -1;
  const unsigned long v = XGetPixel(image, 0, 0);
  // The mask moves right while the shift is counted, so 0xFF00 ends as shift 8 and mask 0xFF.
  // Channels are not rescaled: 0xRRGGBB presumes eight bits in each.
  auto channel = [v](unsigned long mask) {
    int shift = 0;
    for (; mask && !(mask & 1); mask >>= 1) ++shift;
    return long((v >> shift) & mask);
  };
  const long rgb =
      channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
  XDestroyImage(image);
  return rgb;
}

void Viewer::size(unsigned long window, int* w, int* h) {
  XWindowAttributes a{};
  XGetWindowAttributes(display(x_), window, &a);
  *w = a.width;
  *h = a.height;
}

void Viewer::resize(unsigned long window, int w, int h) {
  XResizeWindow(display(x_), window, unsigned(w), unsigned(h));
  XSync(display(x_), False);
}

void Viewer::askToClose(unsigned long window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display(x_), "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(display(x_), "WM_DELETE_WINDOW", False));
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display(x_), window, False, NoEventMask, &e);
  XSync(display(x_), False);
}

}  // namespace zeph::gl
