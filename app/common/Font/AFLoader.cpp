/*
 * Reads the font file from the main bundle, checks that it parses as a font face, then registers
 * it for use by family name. The stored family name is the whole state: when set it marks a
 * registration that unload can undo, and when unset fonts are requested with an empty name. One
 * mutex guards it, and the destructor unloads.
 */
#include "app/common/Font/AFLoader.h"

#include <fstream>
#include <iterator>

#include "app/common/Log/TQLog.h"
#include "platform/foundation/resources.h"

AFLoader& AFLoader::sharedLoader() {
  static AFLoader loader;
  return loader;
}

AFLoader::~AFLoader() { unload(); }

std::optional<std::vector<uint8_t>> AFLoader::ttfData(bool flag) const {
  if (flag) return std::nullopt;
  std::ifstream in(zeph::foundation::Bundle::main().resource(kResourceName), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

bool AFLoader::load() {
  std::lock_guard lock(mutex_);
  if (family_) return false;
  std::optional<std::vector<uint8_t>> data = ttfData(false);
  if (!data) {
    TQLog("ttfData: failed.");
    return false;
  }
  auto face = zeph::canvas::FontFace::fromBytes(*data);
  if (!face) {
    TQLog("CGFontCreateWithDataProvider() failed.");
    return false;
  }
  // The parse check has to come first: this call moves the bytes away, so nothing may read data
  // after it.
  std::optional<std::string> family =
      zeph::canvas::FontRegistry::shared().registerFace(std::move(*data));
  if (!family) {
    TQLog("CTFontManagerRegisterGraphicsFont() failed.");
    return false;
  }
  family_ = std::move(family);
  return true;
}

bool AFLoader::unload() {
  std::lock_guard lock(mutex_);
  if (!family_) return false;
  if (!zeph::canvas::FontRegistry::shared().unregisterFamily(*family_))
    TQLog("CTFontManagerUnregisterGraphicsFont failed.");
  // Cleared even when unregistering fails, so a later load can try again.
  family_.reset();
  return true;
}

bool AFLoader::isLoaded() const {
  std::lock_guard lock(mutex_);
  return family_.has_value();
}

std::string AFLoader::familyName() const {
  std::lock_guard lock(mutex_);
  return family_ ? *family_ : std::string();
}

// familyName takes and releases mutex_ itself; holding the lock here as well would deadlock.
zeph::canvas::Font AFLoader::aribFontWithSize(double size) const {
  return zeph::canvas::FontRegistry::shared().font(familyName(), size);
}
