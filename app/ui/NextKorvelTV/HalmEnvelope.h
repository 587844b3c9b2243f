// The envelope of the HTML bridge: one JSON object per WebSocket text frame, {"ApiName",
// "SessionId", "Data"} in requests and events, with "Result" in replies; and the typed reads of
// a request's "Data", which refuse a member of the wrong type or width instead of reading it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zeph::bridge {

using Json = nlohmann::json;

// Requests nest at most this many arrays and objects; deeper ones are not read.
inline constexpr size_t kMaxRequestDepth = 64;

// The request's JSON value; nothing when the bytes are not JSON or nest too deeply.
std::optional<Json> parseRequest(std::string_view bytes);

// The envelope {"ApiName": name, "SessionId": sessionId, "Data": data, "Result": "success" or
// "failure"}, pretty-printed; nothing when there is no data. Text that is not UTF-8 is replaced.
std::optional<std::string> makeSendJsonData(std::string_view apiName, const Json& sessionId,
                                            const std::optional<Json>& data, bool success);

// Reads of JSON values by the widths the requests use. A number read as an integer must have
// no fraction (7.0 reads as 7, 7.5 does not read); nothing is read from a string, a boolean,
// null or a container.
namespace read {
std::optional<uint16_t> u16(const Json& v);     // 0 to 65535
std::optional<uint32_t> u32(const Json& v);     // 0 to 2^32 - 1
std::optional<int64_t> integer(const Json& v);  // a 64-bit signed integer
std::optional<double> finite(const Json& v);    // any finite number
std::optional<bool> boolean(const Json& v);     // true or false
}  // namespace read

// The members of a request's "Data", read one by one; the first member that does not read
// names the failure ("invalid NAME").
class DataReader {
 public:
  // data: the request's "Data", or null when it has none.
  explicit DataReader(const Json* data) : data_(data) {}

  std::optional<uint16_t> u16(const char* name) { return take(name, read::u16); }
  std::optional<uint32_t> u32(const char* name) { return take(name, read::u32); }
  // 0 to 2^32 - 1, of which the low 16 or 8 bits are kept.
  std::optional<uint16_t> low16(const char* name);
  std::optional<uint8_t> low8(const char* name);
  std::optional<int64_t> integer(const char* name) { return take(name, read::integer); }
  std::optional<double> finite(const char* name) { return take(name, read::finite); }
  // A finite number from min to max.
  std::optional<double> inRange(const char* name, double min, double max);
  std::optional<bool> boolean(const char* name) { return take(name, read::boolean); }
  // A member of any kind, null included (logged, never refused); null when absent.
  const Json* any(const char* name) const;

  bool ok() const { return failed_.empty(); }
  // "invalid NAME" of the first failure.
  std::string errorInfo() const { return "invalid " + failed_; }
  void fail(std::string name) {
    if (failed_.empty()) failed_ = std::move(name);
  }

 private:
  template <class F>
  auto take(const char* name, F f) -> decltype(f(std::declval<const Json&>())) {
    const Json* v = member(name);
    if (v) {
      auto got = f(*v);
      if (got) return got;
    }
    fail(name);
    return std::nullopt;
  }
  const Json* member(const char* name) const;

  const Json* data_;
  std::string failed_;
};

}  // namespace zeph::bridge
