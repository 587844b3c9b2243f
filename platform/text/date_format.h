// Dates as text by Unicode date patterns ("yyyy/MM/dd(EEE) HH:mm") or by templates whose
// best pattern the locale chooses ("M/d (EEE) H:m"), on ICU; the full-width/half-width
// transform and the lower case of Unicode text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zeph::text {

class DateFormat {
 public:
  // locale: an ICU locale name ("ja_JP", "en_US_POSIX"), or empty for the default (from
  // LC_ALL, LC_TIME or LANG). zone: an Olson name ("Asia/Tokyo"), or empty for local time
  // (TZ, else the system's). Nothing when the locale, zone or pattern is not usable.
  static std::optional<DateFormat> withPattern(std::string_view pattern, std::string_view locale,
                                               std::string_view zone);
  static std::optional<DateFormat> withTemplate(std::string_view skeleton, std::string_view locale,
                                                std::string_view zone);
  // The Japanese form: locale "ja_JP", zone "Asia/Tokyo", Gregorian calendar.
  static std::optional<DateFormat> japan(std::string_view pattern);

  DateFormat(DateFormat&&) noexcept;
  DateFormat& operator=(DateFormat&&) noexcept;
  ~DateFormat();

  // The moment (seconds since 1970, fractions kept to the millisecond) as UTF-8 text.
  std::string format(double unixSeconds) const;
  // The pattern in use (for a template: the one the locale chose).
  std::string pattern() const;

 private:
  struct Impl;
  explicit DateFormat(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

enum class WidthDirection { FullwidthToHalfwidth, HalfwidthToFullwidth };
// Unicode's "Fullwidth-Halfwidth" transform and its inverse on UTF-8 text; nothing for text
// that is not UTF-8.
std::optional<std::string> transformWidth(std::string_view utf8, WidthDirection direction);
// Unicode's full lower case (no language's rules) of UTF-8 text; nothing for text that is not
// UTF-8.
std::optional<std::string> lowercase(std::string_view utf8);

}  // namespace zeph::text
