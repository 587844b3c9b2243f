/*
 * Converts property lists between XML text and Value trees, and works out which folder holds the
 * application's resources. For reading, libxml2 builds a document tree that is then walked
 * recursively: containers call back into the value reader for their children, leaves go through
 * strict text parsers, and one bad node fails the whole document, so no partial result comes out.
 * Writing walks a Value recursively and appends indented XML to one string. The state kept between
 * calls is small: the main folder with its mutex, and a flag for setting up the parser once.
 */
#include "platform/foundation/resources.h"

#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/foundation/base64.h"

namespace zeph::foundation {

namespace fs = std::filesystem;

namespace {

std::mutex gBundleMutex;
fs::path gMainFolder;  // under gBundleMutex; empty: the default

// The folder follows from where the loaded file lies, so an installation can be moved:
// /opt/z/lib/libTvSystemMelk.so loses its file name, then lib, and gives /opt/z/share/zeph-mobile.
// A program in bin/ ends at the same place.
fs::path defaultMainFolder() {
  // The object this code was linked into: lib/libTvSystemMelk.so, or a program in bin/.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&defaultMainFolder), &info) && info.dli_fname) {
    // Links are resolved first; otherwise a symlink to the library in some other folder would send
    // the two parent_path steps to the wrong parent.
    fs::path object = fs::weakly_canonical(fs::path(info.dli_fname));
    return object.parent_path().parent_path() / "share" / "zeph-mobile";
  }
  // With no path from dladdr the folder is relative to the working directory.
  return fs::path("share") / "zeph-mobile";
}

// Bounds the recursion of readValue and readDict, and with it the stack a document can use. The
// top value has depth 0, so depth 512 is still read and 513 is refused.
constexpr int kMaxDepth = 512;

bool isElement(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// Nodes that may stand between the children of a container without meaning. A CDATA section is not
// among them, even when it holds just spaces.
bool isBlank(const xmlNode* n) {
  if (n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE) return true;
  if (n->type != XML_TEXT_NODE) return false;
  for (const xmlChar* c = n->content; c && *c; ++c)
    if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') return false;
  return true;
}

// The element's text; nothing when it holds elements or entity references.
std::optional<std::string> textOf(const xmlNode* n) {
  std::string text;
  // Text may arrive in several nodes, so the pieces are joined: "a<!-- x -->b" gives "ab". An
  // element without children gives an empty string, not nothing.
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      if (c->content) text += reinterpret_cast<const char*>(c->content);
    } else if (c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) {
      return std::nullopt;
    }
  }
  return text;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return s;
}

// Accepts surrounding white space, one sign and a 0x prefix after the sign: " +42" gives 42 and
// "-0x10" gives -16. The digits are read unsigned, so a second sign is refused.
std::optional<int64_t> parseInteger(std::string_view s) {
  s = trim(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // The end pointer must reach the end of the text, which refuses "12x"; a magnitude beyond 64
  // bits comes back as an error code.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (negative) {
    // The negative range reaches one further than the positive. That last magnitude,
    // 9223372036854775808, does not fit int64_t, so INT64_MIN is returned directly instead of by
    // negation.
    if (magnitude > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
  }
  if (magnitude > uint64_t(INT64_MAX)) return std::nullopt;
  return int64_t(magnitude);
}

std::optional<double> parseReal(std::string_view s) {
  s = trim(s);
  // from_chars takes no leading plus, so it is dropped here. It ignores the locale and does read
  // "nan", "inf" and "-inf", the forms writeValue produces.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return d;
}

// "YYYY-MM-DDTHH:MM:SSZ", in UTC.
std::optional<Date> parseDate(std::string_view s) {
  s = trim(s);
  // The length is tested first, which makes the fixed indexes here and in num valid.
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z')
    return std::nullopt;
  auto num = [&](size_t at, size_t len) -> int {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      // A non-digit gives -1, which the range checks below turn into a refusal.
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
      sec = num(17, 2);
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      sec < 0 || sec > 60)
    return std::nullopt;
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so 2024-03-05 becomes 124, 2 and 5. timegm
  // reads the fields as UTC, where mktime would apply the local zone.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  return Date{double(timegm(&tm))};
}

std::optional<Value> readValue(const xmlNode* n, int depth);

// Children must alternate between key and value; an engaged `key` means that a value is due next.
std::optional<Value> readDict(const xmlNode* n, int depth) {
  Dictionary d;
  std::optional<std::string> key;
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (isBlank(c)) continue;
    if (c->type != XML_ELEMENT_NODE) return std::nullopt;
    if (!key) {
      if (!isElement(c, "key")) return std::nullopt;
      key = textOf(c);
      if (!key) return std::nullopt;
      continue;
    }
    auto v = readValue(c, depth + 1);
    if (!v) return std::nullopt;
    // A repeated key replaces the earlier value, so the last one wins.
    d.insert_or_assign(std::move(*key), std::move(*v));
    // Moving the string out leaves the optional engaged; without the reset the next key element
    // would be read as a value.
    key.reset();
  }
  if (key) return std::nullopt;  // a key without a value
  return Value(std::move(d));
}

