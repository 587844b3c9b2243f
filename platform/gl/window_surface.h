// A window on the X display of a format for windows, and the EGL surface that shows frames in
// it. Used by the presenter only.
#pragma once

#include <EGL/egl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gl/gl_context.h"

namespace zeph::gl {

class WindowSurface {
 public:
  // A mapped window of width x height on the display of root's format; null when that format
  // shows no windows or the window cannot be made.
  static std::unique_ptr<WindowSurface> create(const Context& root, int width, int height,
                                               const std::string& title);
  ~WindowSurface();
  WindowSurface(const WindowSurface&) = delete;
  WindowSurface& operator=(const WindowSurface&) = delete;

  // Takes the window's pending events; true when its content must be shown again (exposed or
  // resized).
  bool handleEvents();
  // The user closed the window.
  bool closed() const { return closed_; }
  // With root locked and current: copies the colour of framebuffer (width x height) into the
  // window, scaled to fit with its aspect kept, and shows it. root is current on its own
  // surface again afterwards, framebuffer bound.
  bool show(const Context& root, uint32_t framebuffer, int width, int height);
  unsigned long id() const { return window_; }

 private:
  WindowSurface(std::shared_ptr<const PixelFormat> format, unsigned long window,
                unsigned long colormap);

  std::shared_ptr<const PixelFormat> format_;  // keeps the display connection open
  unsigned long window_ = 0;
  unsigned long colormap_ = 0;
  unsigned long delete_atom_ = 0;
  EGLSurface surface_ = EGL_NO_SURFACE;
  bool interval_set_ = false;
  bool closed_ = false;
};

}  // namespace zeph::gl
