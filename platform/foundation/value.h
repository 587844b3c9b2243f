// Property-list values: null, bool, 64-bit integer, double, string, data, date,
// array and dictionary, plus an opaque object (for notification senders and
// payloads). Arrays and dictionaries are shared immutable trees, so copies are cheap.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace zeph::foundation {

class Value;

using Data = std::vector<uint8_t>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

// An instant as seconds since 1970-01-01 00:00:00 UTC.
struct Date {
  double seconds = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

// Any object held by a shared pointer; compared by identity.
struct Object {
  std::shared_ptr<const void> pointer;
  const std::type_info* type = nullptr;
  friend bool operator==(const Object& a, const Object& b) { return a.pointer == b.pointer; }
};

class Value {
 public:
  enum class Kind { Null, Bool, Integer, Double, String, Data, Date, Array, Dictionary, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(unsigned i) : v_(int64_t{i}) {}
  Value(long i) : v_(int64_t{i}) {}
  Value(long long i) : v_(int64_t{i}) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(double{f}) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(Data d) : v_(std::make_shared<const Data>(std::move(d))) {}
  Value(Date d) : v_(d) {}
  Value(Array a) : v_(std::make_shared<const Array>(std::move(a))) {}
  Value(Dictionary d) : v_(std::make_shared<const Dictionary>(std::move(d))) {}
  Value(Object o) : v_(std::move(o)) {}

  // Wraps an object of any class; object<T>() gives it back.
  template <class T>
  static Value fromObject(std::shared_ptr<T> p) {
    return Value(Object{std::shared_ptr<const void>(std::move(p)), &typeid(T)});
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInteger() const { return kind() == Kind::Integer; }
  bool isDouble() const { return kind() == Kind::Double; }
  bool isNumber() const { return isBool() || isInteger() || isDouble(); }
  bool isString() const { return kind() == Kind::String; }
  bool isData() const { return kind() == Kind::Data; }
  bool isDate() const { return kind() == Kind::Date; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isDictionary() const { return kind() == Kind::Dictionary; }
  bool isObject() const { return kind() == Kind::Object; }

  // Each accessor answers its kind's value, or nothing for another kind.
  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const int64_t* asInteger() const { return std::get_if<int64_t>(&v_); }
  const double* asDouble() const { return std::get_if<double>(&v_); }
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const Data* asData() const;
  const Date* asDate() const { return std::get_if<Date>(&v_); }
  const Array* asArray() const;
  const Dictionary* asDictionary() const;
  const Object* asObject() const { return std::get_if<Object>(&v_); }

  template <class T>
  std::shared_ptr<const T> object() const {
    const Object* o = asObject();
    if (!o || !o->type || *o->type != typeid(T)) return nullptr;
    return std::static_pointer_cast<const T>(o->pointer);
  }

  // Dictionary member or null; array element or null.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](size_t index) const;

  // Equal kinds and equal contents (objects by identity); a double and an
  // integer are different values.
  friend bool operator==(const Value& a, const Value& b);

  // A readable form for test messages.
  std::string debugString() const;

 private:
  using DataPtr = std::shared_ptr<const Data>;
  using ArrayPtr = std::shared_ptr<const Array>;
  using DictionaryPtr = std::shared_ptr<const Dictionary>;
  std::variant<std::monostate, bool, int64_t, double, std::string, DataPtr, Date, ArrayPtr,
               DictionaryPtr, Object>
      v_;
};

const char* kindName(Value::Kind kind);

}  // namespace zeph::foundation
