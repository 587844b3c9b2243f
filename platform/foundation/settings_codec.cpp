/*
 * Turns settings dictionaries into JSON text and back. Writer appends straight to a caller's
 * string and recurses through nested values; encodeSettings reserves that string and starts it at
 * level 0. SettingsWriter yields the same compact text from a stream of calls, borrowing Writer
 * for strings, dates and whole values and keeping two flags between calls to place commas. Reading
 * goes through readJson to a tree that decode and decodeObject walk by calling each other, and one
 * bad node anywhere makes the whole result empty. Both directions must agree on the "$" escaping
 * of keys.
 */
#include "platform/foundation/settings_codec.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/foundation/base64.h"
#include "platform/foundation/json_reader.h"

namespace zeph::foundation {

namespace {

using json = nlohmann::json;
constexpr int kMaxSettingsDepth = kMaxJsonDepth;

// The JSON text is written straight from the values, in the form nlohmann's dump gives the
// same tree (sorted keys, tab indents when pretty): building that tree first took most of the
// time of storing large settings.
class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  // The level serves only the indentation: children are written at level + 1 and the closing
  // bracket at level. Each as…() result is dereferenced unchecked because the switch has already
  // settled the kind.
  void value(const Value& v, int level) {
    switch (v.kind()) {
      case Value::Kind::Null:
      // An object has no JSON form, so null keeps the text valid at the cost of the value. Callers
      // that must not lose it ask isStorable first.
      case Value::Kind::Object:
        out_ += "null";
        return;
      case Value::Kind::Bool:
        out_ += *v.asBool() ? "true" : "false";
        return;
      case Value::Kind::Integer: {
        // The longest int64_t, the minimum, takes 20 characters with its sign, so to_chars cannot
        // run out of room here.
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, *v.asInteger()).ptr;
        out_.append(buffer, end);
        return;
      }
      case Value::Kind::Double: {
        const double d = *v.asDouble();
        // NaN and the infinities must be caught before number(), whose conversion is defined for
        // finite values only.
        if (std::isnan(d)) return special("$real", level, [&] { string("nan"); });
        if (std::isinf(d)) return special("$real", level, [&] { string(d > 0 ? "inf" : "-inf"); });
        number(d);
        return;
      }
      case Value::Kind::String:
        string(*v.asString());
        return;
      case Value::Kind::Data:
        return special("$data", level, [&] {
          out_ += '"';
          base64Append(*v.asData(), out_);
          out_ += '"';
        });
      case Value::Kind::Date:
        // The seconds must be finite, as dates have no "$real" fallback; isStorable enforces this.
        return special("$date", level, [&] { number(v.asDate()->seconds); });
      case Value::Kind::Array: {
        const Array& a = *v.asArray();
        // An empty container stays on one line even in pretty form; without this case the two
        // newline calls would split the brackets.
        if (a.empty()) {
          out_ += "[]";
          return;
        }
        out_ += '[';
        for (size_t i = 0; i < a.size(); ++i) {
          if (i) out_ += ',';
          newline(level + 1);
          value(a[i], level + 1);
        }
        newline(level);
        out_ += ']';
        return;
      }
      case Value::Kind::Dictionary:
        dictionary(*v.asDictionary(), level);
        return;
    }
  }

  void dictionary(const Dictionary& d, int level) {
    if (d.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [k, e] : d) {
      if (!first) out_ += ',';
      first = false;
      newline(level + 1);
      // Keys beginning with "$" carry one more; that keeps their order among the others.
      if (k.starts_with('$')) {
        string("$" + k);
      } else {
        string(k);
      }
      out_ += pretty_ ? ": " : ":";
      value(e, level + 1);
    }
    newline(level);
    out_ += '}';
  }

  // An object of one member for a kind JSON lacks.
  template <class F>
  void special(const char* key, int level, F member) {
    // The key skips the doubling that dictionary() applies, so its single "$" marks the object as
    // a special form. A date of 1.5 seconds becomes {"$date":1.5} in compact text, while a stored
    // dictionary with the key "$date" gets "$$date".
    out_ += '{';
    newline(level + 1);
    out_ += '"';
    out_ += key;
    out_ += pretty_ ? "\": " : "\":";
    member();
    newline(level);
    out_ += '}';
  }

  void newline(int level) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(level), '\t');
  }

  void number(double d) {
    // The conversion gives digits that read back as the same double and keeps a fraction or
    // exponent: 2 is written as 2.0. The parser then reports a float, so a Double does not return
    // as an Integer.
    std::array<char, 64> buffer{};
    const char* const end =
        nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
    out_.append(buffer.data(), static_cast<size_t>(end - buffer.data()));
  }

  // Appends s quoted and escaped. Bytes that need no escape are only passed over, then copied in
  // one go when an escape or the end is reached. For a"b the quote at index 1 flushes "a", run
  // moves to 2, the escape is appended, and the final append copies "b".
  void string(std::string_view s) {
    const size_t start = out_.size();
    out_ += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t run = 0;  // start of the bytes not yet copied
    size_t i = 0;
    while (i < n) {
      const unsigned char c = p[i];
      if (c >= 0x80) {
        const size_t length = sequenceLength(p + i, n - i);
        // The text written so far, opening quote included, is cut back to start, since dump writes
        // the whole string again with quotes of its own.
        if (length == 0) {
          // nlohmann's replacement of bad sequences, for the rare text that has them.
          out_.resize(start);
          out_ += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
          return;
        }
        i += length;
        continue;
      }
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      out_.append(s.data() + run, i - run);
      // Moving run past the escaped byte keeps it from being copied raw as well.
      run = ++i;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out_.append(escape, sizeof escape);
        }
      }
    }
    out_.append(s.data() + run, n - run);
    out_ += '"';
  }

 private:
  // The length of the well-formed UTF-8 sequence at p (no overlong forms, surrogates or code
  // points past U+10FFFF), 0 when there is none.
  static size_t sequenceLength(const unsigned char* p, size_t left) {
    // Needs at least one byte at p. Lead bytes 0x80 to 0xC1 and above 0xF4 fall through to 0, as
    // they start no valid sequence.
    const unsigned char c = p[0];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // Only the second byte has a narrower range: E0 80 would be overlong, ED A0 would begin a
      // surrogate, and F4 90 would pass U+10FFFF.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return 0;
    }
    // The length test comes first, so a sequence cut off at the end of the text is refused before
    // p[1] is read.
    if (left < length || p[1] < low || p[1] > high) return 0;
    for (size_t k = 2; k < length; ++k)
      if ((p[k] & 0xC0) != 0x80) return 0;
    return length;
  }

  std::string& out_;
  bool pretty_;
};