std::optional<Value> readValue(const xmlNode* n, int depth) {
  if (depth > kMaxDepth || n->type != XML_ELEMENT_NODE) return std::nullopt;
  if (isElement(n, "dict")) return readDict(n, depth);
  if (isElement(n, "array")) {
    Array a;
    for (const xmlNode* c = n->children; c; c = c->next) {
      if (isBlank(c)) continue;
      auto v = readValue(c, depth + 1);
      if (!v) return std::nullopt;
      a.push_back(std::move(*v));
    }
    return Value(std::move(a));
  }
  // What remains must be a leaf, so an element with child elements fails here whatever its name.
  auto text = textOf(n);
  if (!text) return std::nullopt;
  if (isElement(n, "string")) return Value(std::move(*text));
  if (isElement(n, "true") || isElement(n, "false")) {
    if (!trim(*text).empty()) return std::nullopt;
    return Value(isElement(n, "true"));
  }
  if (isElement(n, "integer")) {
    auto i = parseInteger(*text);
    if (i) return Value(*i);
  } else if (isElement(n, "real")) {
    auto d = parseReal(*text);
    if (d) return Value(*d);
  } else if (isElement(n, "data")) {
    auto d = base64Decode(*text, true);
    if (d) return Value(std::move(*d));
  } else if (isElement(n, "date")) {
    auto d = parseDate(*text);
    if (d) return Value(*d);
  }
  // Reached by unknown element names and by leaves whose text did not parse.
  return std::nullopt;
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

}  // namespace

Bundle Bundle::main() {
  std::lock_guard lock(gBundleMutex);
  if (gMainFolder.empty()) return Bundle(defaultMainFolder());
  return Bundle(gMainFolder);
}

// Affects later calls of main(); a Bundle already handed out keeps its own copy of the path.
void Bundle::setMainFolder(fs::path folder) {
  std::lock_guard lock(gBundleMutex);
  gMainFolder = std::move(folder);
}

std::optional<Value> parsePropertyList(std::string_view xml) {
  // xmlReadMemory takes the length as an int, so a longer text would be cut or turn negative in
  // the cast below.
  if (xml.size() > size_t(INT_MAX)) return std::nullopt;
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  // No network, no external DTD, entities left unexpanded (and then refused).
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(xml.data(), int(xml.size()), "plist.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return std::nullopt;
  // A bare value without the plist wrapper is accepted as well.
  if (!isElement(root, "plist")) return readValue(root, 0);
  const xmlNode* value = nullptr;
  for (const xmlNode* c = root->children; c; c = c->next) {
    if (isBlank(c)) continue;
    // A plist holds exactly one value; a second element or stray text refuses the document.
    if (value || c->type != XML_ELEMENT_NODE) return std::nullopt;
    value = c;
  }
  if (!value) return std::nullopt;
  return readValue(value, 0);
}

namespace {

// Text as XML character data: markup characters escaped, what XML 1.0 cannot hold replaced.
void appendEscaped(std::string& out, std::string_view s) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '&') {
        out += "&amp;";
      } else if (c == '<') {
        out += "&lt;";
      } else if (c == '>') {
        out += "&gt;";
      } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        out += kReplacement;
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence, checked whole (no overlong forms, surrogates or values past U+10FFFF).
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // Keeps the payload bits of the lead byte, to which each continuation byte adds six: C3 A9
    // starts with 3 and becomes 3 << 6 | 0x29, which is U+00E9.
    uint32_t cp = n == 4 ? c & 0x07 : n == 3 ? c & 0x0F : c & 0x1F;
    bool ok = n != 0 && c <= 0xF4 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // A value too small for its length is an overlong form: E0 80 80 decodes to 0, below 0x800.
    // Two-byte overlong forms were already excluded by the lead byte limit 0xC2.
    ok = ok && !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
         !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      // Just one byte is skipped, so reading resumes at the next possible lead byte. A text ending
      // in the cut sequence E2 82 yields two replacements.
      ++i;
    }
  }
}

