// The canvas on cairo: one image surface over the pixels and one cairo context; the colours,
// line width and text mode live beside cairo's own state and are saved and restored with it.
#include <cairo-ft.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/canvas/canvas.h"
#include "platform/canvas/canvas_internal.h"

namespace zeph::canvas {

namespace {

struct GraphicsState {
  Color fill{0, 0, 0, 1};
  Color stroke{0, 0, 0, 1};
  double lineWidth = 1;
  TextMode textMode = TextMode::Fill;
};

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int count) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + count);
  return CAIRO_STATUS_SUCCESS;
}

// Next code point of UTF-8 text; malformed bytes read as U+FFFD, one byte each.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  const auto b = static_cast<uint8_t>(s[i]);
  int n = 0;
  char32_t cp = 0;
  if (b < 0x80) {
    ++i;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    n = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 3;
    cp = b & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + n >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    const auto c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = cp << 6 | (c & 0x3F);
  }
  i += n + 1;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

// cairo's scaled fonts and their glyph caches are shared by every context of the process; text
// is laid out and drawn under this lock, so two threads never meet inside them.
std::mutex& textMutex() {
  static std::mutex m;
  return m;
}

cairo_font_options_t* fixedFontOptions() {
  static cairo_font_options_t* options = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    return o;
  }();
  return options;
}

}  // namespace

struct Canvas::Impl {
  bool owned = false;  // the surface's memory is cairo's own, not the caller's
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  GraphicsState state;
  std::vector<GraphicsState> saved;

  ~Impl() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }

  void source(const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

  // The text split into runs of one face each: the font's face where it has the code point,
  // else the face fontconfig offers for it, else the font's own (its missing-glyph box).
  struct Run {
    const FontFace* face;
    std::string utf8;
  };
  static std::vector<Run> runs(std::string_view text, const Font& font,
                               std::vector<std::shared_ptr<const FontFace>>& keep) {
    std::vector<Run> out;
    const FontFace* primary = font.face().get();
    for (size_t i = 0; i < text.size();) {
      const size_t start = i;
      const char32_t cp = nextCodePoint(text, i);
      const FontFace* face = primary;
      if (!primary->hasGlyph(cp) && cp >= 0x20) {
        if (auto other = FontRegistry::shared().faceFor(cp)) {
          face = other.get();
          keep.push_back(std::move(other));
        }
      }
      if (out.empty() || out.back().face != face) out.push_back({face, {}});
      if (cp == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD") {
        out.back().utf8 += "\xEF\xBF\xBD";
      } else {
        out.back().utf8 += text.substr(start, i - start);
      }
    }
    return out;
  }

  // Sets the run's face at the size on the context and answers its glyphs at (x, y).
  std::vector<cairo_glyph_t> glyphs(const Run& run, double size, double x, double y,
                                    double* advance) {
    cairo_set_font_face(cr, cairoFaceOf(*run.face));
    cairo_set_font_size(cr, size);
    cairo_set_font_options(cr, fixedFontOptions());
    cairo_scaled_font_t* sf = cairo_get_scaled_font(cr);
    cairo_glyph_t* list = nullptr;
    int count = 0;
    std::vector<cairo_glyph_t> out;
    *advance = 0;
    if (cairo_scaled_font_text_to_glyphs(sf, x, y, run.utf8.data(),
                                         static_cast<int>(run.utf8.size()), &list, &count, nullptr,
                                         nullptr, nullptr) != CAIRO_STATUS_SUCCESS) {
      return out;
    }
    out.assign(list, list + count);
    cairo_glyph_free(list);
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(sf, out.data(), count, &extents);
    *advance = extents.x_advance;
    return out;
  }

  double text(std::string_view utf8, const Font& font, Point origin, bool draw) {
    if (!font || utf8.empty()) return 0;
    std::vector<std::shared_ptr<const FontFace>> keep;
    const std::vector<Run> list = runs(utf8, font, keep);
    std::lock_guard lock(textMutex());
    cairo_save(cr);
    double x = origin.x;
    for (const Run& run : list) {
      double advance = 0;
      std::vector<cairo_glyph_t> placed = glyphs(run, font.size(), x, origin.y, &advance);
      if (draw && !placed.empty()) {
        cairo_new_path(cr);
        cairo_glyph_path(cr, placed.data(), static_cast<int>(placed.size()));
        if (state.textMode != TextMode::Stroke) {
          source(state.fill);
          cairo_fill_preserve(cr);
        }
        if (state.textMode != TextMode::Fill) {
          source(state.stroke);
          cairo_set_line_width(cr, state.lineWidth);
          cairo_stroke_preserve(cr);
        }
        cairo_new_path(cr);
      }
      x += advance;
    }
    cairo_restore(cr);
    return x - origin.x;
  }
};

