#include "platform/foundation/settings_codec.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/foundation/base64.h"
#include "platform/foundation/json_reader.h"

namespace zeph::foundation {

namespace {

using json = nlohmann::json;
constexpr int kMaxDepth = kMaxJsonDepth;

std::string escapeKey(const std::string& key) { return key.starts_with('$') ? "$" + key : key; }

json encode(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Object:
      return nullptr;
    case Value::Kind::Bool:
      return *v.asBool();
    case Value::Kind::Integer:
      return *v.asInteger();
    case Value::Kind::Double: {
      double d = *v.asDouble();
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
      for (const Value& e : *v.asArray()) a.push_back(encode(e));
      return a;
    }
    case Value::Kind::Dictionary: {
      json o = json::object();
      for (const auto& [k, e] : *v.asDictionary()) o[escapeKey(k)] = encode(e);
      return o;
    }
  }
  return nullptr;
}

std::optional<Value> decode(const json& j, int depth);

std::optional<Value> decodeSpecial(const std::string& key, const json& j) {
  if (key == "$data" && j.is_string()) {
    auto data = base64Decode(j.get_ref<const std::string&>());
    if (data) return Value(std::move(*data));
  } else if (key == "$date" && j.is_number()) {
    return Value(Date{j.get<double>()});
  } else if (key == "$real" && j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "nan") return Value(std::numeric_limits<double>::quiet_NaN());
    if (s == "inf") return Value(std::numeric_limits<double>::infinity());
    if (s == "-inf") return Value(-std::numeric_limits<double>::infinity());
  }
  return std::nullopt;
}

std::optional<Dictionary> decodeObject(const json& j, int depth) {
  Dictionary d;
  for (const auto& [k, e] : j.items()) {
    // Keys of stored dictionaries that begin with "$" carry one more.
    if (k.starts_with('$') && !k.starts_with("$$")) return std::nullopt;
    auto v = decode(e, depth + 1);
    if (!v) return std::nullopt;
    d.emplace(k.starts_with('$') ? k.substr(1) : k, std::move(*v));
  }
  return d;
}

std::optional<Value> decode(const json& j, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  switch (j.type()) {
    case json::value_t::null:
      return Value();
    case json::value_t::boolean:
      return Value(j.get<bool>());
    case json::value_t::number_integer:
      return Value(j.get<int64_t>());
    case json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return Value(int64_t(u));
      return Value(double(u));
    }
    case json::value_t::number_float:
      return Value(j.get<double>());
    case json::value_t::string:
      return Value(j.get<std::string>());
    case json::value_t::array: {
      Array a;
      a.reserve(j.size());
      for (const json& e : j) {
        auto v = decode(e, depth + 1);
        if (!v) return std::nullopt;
        a.push_back(std::move(*v));
      }
      return Value(std::move(a));
    }
    case json::value_t::object: {
      if (j.size() == 1) {
        const auto it = j.begin();
        if (it.key().starts_with('$') && !it.key().starts_with("$$"))
          return decodeSpecial(it.key(), it.value());
      }
      auto d = decodeObject(j, depth);
      if (!d) return std::nullopt;
      return Value(std::move(*d));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

bool isStorable(const Value& value) {
  if (value.isObject()) return false;
  if (value.isDate() && !std::isfinite(value.asDate()->seconds)) return false;
  if (const Array* a = value.asArray()) {
    for (const Value& e : *a)
      if (!isStorable(e)) return false;
  } else if (const Dictionary* d = value.asDictionary()) {
    for (const auto& [k, e] : *d)
      if (!isStorable(e)) return false;
  }
  return true;
}

std::string encodeSettings(const Dictionary& settings, bool pretty) {
  json o = json::object();
  for (const auto& [k, v] : settings) o[escapeKey(k)] = encode(v);
  return o.dump(pretty ? 1 : -1, '\t', false, json::error_handler_t::replace);
}

std::optional<Dictionary> decodeSettings(std::string_view text) {
  auto j = readJson(text, kMaxDepth);
  if (!j || !j->is_object()) return std::nullopt;
  return decodeObject(*j, 0);
}

}  // namespace zeph::foundation
