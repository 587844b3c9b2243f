// The EGL objects behind PixelFormat and Context, shared by the files of this module only.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string>

#include "platform/gl/gl_context.h"

namespace zeph::gl {

struct PixelFormat::Native {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  bool surfaceless = false;  // contexts need no surface to be current
  // The X display connection (an Xlib Display) of a format for windows, open for the process;
  // else null.
  void* x_display = nullptr;
};

// An Xlib connection to the display named, safe for use from several threads; null when it
// does not open.
void* openXDisplay(const std::string& name);
void closeXDisplay(void* display);

struct Context::Native {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;  // a 1 x 1 pbuffer where contexts need a surface
};

}  // namespace zeph::gl
