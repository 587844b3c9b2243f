/*
 * Wraps ICU to format moments by a date pattern and to change the width or case of UTF-8 text.
 * Patterns, templates and the Japanese form all end in one builder, which resolves the locale and
 * zone, creates the formatter and then replaces its calendar and zone. A template first becomes a
 * concrete pattern through the locale's generator. The text transforms convert their input to
 * ICU's UTF-16 and back and compare, to detect malformed bytes before changing anything. Failures
 * reported by ICU come back as an empty optional.
 */
#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/text/date_format.h"

namespace zeph::text {

namespace {

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

icu::UnicodeString fromUtf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// The locale of the environment, as POSIX resolves LC_TIME ("ja_JP.UTF-8" -> "ja_JP").
icu::Locale defaultLocale() {
  const char* name = nullptr;
  for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* v = std::getenv(var);
    // An empty variable counts as unset, so the search goes on to the next one.
    if (v && *v) {
      name = v;
      break;
    }
  }
  std::string n = name ? name : "";
  // Cuts off the codeset and modifier, so "de_DE.UTF-8@euro" gives "de_DE". With neither present,
  // find_first_of returns npos and the whole name stays.
  n = n.substr(0, n.find_first_of(".@"));
  if (n.empty() || n == "C" || n == "POSIX") return icu::Locale("en_US_POSIX");
  return icu::Locale(n.c_str());
}

std::unique_ptr<icu::TimeZone> zoneFor(std::string_view zone) {
  if (zone.empty()) {
    // ICU reads TZ once; the zone of the moment is asked for each formatter.
    const char* tz = std::getenv("TZ");
    if (tz && *tz) {
      // POSIX allows a leading colon, so ":Asia/Tokyo" is looked up as "Asia/Tokyo".
      std::string name = tz[0] == ':' ? tz + 1 : tz;
      std::unique_ptr<icu::TimeZone> z(icu::TimeZone::createTimeZone(name.c_str()));
      // ICU answers an unrecognised name with its unknown zone rather than null, hence the
      // comparison. Such a TZ value falls through to the host's zone.
      if (z && *z != icu::TimeZone::getUnknown()) return z;
    }
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
  }
  std::unique_ptr<icu::TimeZone> z(icu::TimeZone::createTimeZone(fromUtf8(zone)));
  // A zone the caller named gets no fallback: the unknown zone behaves like GMT and would give
  // wrong times without any error.
  if (!z || *z == icu::TimeZone::getUnknown()) return nullptr;
  return z;
}

}  // namespace

struct DateFormat::Impl {
  std::unique_ptr<icu::SimpleDateFormat> format;
};

DateFormat::DateFormat(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DateFormat::DateFormat(DateFormat&&) noexcept = default;
DateFormat& DateFormat::operator=(DateFormat&&) noexcept = default;
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
DateFormat::~DateFormat() = default;

std::optional<DateFormat> DateFormat::withPattern(std::string_view pattern, std::string_view locale,
                                                  std::string_view zone) {
  icu::Locale loc = locale.empty() ? defaultLocale() : icu::Locale(std::string(locale).c_str());
  if (loc.isBogus()) return std::nullopt;
  auto tz = zoneFor(zone);
  if (!tz) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(fromUtf8(pattern), loc, status);
  if (U_FAILURE(status)) return std::nullopt;
  // Gregorian throughout, whatever calendar the locale prefers.
  status = U_ZERO_ERROR;
  // The calendar copies the zone, so tz is still owned here and can be handed to the formatter
  // below.
  auto calendar = std::make_unique<icu::GregorianCalendar>(*tz, loc, status);
  if (U_FAILURE(status)) return std::nullopt;
  // Both adopt calls take ownership, hence release(). The calendar goes first, because the zone is
  // applied to the calendar the formatter holds at that moment.
  format->adoptCalendar(calendar.release());
  format->adoptTimeZone(tz.release());
  auto impl = std::make_unique<Impl>();
  impl->format = std::move(format);
  return DateFormat(std::move(impl));
}

std::optional<DateFormat> DateFormat::withTemplate(std::string_view skeleton,
                                                   std::string_view locale, std::string_view zone) {
  icu::Locale loc = locale.empty() ? defaultLocale() : icu::Locale(std::string(locale).c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(loc, status));
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString best = generator->getBestPattern(fromUtf8(skeleton), status);
  if (U_FAILURE(status)) return std::nullopt;
  // Passes on the locale already resolved, so that the pattern and the formatter use the same one.
  return withPattern(toUtf8(best), std::string(loc.getName()), zone);
}

std::optional<DateFormat> DateFormat::japan(std::string_view pattern) {
  return withPattern(pattern, "ja_JP", "Asia/Tokyo");
}

std::string DateFormat::format(double unixSeconds) const {
  icu::UnicodeString out;
  // Rounds to the nearest millisecond, also before 1970: 1.2346 gives 1235 and -1.2346 gives
  // -1235. A plain cast would cut towards zero.
  double ms = std::floor(unixSeconds * 1000.0 + 0.5);
  impl_->format->format(static_cast<UDate>(ms), out);
  return toUtf8(out);
}

std::string DateFormat::pattern() const {
  icu::UnicodeString p;
  impl_->format->toPattern(p);
  return toUtf8(p);
}

std::optional<std::string> transformWidth(std::string_view utf8, WidthDirection direction) {
  // A transliterator is not to be shared between threads: one per thread and direction.
  thread_local std::unique_ptr<icu::Transliterator> made[2];
  int which = direction == WidthDirection::FullwidthToHalfwidth ? 0 : 1;
  if (!made[which]) {
    UErrorCode status = U_ZERO_ERROR;
    made[which].reset(icu::Transliterator::createInstance(
        "Fullwidth-Halfwidth", which == 0 ? UTRANS_FORWARD : UTRANS_REVERSE, status));
    // Leaves the slot empty after a failure, so the next call on this thread tries again.
    if (U_FAILURE(status)) made[which].reset();
  }
  icu::Transliterator* t = made[which].get();
  if (!t) return std::nullopt;
  icu::UnicodeString s = fromUtf8(utf8);
  if (s.isBogus()) return std::nullopt;
  // fromUTF8 replaces malformed bytes; refuse those instead of inventing characters.
  std::string round;
  s.toUTF8String(round);
  if (round != utf8) return std::nullopt;
  t->transliterate(s);
  return toUtf8(s);
}

std::optional<std::string> lowercase(std::string_view utf8) {
  icu::UnicodeString s = fromUtf8(utf8);
  if (s.isBogus()) return std::nullopt;
  std::string round;
  s.toUTF8String(round);
  // A malformed byte such as 0xFF becomes U+FFFD, which is written back as three bytes and so
  // differs from the input. A genuine U+FFFD comes back unchanged and is accepted.
  if (round != utf8) return std::nullopt;
  // The root locale keeps the result independent of the environment: "I" becomes "i", not the
  // dotless letter of Turkish rules.
  s.toLower(icu::Locale::getRoot());
  return toUtf8(s);
}

}  // namespace zeph::text
