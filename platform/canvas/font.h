// Font faces for the canvas: faces made from font bytes and registered for the process by the
// family they declare, fontconfig's "sans-serif:lang=ja" as the fallback face, and fontconfig's
// match for a code point that a face lacks. Faces are shared and may be used on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::canvas {

// One face of a font file (FreeType) with its coverage.
class FontFace {
 public:
  // The face at index of the bytes; null when they hold none.
  static std::shared_ptr<FontFace> fromBytes(std::vector<uint8_t> bytes, int index = 0);
  static std::shared_ptr<FontFace> fromFile(const std::string& path, int index = 0);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  // The family the face declares (its English name where it has several).
  const std::string& family() const { return family_; }
  const std::string& style() const { return style_; }
  bool hasGlyph(char32_t cp) const;
  // Ascent and descent (positive below the baseline) per unit of font size.
  double ascentPerSize() const { return ascent_; }
  double descentPerSize() const { return descent_; }

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  FontFace() = default;
  std::unique_ptr<Impl> impl_;
  std::string family_;
  std::string style_;
  double ascent_ = 0;
  double descent_ = 0;
};

// A face at a size in pixels.
class Font {
 public:
  Font() = default;
  Font(std::shared_ptr<const FontFace> face, double size) : face_(std::move(face)), size_(size) {}
  explicit operator bool() const { return face_ != nullptr && size_ > 0; }
  const std::shared_ptr<const FontFace>& face() const { return face_; }
  double size() const { return size_; }
  double ascent() const { return face_ ? face_->ascentPerSize() * size_ : 0; }
  double descent() const { return face_ ? face_->descentPerSize() * size_ : 0; }

 private:
  std::shared_ptr<const FontFace> face_;
  double size_ = 0;
};

// The process's registered faces and fontconfig's faces.
class FontRegistry {
 public:
  static constexpr std::string_view kFallbackPattern = "sans-serif:lang=ja";

  static FontRegistry& shared();

  // Registers the face in the bytes under its declared family; the family, or nothing when
  // the bytes hold no face or a face of that family is registered already.
  std::optional<std::string> registerFace(std::vector<uint8_t> bytes);
  // Drops the family's registration; false when it was not registered.
  bool unregisterFamily(std::string_view family);
  bool isRegistered(std::string_view family) const;

  // The registered face of the family; null when none.
  std::shared_ptr<const FontFace> registeredFace(std::string_view family) const;
  // The registered face of the family, else the fallback face.
  Font font(std::string_view family, double size) const;
  // fontconfig's best match for "sans-serif:lang=ja"; null when fontconfig finds no face.
  std::shared_ptr<const FontFace> fallbackFace() const;
  // The face fontconfig offers for a code point (in the order it sorts "sans-serif:lang=ja"),
  // null when no installed face has it. Answers are kept per code point.
  std::shared_ptr<const FontFace> faceFor(char32_t cp) const;

 private:
  FontRegistry();
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zeph::canvas
