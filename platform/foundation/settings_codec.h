// The JSON form of stored settings. Kinds JSON lacks are objects of one member:
// data {"$data": base64}, dates {"$date": seconds since 1970}, and doubles JSON
// cannot spell {"$real": "nan" | "inf" | "-inf"}. A dictionary key beginning with
// "$" is written with one more "$", so every kind reads back as itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace zeph::foundation {

// Objects and dates of no finite time cannot be stored: false when the value holds one.
bool isStorable(const Value& value);

// The dictionary as JSON text (objects inside become null). Strings are UTF-8;
// bytes that are not valid UTF-8 become U+FFFD.
std::string encodeSettings(const Dictionary& settings, bool pretty = true);
// The dictionary of a JSON text; nothing when it is not JSON, not an object, nests
// deeper than 512 levels or misuses a "$" form.
std::optional<Dictionary> decodeSettings(std::string_view text);

// Writes compact settings text piece by piece: the text encodeSettings(…, false) writes of the
// dictionaries and arrays the same calls describe, without building them first. Members come
// in key order (as a Dictionary keeps them); each key is followed by one value, dictionary or
// array.
class SettingsWriter {
 public:
  explicit SettingsWriter(std::string& out) : out_(out) {}

  void beginDictionary();
  void endDictionary();
  void beginArray();
  void endArray();
  void key(std::string_view key);
  void value(const Value& value);
  void integer(int64_t value);
  void boolean(bool value);
  void string(std::string_view value);
  void date(double seconds);

 private:
  void separate();

  std::string& out_;
  bool needComma_ = false;  // a member or element came before in the open container
  bool afterKey_ = false;   // the next value is a member's
};

}  // namespace zeph::foundation