Canvas::Canvas(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return;
  auto impl = std::make_unique<Impl>();
  // cairo's own memory, cleared by it: a large canvas then costs no clearing pass of ours, and
  // takeImage hands the surface on without a copy.
  impl->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) return;
  impl->cr = cairo_create(impl->surface);
  if (cairo_status(impl->cr) != CAIRO_STATUS_SUCCESS) return;
  impl->owned = true;
  width_ = width;
  height_ = height;
  stride_ = cairo_image_surface_get_stride(impl->surface);
  impl_ = std::move(impl);
}

Canvas::Canvas(uint8_t* pixels, int width, int height, int stride) {
  if (!pixels || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      stride % 4 != 0 || stride < width * 4)
    return;
  auto impl = std::make_unique<Impl>();
  impl->surface =
      cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
  if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) return;
  impl->cr = cairo_create(impl->surface);
  if (cairo_status(impl->cr) != CAIRO_STATUS_SUCCESS) return;
  width_ = width;
  height_ = height;
  stride_ = stride;
  impl_ = std::move(impl);
}

Canvas::~Canvas() = default;

uint8_t* Canvas::pixels() {
  if (!impl_) return nullptr;
  cairo_surface_flush(impl_->surface);
  return cairo_image_surface_get_data(impl_->surface);
}

const uint8_t* Canvas::pixels() const {
  if (!impl_) return nullptr;
  cairo_surface_flush(impl_->surface);
  return cairo_image_surface_get_data(impl_->surface);
}

