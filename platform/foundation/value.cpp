/*
 * Implements the parts of Value that reach through its shared pointers: accessors for data, arrays
 * and dictionaries, subscripts, equality and a printable form. Subscripts build on the accessors
 * and fall back to one shared null value, so lookups can be chained through missing members.
 * Equality and debugString() both recurse through nested containers.
 */
#include "platform/foundation/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zeph::foundation {

namespace {
// Subscripts return references, so a miss needs an object that outlives the call.
const Value kNull;
}

const Data* Value::asData() const {
  auto p = std::get_if<DataPtr>(&v_);
  // The pointer is borrowed: it stays valid while some Value still holds this tree.
  return p ? p->get() : nullptr;
}

const Array* Value::asArray() const {
  auto p = std::get_if<ArrayPtr>(&v_);
  return p ? p->get() : nullptr;
}

const Dictionary* Value::asDictionary() const {
  auto p = std::get_if<DictionaryPtr>(&v_);
  return p ? p->get() : nullptr;
}

const Value& Value::operator[](std::string_view key) const {
  const Dictionary* d = asDictionary();
  if (!d) return kNull;
  // The map's transparent comparator lets find() take the string_view without building a
  // std::string.
  auto it = d->find(key);
  return it == d->end() ? kNull : it->second;
}

const Value& Value::operator[](size_t index) const {
  const Array* a = asArray();
  return a && index < a->size() ? (*a)[index] : kNull;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null:
      return true;
    // Data, arrays and dictionaries are dereferenced because comparing the variants would compare
    // their shared pointers, making equal trees in separate allocations differ.
    case Value::Kind::Data:
      return *a.asData() == *b.asData();
    case Value::Kind::Array:
      return *a.asArray() == *b.asArray();
    case Value::Kind::Dictionary:
      return *a.asDictionary() == *b.asDictionary();
    default:
      return a.v_ == b.v_;
  }
}

const char* kindName(Value::Kind kind) {
  // Indexed by Kind, so the order must follow the enum, which in turn must follow the variant's
  // alternatives.
  static const char* const names[] = {"null", "bool", "integer", "double",     "string",
                                      "data", "date", "array",   "dictionary", "object"};
  return names[static_cast<int>(kind)];
}

std::string Value::debugString() const {
  switch (kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return *asBool() ? "true" : "false";
    case Kind::Integer:
      return std::to_string(*asInteger());
    case Kind::Double: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, *asDouble());
      // The suffix tells a double from an integer: 1.0 prints as 1d, the integer 1 as 1.
      return std::string(buf, r.ptr) + "d";
    }
    case Kind::String:
      return "\"" + *asString() + "\"";
    case Kind::Data: {
      std::string s = "<";
      char hex[3];
      for (uint8_t b : *asData()) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        s += hex;
      }
      return s + ">";
    }
    case Kind::Date: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, asDate()->seconds);
      return "date(" + std::string(buf, r.ptr) + ")";
    }
    case Kind::Array: {
      std::string s = "[";
      // A size above 1 means an element already follows the bracket, so 1 and 2 give [1, 2].
      for (const Value& v : *asArray()) s += (s.size() > 1 ? ", " : "") + v.debugString();
      return s + "]";
    }
    case Kind::Dictionary: {
      std::string s = "{";
      for (const auto& [k, v] : *asDictionary())
        s += (s.size() > 1 ? ", \"" : "\"") + k + "\": " + v.debugString();
      return s + "}";
    }
    case Kind::Object:
      return std::string("object(") + (asObject()->type ? asObject()->type->name() : "?") + ")";
  }
  return "?";
}

}  // namespace zeph::foundation