void writeValue(std::string& out, const Value& v, int depth);

void indent(std::string& out, int depth) { out.append(size_t(depth), '\t'); }

void writeValue(std::string& out, const Value& v, int depth) {
  switch (v.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Object:
      return;
    case Value::Kind::Bool:
      indent(out, depth);
      out += *v.asBool() ? "<true/>\n" : "<false/>\n";
      return;
    case Value::Kind::Integer:
      indent(out, depth);
      out += "<integer>" + std::to_string(*v.asInteger()) + "</integer>\n";
      return;
    case Value::Kind::Double: {
      const double d = *v.asDouble();
      std::string text;
      if (std::isnan(d)) {
        text = "nan";
      } else if (std::isinf(d)) {
        text = d > 0 ? "inf" : "-inf";
      } else {
        char buffer[64];
        // Without a precision to_chars writes the shortest digits that read back to the same
        // double. 2.0 becomes "2", yet stays a Double on reading because the element is real.
        auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
        text.assign(buffer, r.ptr);
      }
      indent(out, depth);
      out += "<real>" + text + "</real>\n";
      return;
    }
    case Value::Kind::String:
      indent(out, depth);
      out += "<string>";
      appendEscaped(out, *v.asString());
      out += "</string>\n";
      return;
    case Value::Kind::Data:
      indent(out, depth);
      out += "<data>" + base64Encode(*v.asData()) + "</data>\n";
      return;
    case Value::Kind::Date: {
      // Whole seconds within the four-digit years a date can be written with.
      constexpr double kFirst = -62135596800.0;  // 0001-01-01T00:00:00Z
      constexpr double kLast = 253402300799.0;   // 9999-12-31T23:59:59Z
      // Rounding goes down, also before 1970: -0.5 becomes -1, written 1969-12-31T23:59:59Z.
      const double s = std::floor(v.asDate()->seconds);
      // Clamping comes before the cast, since converting an out-of-range double to time_t is
      // undefined. NaN passes through clamp unchanged and is therefore mapped to 0 separately.
      const time_t t = std::isnan(s) ? 0 : time_t(std::clamp(s, kFirst, kLast));
      struct tm tm {};
      gmtime_r(&t, &tm);
      char text[80];
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      indent(out, depth);
      out += std::string("<date>") + text + "</date>\n";
      return;
    }
    case Value::Kind::Array:
      indent(out, depth);
      out += "<array>\n";
      for (const Value& e : *v.asArray()) writeValue(out, e, depth + 1);
      indent(out, depth);
      out += "</array>\n";
      return;
    case Value::Kind::Dictionary:
      indent(out, depth);
      out += "<dict>\n";
      for (const auto& [key, e] : *v.asDictionary()) {
        // Tested before the key is written, because writeValue would emit nothing and readDict
        // refuses a key without a value.
        if (e.isNull() || e.isObject()) continue;
        indent(out, depth + 1);
        out += "<key>";
        appendEscaped(out, key);
        out += "</key>\n";
        writeValue(out, e, depth + 1);
      }
      indent(out, depth);
      out += "</dict>\n";
      return;
  }
}

}  // namespace

std::string writePropertyList(const Value& value) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  // A null or an object at the top leaves the plist element empty, which parsePropertyList answers
  // with nothing.
  writeValue(out, value, 0);
  out += "</plist>\n";
  return out;
}

std::optional<Value> readPropertyList(const fs::path& file) {
  // Binary mode hands the bytes to libxml2 untouched, so that it can judge the encoding itself.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parsePropertyList(text.str());
}

}  // namespace zeph::foundation
