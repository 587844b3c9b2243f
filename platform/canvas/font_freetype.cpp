// Faces on FreeType, their coverage and the fallback faces on fontconfig, and the cairo font
// faces the canvas draws them with. FreeType faces are made and freed under one lock (they share
// one library); after that only cairo touches a face, under its own lock.
#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/canvas/canvas_internal.h"
#include "platform/log/log.h"

namespace zeph::canvas {

namespace {

constexpr const char* kTag = "canvas";
// Code points whose fallback face is remembered; beyond this they are looked up each time.
constexpr size_t kMaxRememberedCodePoints = 65536;

std::mutex& freetypeMutex() {
  static std::mutex m;
  return m;
}

FT_Library freetype() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return library;
}

// The FreeType face and the bytes it reads, freed when cairo drops its font face.
struct FaceHolder {
  std::vector<uint8_t> bytes;
  FT_Face face = nullptr;
};

void destroyHolder(void* p) {
  auto* holder = static_cast<FaceHolder*>(p);
  {
    std::lock_guard lock(freetypeMutex());
    if (holder->face) FT_Done_Face(holder->face);
  }
  delete holder;
}

const cairo_user_data_key_t kHolderKey{};

std::string familyOf(FT_Face face) { return face->family_name ? face->family_name : ""; }

}  // namespace

struct FontFace::Impl {
  cairo_font_face_t* cairoFace = nullptr;
  // The code points of the face's Unicode map as ascending, disjoint ranges [first, last]. Kept
  // apart from FreeType, whose face only cairo may touch once it has it.
  std::vector<std::pair<char32_t, char32_t>> coverage;
  ~Impl() {
    if (cairoFace) cairo_font_face_destroy(cairoFace);
  }
};

cairo_font_face_t* cairoFaceOf(const FontFace& face) { return face.impl().cairoFace; }

std::shared_ptr<FontFace> FontFace::fromBytes(std::vector<uint8_t> bytes, int index) {
  if (bytes.empty() || index < 0) return nullptr;
  auto holder = std::make_unique<FaceHolder>();
  holder->bytes = std::move(bytes);
  std::shared_ptr<FontFace> result(new FontFace());
  result->impl_ = std::make_unique<Impl>();
  {
    std::lock_guard lock(freetypeMutex());
    FT_Library library = freetype();
    if (!library) return nullptr;
    if (FT_New_Memory_Face(library, holder->bytes.data(),
                           static_cast<FT_Long>(holder->bytes.size()), index, &holder->face) != 0) {
      holder->face = nullptr;
      return nullptr;
    }
    FT_Face face = holder->face;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
      FT_Done_Face(face);
      holder->face = nullptr;
      return nullptr;
    }
    result->family_ = familyOf(face);
    result->style_ = face->style_name ? face->style_name : "";
    result->ascent_ = static_cast<double>(face->ascender) / face->units_per_EM;
    result->descent_ = -static_cast<double>(face->descender) / face->units_per_EM;
    auto& coverage = result->impl_->coverage;
    FT_UInt glyph = 0;
    for (FT_ULong cp = FT_Get_First_Char(face, &glyph); glyph != 0;
         cp = FT_Get_Next_Char(face, cp, &glyph)) {
      const auto c = static_cast<char32_t>(cp);
      if (!coverage.empty() && coverage.back().second + 1 == c) {
        coverage.back().second = c;
      } else {
        coverage.emplace_back(c, c);
      }
    }
  }
  // Outlines always, never the embedded bitmaps, and no hinting: the same shapes at every size.
  cairo_font_face_t* cf =
      cairo_ft_font_face_create_for_ft_face(holder->face, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  if (cairo_font_face_status(cf) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cf);
    destroyHolder(holder.release());
    return nullptr;
  }
  if (cairo_font_face_set_user_data(cf, &kHolderKey, holder.get(), destroyHolder) !=
      CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cf);
    destroyHolder(holder.release());
    return nullptr;
  }
  holder.release();  // cairo frees it with the font face
  result->impl_->cairoFace = cf;
  return result;
}

std::shared_ptr<FontFace> FontFace::fromFile(const std::string& path, int index) {
  // Read in one piece: fonts of Japanese text are tens of megabytes, and a character at a time
  // took seconds before the first caption of a kind showed.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return nullptr;
  const std::streamoff size = in.tellg();
  if (size <= 0) return nullptr;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return nullptr;
  return fromBytes(std::move(bytes), index);
}

FontFace::~FontFace() = default;

bool FontFace::hasGlyph(char32_t cp) const {
  if (!impl_) return false;
  const auto& ranges = impl_->coverage;
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                             [](char32_t c, const auto& range) { return c < range.first; });
  return it != ranges.begin() && cp <= std::prev(it)->second;
}

