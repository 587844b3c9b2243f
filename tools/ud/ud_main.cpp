// Reads and writes the application's user defaults from the command line.
//   ud [--config-home DIR] get-TYPE KEY | set-TYPE KEY VALUE | remove KEY
//   ud [--config-home DIR] stress KEY BYTES
// TYPE: object, integer, bool, float, string, data, array, dictionary, string-array.
// Objects, arrays and dictionaries are written and printed in the settings file's
// JSON form; data in hexadecimal. Nothing prints "(nil)".
// stress rewrites KEY with a value of BYTES bytes ("<generation>:" and padding),
// synchronizing each time and printing each generation once it is written, until killed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "UserDefaults.h"
#include "platform/foundation/settings_codec.h"

using namespace zeph::foundation;

namespace {

// Returns the exit status for a wrong call, so that callers can write `return usage()`.
int usage() {
  std::fprintf(stderr,
               "usage: ud [--config-home DIR] get-TYPE KEY | set-TYPE KEY VALUE | remove KEY\n"
               "       ud [--config-home DIR] stress KEY BYTES\n"
               "TYPE: object integer bool float string data array dictionary string-array\n");
  return 2;
}

// The codec is given a dictionary, so the value is wrapped under "v" and the wrapping cut off
// again: five characters in front and the closing brace. {"v":12} has 8 characters, and substr(5,
// 2) leaves 12. This relies on the compact form without spaces.
std::string json(const Value& v) {
  std::string s = encodeSettings({{"v", v}}, false);  // {"v":...}
  return s.substr(5, s.size() - 6);
}

// The reverse of json(): wraps the text in the same way, and answers nullopt when the result does
// not decode.
std::optional<Value> fromJson(const std::string& text) {
  auto d = decodeSettings("{\"v\":" + text + "}");
  if (!d) return std::nullopt;
  return (*d)["v"];
}

std::string hex(const Data& d) {
  std::string s;
  char b[3];
  for (uint8_t x : d) {
    std::snprintf(b, sizeof b, "%02x", x);
    s += b;
  }
  return s;
}

// Takes two digits at a time; an odd length is refused and empty text gives empty data. In "0g"
// strtol stops at the 'g', so `end` is not at the terminator and the text is refused.
std::optional<Data> unhex(const std::string& s) {
  if (s.size() % 2) return std::nullopt;
  Data d;
  for (size_t i = 0; i < s.size(); i += 2) {
    char* end = nullptr;
    std::string byte = s.substr(i, 2);
    long v = std::strtol(byte.c_str(), &end, 16);
    if (*end) return std::nullopt;
    d.push_back(uint8_t(v));
  }
  return d;
}

// Only an absent value prints "(nil)"; an empty string prints an empty line.
void print(const std::optional<std::string>& s) { std::printf("%s\n", s ? s->c_str() : "(nil)"); }

int get(const std::string& type, const std::string& key) {
  if (type == "object") {
    Value v = UDObject(key);
    print(v.isNull() ? std::nullopt : std::optional<std::string>(json(v)));
  } else if (type == "integer") {
    std::printf("%d\n", UDInteger(key));
  } else if (type == "bool") {
    std::printf("%s\n", UDBool(key) ? "YES" : "NO");
  } else if (type == "float") {
    // Nine significant digits are enough to tell any two floats apart.
    std::printf("%.9g\n", double(UDFloat(key)));
  } else if (type == "string") {
    print(UDString(key));
  } else if (type == "data") {
    auto d = UDData(key);
    print(d ? std::optional<std::string>(hex(*d)) : std::nullopt);
  } else if (type == "array") {
    auto a = UDArray(key);
    print(a ? std::optional<std::string>(json(*a)) : std::nullopt);
  } else if (type == "dictionary") {
    auto d = UDDictionary(key);
    print(d ? std::optional<std::string>(json(*d)) : std::nullopt);
  } else if (type == "string-array") {
    auto a = UDStringArray(key);
    if (!a) {
      print(std::nullopt);
    } else {
      Array arr(a->begin(), a->end());
      print(json(arr));
    }
  } else {
    return usage();
  }
  return 0;
}

// Text that cannot be parsed as data or JSON returns 2 before anything is stored. Otherwise the
// status tells whether synchronizing succeeded.
int set(const std::string& type, const std::string& key, const std::string& text) {
  if (type == "integer") {
    UDSetInteger(int32_t(std::strtol(text.c_str(), nullptr, 10)), key);
  } else if (type == "bool") {
    // Only these four spellings store true; "TRUE" or "Yes" stores false.
    UDSetBool(text == "YES" || text == "yes" || text == "1" || text == "true", key);
  } else if (type == "float") {
    UDSetFloat(std::strtof(text.c_str(), nullptr), key);
  } else if (type == "string") {
    UDSetString(text, key);
  } else if (type == "data") {
    auto d = unhex(text);
    if (!d) return usage();
    UDSetObject(*d, key);
  } else if (type == "object" || type == "array" || type == "dictionary" ||
             type == "string-array") {
    // The four types share this path: the JSON text alone decides what kind of value is stored.
    auto v = fromJson(text);
    if (!v) {
      std::fprintf(stderr, "ud: not a value: %s\n", text.c_str());
      return 2;
    }
    UDSetObject(*v, key);
  } else {
    return usage();
  }
  return UDSynchronize() ? 0 : 1;
}

// Returns only when synchronizing fails; otherwise it runs until the process is killed.
int stress(const std::string& key, size_t bytes) {
  for (unsigned long generation = 1;; ++generation) {
    std::string value = std::to_string(generation) + ":";
    // The maximum keeps the prefix whole: generation 12 with 8 bytes gives "12:xxxxx", with 1 byte
    // still "12:".
    value.resize(std::max(bytes, value.size()), 'x');
    UDSetString(value, key);
    if (!UDSynchronize()) return 1;
    // Printed after synchronizing, so a reported generation has been written. Without the flush,
    // output to a pipe would stay in the buffer and be lost with a killed process.
    std::printf("%lu\n", generation);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The option is accepted only in first place. It is removed after use, so the argument counts
  // below are the same with and without it.
  if (args.size() >= 2 && args[0] == "--config-home") {
    ::setenv("XDG_CONFIG_HOME", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() == 2 && args[0] == "remove") {
    UDRemoveObject(args[1]);
    return UDSynchronize() ? 0 : 1;
  }
  // The type is what follows the four characters of the prefix: "get-integer" gives "integer".
  // get() and set() refuse a type they do not know.
  if (args.size() == 2 && args[0].starts_with("get-")) return get(args[0].substr(4), args[1]);
  if (args.size() == 3 && args[0].starts_with("set-"))
    return set(args[0].substr(4), args[1], args[2]);
  if (args.size() == 3 && args[0] == "stress")
    return stress(args[1], std::strtoul(args[2].c_str(), nullptr, 10));
  return usage();
}
