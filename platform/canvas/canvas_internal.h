// What the canvas's translation units share of cairo; not for callers.
#pragma once

#include <cairo.h>

#include "platform/canvas/font.h"
#include "platform/canvas/image.h"

namespace zeph::canvas {

struct Image::Data {
  cairo_surface_t* surface = nullptr;  // an ARGB32 image surface, never written after it is made
  explicit Data(cairo_surface_t* s) : surface(s) {}
  ~Data() {
    if (surface) cairo_surface_destroy(surface);
  }
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
};

cairo_font_face_t* cairoFaceOf(const FontFace& face);

}  // namespace zeph::canvas