// ---- registry ----

struct FontRegistry::State {
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<const FontFace>, std::less<>> registered;
  // Faces of installed files by path and index, made once.
  mutable std::map<std::pair<std::string, int>, std::shared_ptr<const FontFace>> files;
  mutable std::map<char32_t, std::shared_ptr<const FontFace>> byCodePoint;
  mutable bool fallbackLooked = false;
  mutable std::shared_ptr<const FontFace> fallback;

  // Under mutex.
  std::shared_ptr<const FontFace> fileFace(FcPattern* font) const {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return nullptr;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    auto key = std::make_pair(std::string(reinterpret_cast<const char*>(file)), index);
    auto it = files.find(key);
    if (it != files.end()) return it->second;
    std::shared_ptr<const FontFace> face = FontFace::fromFile(key.first, index);
    if (!face) log::writef(log::Level::Warning, kTag, "font file %s unreadable", key.first.c_str());
    files.emplace(key, face);
    return face;
  }

  // A fallback pattern prepared for matching, with the code point when one is given.
  static FcPattern* pattern(const char32_t* cp) {
    FcPattern* p =
        FcNameParse(reinterpret_cast<const FcChar8*>(std::string(kFallbackPattern).c_str()));
    if (!p) return nullptr;
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    if (cp) {
      FcCharSet* cs = FcCharSetCreate();
      FcCharSetAddChar(cs, static_cast<FcChar32>(*cp));
      FcPatternAddCharSet(p, FC_CHARSET, cs);
      FcCharSetDestroy(cs);
    }
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    return p;
  }
};

FontRegistry::FontRegistry() : state_(std::make_shared<State>()) {}

FontRegistry& FontRegistry::shared() {
  static FontRegistry* registry = new FontRegistry();  // lives for the process
  return *registry;
}

std::optional<std::string> FontRegistry::registerFace(std::vector<uint8_t> bytes) {
  std::shared_ptr<FontFace> face = FontFace::fromBytes(std::move(bytes));
  if (!face || face->family().empty()) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->registered.count(face->family())) return std::nullopt;
  state_->registered.emplace(face->family(), face);
  return face->family();
}

bool FontRegistry::unregisterFamily(std::string_view family) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->registered.find(family);
  if (it == state_->registered.end()) return false;
  state_->registered.erase(it);
  return true;
}

bool FontRegistry::isRegistered(std::string_view family) const {
  std::lock_guard lock(state_->mutex);
  return state_->registered.find(family) != state_->registered.end();
}

std::shared_ptr<const FontFace> FontRegistry::registeredFace(std::string_view family) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->registered.find(family);
  return it == state_->registered.end() ? nullptr : it->second;
}

Font FontRegistry::font(std::string_view family, double size) const {
  if (auto face = registeredFace(family)) return Font(face, size);
  return Font(fallbackFace(), size);
}

std::shared_ptr<const FontFace> FontRegistry::fallbackFace() const {
  std::lock_guard lock(state_->mutex);
  if (state_->fallbackLooked) return state_->fallback;
  state_->fallbackLooked = true;
  FcPattern* p = State::pattern(nullptr);
  if (!p) return nullptr;
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, p, &result);
  if (match) {
    state_->fallback = state_->fileFace(match);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(p);
  if (!state_->fallback) log::write(log::Level::Warning, kTag, "no fallback font installed");
  return state_->fallback;
}

std::shared_ptr<const FontFace> FontRegistry::faceFor(char32_t cp) const {
  std::lock_guard lock(state_->mutex);
  auto known = state_->byCodePoint.find(cp);
  if (known != state_->byCodePoint.end()) return known->second;
  std::shared_ptr<const FontFace> found;
  if (FcPattern* p = State::pattern(&cp)) {
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, p, FcTrue, nullptr, &result);
    for (int i = 0; set && i < set->nfont && !found; ++i) {
      FcCharSet* cs = nullptr;
      if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch ||
          !FcCharSetHasChar(cs, static_cast<FcChar32>(cp)))
        continue;
      FcPattern* font = FcFontRenderPrepare(nullptr, p, set->fonts[i]);
      if (!font) continue;
      std::shared_ptr<const FontFace> face = state_->fileFace(font);
      FcPatternDestroy(font);
      if (face && face->hasGlyph(cp)) found = face;
    }
    if (set) FcFontSetDestroy(set);
    FcPatternDestroy(p);
  }
  if (state_->byCodePoint.size() < kMaxRememberedCodePoints) state_->byCodePoint.emplace(cp, found);
  return found;
}

}  // namespace zeph::canvas
