#include "platform/foundation/resources.h"

#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <climits>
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

fs::path defaultMainFolder() {
  // The object this code was linked into: lib/libTvSystemMelk.so, or a program in bin/.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&defaultMainFolder), &info) && info.dli_fname) {
    fs::path object = fs::weakly_canonical(fs::path(info.dli_fname));
    return object.parent_path().parent_path() / "share" / "zeph-mobile";
  }
  return fs::path("share") / "zeph-mobile";
}

constexpr int kMaxDepth = 512;

bool isElement(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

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
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (magnitude > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
  }
  if (magnitude > uint64_t(INT64_MAX)) return std::nullopt;
  return int64_t(magnitude);
}

std::optional<double> parseReal(std::string_view s) {
  s = trim(s);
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
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z')
    return std::nullopt;
  auto num = [&](size_t at, size_t len) -> int {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
      sec = num(17, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      sec < 0 || sec > 60)
    return std::nullopt;
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  return Date{double(timegm(&tm))};
}

std::optional<Value> readValue(const xmlNode* n, int depth);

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
    d.insert_or_assign(std::move(*key), std::move(*v));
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

void Bundle::setMainFolder(fs::path folder) {
  std::lock_guard lock(gBundleMutex);
  gMainFolder = std::move(folder);
}

std::optional<Value> parsePropertyList(std::string_view xml) {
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
  if (!isElement(root, "plist")) return readValue(root, 0);
  const xmlNode* value = nullptr;
  for (const xmlNode* c = root->children; c; c = c->next) {
    if (isBlank(c)) continue;
    if (value || c->type != XML_ELEMENT_NODE) return std::nullopt;
    value = c;
  }
  if (!value) return std::nullopt;
  return readValue(value, 0);
}

std::optional<Value> readPropertyList(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parsePropertyList(text.str());
}

}  // namespace zeph::foundation
