// The settings and property-list readers on any bytes: no crash, and what the
// settings reader accepts is written and read back unchanged, in the text nlohmann writes of
// the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/resources.h"
#include "platform/foundation/settings_codec.h"
#include "settings_reference.h"

using namespace zeph::foundation;

namespace {
// Equal, taking NaN as equal to itself.
bool same(const Value& a, const Value& b) {
  if (a.isDouble() && b.isDouble() && *a.asDouble() != *a.asDouble())
    return *b.asDouble() != *b.asDouble();
  if (a.isArray() && b.isArray()) {
    if (a.asArray()->size() != b.asArray()->size()) return false;
    for (size_t i = 0; i < a.asArray()->size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  if (a.isDictionary() && b.isDictionary()) {
    if (a.asDictionary()->size() != b.asDictionary()->size()) return false;
    for (const auto& [k, v] : *a.asDictionary())
      if (!b.asDictionary()->count(k) || !same(v, b[k])) return false;
    return true;
  }
  return a == b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto settings = decodeSettings(text)) {
    auto again = decodeSettings(encodeSettings(*settings, false));
    if (!again || !same(Value(*settings), Value(*again))) std::abort();
    for (bool pretty : {false, true})
      if (encodeSettings(*settings, pretty) != testing::referenceText(*settings, pretty))
        std::abort();
  }
  (void)parsePropertyList(text);
  return 0;
}
