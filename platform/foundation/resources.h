// The application's resource folder and property lists in XML form.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/foundation/value.h"

namespace zeph::foundation {

// A folder of resources. The main one is "share/zeph-mobile" beside the "lib"
// folder that holds the framework (for programs linked without it: beside the
// folder of the executable), unless a test put another in place.
class Bundle {
 public:
  explicit Bundle(std::filesystem::path folder) : folder_(std::move(folder)) {}
  static Bundle main();
  // Makes `folder` the main bundle's folder (an empty path restores the default).
  static void setMainFolder(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path resource(std::string_view name) const { return folder_ / name; }

  friend bool operator==(const Bundle&, const Bundle&) = default;

 private:
  std::filesystem::path folder_;
};

// The value of an XML property list (plist, dict, array, string, integer, real,
// true, false, data, date); nothing when the text is not one. Documents that use
// entities other than the predefined ones are refused, and nothing is fetched.
std::optional<Value> parsePropertyList(std::string_view xml);
std::optional<Value> readPropertyList(const std::filesystem::path& file);

// The XML property list of a value, which `parsePropertyList` reads back: dates in whole
// seconds (UTC) of the years 1 to 9999, reals in their shortest exact form ("nan", "inf", "-inf"
// too), data as Base64. Nulls and objects have no form and are left out (with their dictionary
// keys); characters XML cannot carry (control characters, bytes that are not UTF-8) are written as
// U+FFFD.
std::string writePropertyList(const Value& value);

}  // namespace zeph::foundation