std::optional<Value> decode(const json& j, int depth);

// Reads the one member of a special form. An unknown "$" key, a wrong JSON type, bad base64 or
// another "$real" word gives nothing, which fails the whole decoding rather than yielding a plain
// dictionary.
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
    // Members lie one level deeper than their object; decode does the depth check.
    auto v = decode(e, depth + 1);
    if (!v) return std::nullopt;
    // Exactly one "$" comes off, undoing the writer: "$$date" becomes "$date" and "$$$x" becomes
    // "$$x".
    d.emplace(k.starts_with('$') ? k.substr(1) : k, std::move(*v));
  }
  return d;
}

std::optional<Value> decode(const json& j, int depth) {
  // Bounds the recursion. The top object counts as depth 0, so a value at depth kMaxSettingsDepth
  // still passes and one below it fails.
  if (depth > kMaxSettingsDepth) return std::nullopt;
  switch (j.type()) {
    case json::value_t::null:
      return Value();
    case json::value_t::boolean:
      return Value(j.get<bool>());
    case json::value_t::number_integer:
      return Value(j.get<int64_t>());
    case json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      // Non-negative integers arrive as unsigned. Up to 9223372036854775807 they fit an Integer;
      // larger ones become a Double and may lose low digits.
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
      // A special form has exactly one member with a single leading "$". With a second member
      // beside it, decodeObject rejects the "$" key instead; {"$$date": 3} goes there too and
      // becomes an ordinary dictionary.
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

// Searches arrays and dictionaries to the bottom, so one object deep inside makes the whole value
// unstorable. NaN and infinite doubles pass, because "$real" can spell them.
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
  // Room for the data held at the top or in arrays there (stored tables, pictures), so that
  // large settings are not copied again each time the text outgrows its buffer.
  size_t room = 4096;
  const auto add = [&room](const Value& v) {
    // Base64 turns 3 bytes into 4 characters; the 32 covers the padding and the wrapping object.
    // Thus 3000 bytes reserve 4032. It is only an estimate, and the string still grows if needed.
    if (const Data* d = v.asData()) room += d->size() / 3 * 4 + 32;
  };
  for (const auto& [k, v] : settings) {
    add(v);
    if (const Array* a = v.asArray())
      for (const Value& e : *a) add(e);
  }
  std::string out;
  out.reserve(room);
  Writer(out, pretty).dictionary(settings, 0);
  return out;
}

// Called before each value or opening bracket. A value after a key takes no comma, since key() has
// already written the one between members; an array element takes one unless it is the first.
void SettingsWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
  } else if (needComma_) {
    out_ += ',';
  }
}

void SettingsWriter::beginDictionary() {
  separate();
  out_ += '{';
  needComma_ = false;
}

void SettingsWriter::endDictionary() {
  out_ += '}';
  // The closed container is itself an element of the one around it, so whatever follows there
  // needs a comma. This makes a stack of states unnecessary.
  needComma_ = true;
}

void SettingsWriter::beginArray() {
  separate();
  out_ += '[';
  needComma_ = false;
}

void SettingsWriter::endArray() {
  out_ += ']';
  needComma_ = true;
}

void SettingsWriter::key(std::string_view key) {
  // The comma goes before the key, and afterKey_ then stops separate() from adding another: key a,
  // integer 1, key b, integer 2 gives "a":1,"b":2.
  if (needComma_) out_ += ',';
  Writer w(out_, false);
  if (key.starts_with('$')) {
    w.string("$" + std::string(key));
  } else {
    w.string(key);
  }
  out_ += ':';
  afterKey_ = true;
}

void SettingsWriter::value(const Value& value) {
  separate();
  Writer(out_, false).value(value, 0);
  needComma_ = true;
}

void SettingsWriter::integer(int64_t value) {
  separate();
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out_.append(buffer, end);
  needComma_ = true;
}

void SettingsWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  needComma_ = true;
}

void SettingsWriter::string(std::string_view value) {
  separate();
  Writer(out_, false).string(value);
  needComma_ = true;
}

void SettingsWriter::date(double seconds) {
  separate();
  // Passing through Value gives the same "$date" wrapping as encodeSettings; the seconds must be
  // finite here too.
  Writer(out_, false).value(Date{seconds}, 0);
  needComma_ = true;
}

std::optional<Dictionary> decodeSettings(std::string_view text) {
  auto j = readJson(text, kMaxSettingsDepth);
  if (!j || !j->is_object()) return std::nullopt;
  // The top object skips the special-form test, so a text that is just {"$date": 1} is refused:
  // settings must be a dictionary.
  return decodeObject(*j, 0);
}

}  // namespace zeph::foundation
