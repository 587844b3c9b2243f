/*
 * Turns request text into a JSON value, builds the text of a reply, and reads typed values out of
 * JSON. Incoming bytes pass a depth scan before the parser sees them. Integer reads share one
 * sign-and-magnitude form, which each width then checks against its own range. The reader's typed
 * reads return nothing for a missing or unfit member and record its name, so a caller can make
 * several reads and ask ok() once at the end.
 */
#include "HalmEnvelope.h"

#include <cmath>
#include <limits>

namespace zeph::bridge {

namespace {

// Arrays and objects nest no deeper than the limit (brackets inside strings do not count).
bool withinDepth(std::string_view text, size_t limit) {
  // One pass with a counter and no recursion, so deep input costs no stack here. With a limit of
  // 64, the 65th open bracket ends the scan.
  size_t depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket leaves the depth at zero, where the unsigned counter would
      // otherwise wrap; the parser rejects such text later.
      --depth;
    }
  }
  return true;
}

// The integer a JSON number holds, as sign and magnitude: integers, and floats without a
// fraction within 64 bits.
struct Integral {
  bool negative = false;
  uint64_t magnitude = 0;
};

std::optional<Integral> integralOf(const Json& v) {
  if (v.is_number_unsigned()) return Integral{false, v.get<uint64_t>()};
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i >= 0) return Integral{false, static_cast<uint64_t>(i)};
    // Negating the smallest int64_t would overflow, so 1 is added first: for -2^63, -(i + 1) is
    // 2^63 - 1, and the unsigned + 1 makes 2^63.
    return Integral{true, static_cast<uint64_t>(-(i + 1)) + 1};
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // This is 2^64; converting a double that large to uint64_t is undefined.
    if (std::fabs(d) >= 18446744073709551616.0) return std::nullopt;
    if (d < 0) return Integral{true, static_cast<uint64_t>(-d)};
    return Integral{false, static_cast<uint64_t>(d)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Json> parseRequest(std::string_view bytes) {
  if (!withinDepth(bytes, kMaxRequestDepth)) return std::nullopt;
  // With exceptions turned off, a syntax error comes back as a discarded value.
  Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<std::string> makeSendJsonData(std::string_view apiName, const Json& sessionId,
                                            const std::optional<Json>& data, bool success) {
  if (!data) return std::nullopt;
  Json envelope = {{"ApiName", std::string(apiName)},
                   {"SessionId", sessionId},
                   {"Data", *data},
                   {"Result", success ? "success" : "failure"}};
  return envelope.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace read {

std::optional<uint16_t> u16(const Json& v) {
  auto i = integralOf(v);
  if (!i || i->negative || i->magnitude > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(i->magnitude);
}

std::optional<uint32_t> u32(const Json& v) {
  auto i = integralOf(v);
  if (!i || i->negative || i->magnitude > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(i->magnitude);
}

std::optional<int64_t> integer(const Json& v) {
  auto i = integralOf(v);
  if (!i) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!i->negative) {
    if (i->magnitude > kMax) return std::nullopt;
    return static_cast<int64_t>(i->magnitude);
  }
  if (i->magnitude > kMax + 1) return std::nullopt;
  // The magnitude 2^63 has no positive int64_t to negate, so the minimum is returned directly.
  if (i->magnitude == kMax + 1) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(i->magnitude);
}

std::optional<double> finite(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<bool> boolean(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

}  // namespace read

const Json* DataReader::member(const char* name) const {
  // Absent or non-object data makes every member look absent, so typed reads fail and any() gives
  // null.
  if (!data_ || !data_->is_object()) return nullptr;
  auto it = data_->find(name);
  if (it == data_->end()) return nullptr;
  return &*it;
}

const Json* DataReader::any(const char* name) const { return member(name); }

std::optional<uint16_t> DataReader::low16(const char* name) {
  auto v = u32(name);
  if (!v) return std::nullopt;
  // For example, 65537 (0x10001) reads as 1.
  return static_cast<uint16_t>(*v & 0xFFFF);
}

std::optional<uint8_t> DataReader::low8(const char* name) {
  auto v = u32(name);
  if (!v) return std::nullopt;
  return static_cast<uint8_t>(*v & 0xFF);
}

std::optional<double> DataReader::inRange(const char* name, double min, double max) {
  auto v = finite(name);
  if (!v) return std::nullopt;
  if (*v < min || *v > max) {
    // The number itself read well, so finite() has recorded no failure for it.
    fail(name);
    return std::nullopt;
  }
  return v;
}

}  // namespace zeph::bridge
