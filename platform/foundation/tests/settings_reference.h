// The settings' JSON text as nlohmann's dump writes the tree of the same values: the reference
// the codec's own writer is held to.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/foundation/base64.h"
#include "platform/foundation/value.h"

namespace zeph::foundation::testing {

// Recurses through arrays and dictionaries. Data, dates and non-finite doubles become an object
// with one "$" key, since JSON has no form of its own for them.
inline nlohmann::json referenceTree(const Value& v) {
  using json = nlohmann::json;
  switch (v.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Object:
      return nullptr;
    case Value::Kind::Bool:
      return *v.asBool();
    case Value::Kind::Integer:
      return *v.asInteger();
    case Value::Kind::Double: {
      const double d = *v.asDouble();
      // nlohmann turns a braced list of pairs that start with a string into an object, here
      // {"$real": "nan"}. Left as a number, NaN would be dumped as null.
      if (std::isnan(d)) return json{{"$real", "nan"}};
      if (std::isinf(d)) return json{{"$real", d > 0 ? "inf" : "-inf"}};
      return d;
    }
    case Value::Kind::String:
      return *v.asString();
    case Value::Kind::Data:
      return json{{"$data", base64Encode(*v.asData())}};
    case Value::Kind::Date:
      return json{{"$date", v.asDate()->seconds}};
    case Value::Kind::Array: {
      json a = json::array();
      for (const Value& e : *v.asArray()) a.push_back(referenceTree(e));
      return a;
    }
    case Value::Kind::Dictionary: {
      json o = json::object();
      // A key starting with "$" gets one more, so "$data" becomes "$$data" and cannot be taken for
      // the data form.
      for (const auto& [k, e] : *v.asDictionary())
        o[k.starts_with('$') ? "$" + k : k] = referenceTree(e);
      return o;
    }
  }
  return nullptr;
}

inline std::string referenceText(const Dictionary& settings, bool pretty) {
  // Indents by one tab a level, or writes compactly for -1; replace puts U+FFFD for bad UTF-8
  // where the default would throw.
  return referenceTree(Value(settings))
      .dump(pretty ? 1 : -1, '\t', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zeph::foundation::testing
