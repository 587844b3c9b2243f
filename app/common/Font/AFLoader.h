// The caption font: "CaptionFont.ttf" of the main bundle (a plain TrueType file) registered for
// the process under the family it declares, and fonts of it at a size for the caption view and
// the interface's labels. Without it, fonts come from fontconfig's "sans-serif:lang=ja".
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/canvas/font.h"

class AFLoader {
 public:
  static constexpr const char* kResourceName = "CaptionFont.ttf";

  static AFLoader& sharedLoader();

  // Registers the font; false when it is registered already or a step fails (logged).
  bool load();
  // Drops the registration; false when none was made.
  bool unload();
  bool isLoaded() const;
  // The family registered ("IPAGothic" for the bundled font); empty when not loaded.
  std::string familyName() const;

  // The caption font at the size, or the system's Japanese font at it.
  zeph::canvas::Font aribFontWithSize(double size) const;
  // The font resource's bytes; none when asked with true or when it cannot be read. (The bytes
  // are a plain font file: nothing is deciphered.)
  std::optional<std::vector<uint8_t>> ttfData(bool flag) const;

  ~AFLoader();

 private:
  AFLoader() = default;
  mutable std::mutex mutex_;
  std::optional<std::string> family_;
};