uint32_t Canvas::pixel(int x, int y) const {
  if (!impl_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return reinterpret_cast<const uint32_t*>(pixels() + static_cast<size_t>(y) * stride_)[x];
}

Image Canvas::snapshot() const {
  if (!impl_) return Image();
  return Image::fromPixels(pixels(), width_, height_, stride_);
}

Image Canvas::takeImage() {
  if (!impl_) return Image();
  Image image;
  if (impl_->owned) {
    cairo_surface_t* surface = cairo_surface_reference(impl_->surface);
    impl_.reset();
    cairo_surface_flush(surface);
    cairo_surface_mark_dirty(surface);
    image = Image(std::make_shared<Image::Data>(surface));
  } else {
    image = snapshot();
    impl_.reset();
  }
  width_ = height_ = stride_ = 0;
  return image;
}

void Canvas::save() {
  if (!impl_) return;
  cairo_save(impl_->cr);
  impl_->saved.push_back(impl_->state);
}

void Canvas::restore() {
  if (!impl_ || impl_->saved.empty()) return;
  cairo_restore(impl_->cr);
  impl_->state = impl_->saved.back();
  impl_->saved.pop_back();
}

void Canvas::translate(double dx, double dy) {
  if (impl_) cairo_translate(impl_->cr, dx, dy);
}

void Canvas::scale(double sx, double sy) {
  if (impl_ && sx != 0 && sy != 0) cairo_scale(impl_->cr, sx, sy);
}

void Canvas::concat(const Matrix& m) {
  if (!impl_) return;
  const cairo_matrix_t t{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
  cairo_matrix_t check = t;
  if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) return;  // singular: ignored
  cairo_transform(impl_->cr, &t);
}

void Canvas::setTransform(const Matrix& m) {
  if (!impl_) return;
  cairo_matrix_t cm{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
  cairo_matrix_t check = cm;
  if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) return;
  cairo_set_matrix(impl_->cr, &cm);
}

Matrix Canvas::transform() const {
  if (!impl_) return {};
  cairo_matrix_t cm;
  cairo_get_matrix(impl_->cr, &cm);
  return {cm.xx, cm.yx, cm.xy, cm.yy, cm.x0, cm.y0};
}

void Canvas::clip(const Rect& r) {
  if (!impl_) return;
  cairo_new_path(impl_->cr);
  cairo_rectangle(impl_->cr, r.x, r.y, r.width, r.height);
  cairo_clip(impl_->cr);
}

void Canvas::setFillColor(const Color& c) {
  if (impl_) impl_->state.fill = c;
}
void Canvas::setStrokeColor(const Color& c) {
  if (impl_) impl_->state.stroke = c;
}
Color Canvas::fillColor() const { return impl_ ? impl_->state.fill : Color{}; }
Color Canvas::strokeColor() const { return impl_ ? impl_->state.stroke : Color{}; }
void Canvas::setLineWidth(double width) {
  if (impl_ && width >= 0) impl_->state.lineWidth = width;
}
void Canvas::setTextMode(TextMode mode) {
  if (impl_) impl_->state.textMode = mode;
}

void Canvas::fillRect(const Rect& r) {
  if (impl_) fillRect(r, impl_->state.fill);
}

void Canvas::fillRect(const Rect& r, const Color& c) {
  if (!impl_ || r.isEmpty()) return;
  cairo_new_path(impl_->cr);
  cairo_rectangle(impl_->cr, r.x, r.y, r.width, r.height);
  impl_->source(c);
  cairo_fill(impl_->cr);
}

void Canvas::clearRect(const Rect& r) {
  if (!impl_ || r.isEmpty()) return;
  cairo_save(impl_->cr);
  cairo_set_operator(impl_->cr, CAIRO_OPERATOR_CLEAR);
  cairo_new_path(impl_->cr);
  cairo_rectangle(impl_->cr, r.x, r.y, r.width, r.height);
  cairo_fill(impl_->cr);
  cairo_restore(impl_->cr);
}

void Canvas::clear() {
  if (!impl_) return;
  cairo_save(impl_->cr);
  cairo_identity_matrix(impl_->cr);
  cairo_reset_clip(impl_->cr);
  cairo_set_operator(impl_->cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(impl_->cr);
  cairo_restore(impl_->cr);
}

void Canvas::drawImage(const Image& image, const Rect& r, Filter filter) {
  if (!impl_ || !image || r.isEmpty()) return;
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  cairo_translate(cr, r.x, r.y);
  cairo_scale(cr, r.width / image.width(), r.height / image.height());
  cairo_set_source_surface(cr, image.data()->surface, 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  cairo_pattern_set_filter(pattern, filter == Filter::Nearest    ? CAIRO_FILTER_NEAREST
                                    : filter == Filter::Bilinear ? CAIRO_FILTER_BILINEAR
                                                                 : CAIRO_FILTER_GOOD);
  // Edges keep the border pixels' colour instead of fading into transparency.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_new_path(cr);
  cairo_rectangle(cr, 0, 0, image.width(), image.height());
  cairo_fill(cr);
  cairo_restore(cr);
}

double Canvas::drawText(std::string_view utf8, const Font& font, Point origin) {
  if (!impl_) return 0;
  return impl_->text(utf8, font, origin, true);
}

double Canvas::measureText(std::string_view utf8, const Font& font) const {
  if (!impl_) return 0;
  return impl_->text(utf8, font, {0, 0}, false);
}

std::vector<uint8_t> Canvas::encodePng() const {
  std::vector<uint8_t> out;
  if (!impl_) return out;
  cairo_surface_flush(impl_->surface);
  if (cairo_surface_write_to_png_stream(impl_->surface, appendBytes, &out) != CAIRO_STATUS_SUCCESS)
    out.clear();
  return out;
}

bool Canvas::writePng(const std::string& path) const {
  const std::vector<uint8_t> png = encodePng();
  if (png.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

}  // namespace zeph::canvas
