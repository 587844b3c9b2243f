#include "platform/text/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <utility>

namespace zeph::text {
namespace {

const char* iconvName(Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf8:
      return "UTF-8";
    case Encoding::Utf16LE:
      return "UTF-16LE";
    case Encoding::Utf16BE:
      return "UTF-16BE";
    case Encoding::ShiftJis:
      return "CP932";
  }
  return "UTF-8";
}

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; any invalid, incomplete or unmappable input fails.
  std::optional<std::string> convert(std::string_view in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    std::string out;
    out.resize(in.size() * 2 + 16);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    size_t done = 0;
    for (;;) {
      char* outPtr = out.data() + done;
      size_t outLeft = out.size() - done;
      size_t rc = iconv(cd_, inLeft ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
      done = out.size() - outLeft;
      if (rc == static_cast<size_t>(-1)) {
        if (errno == E2BIG) {
          out.resize(out.size() * 2);
          continue;
        }
        return std::nullopt;
      }
      // glibc counts characters converted in a non-reversible way: such a conversion replaced
      // something.
      if (rc != 0) return std::nullopt;
      if (inLeft == 0) break;
    }
    out.resize(done);
    return out;
  }

 private:
  iconv_t cd_;
};

// Opening a converter costs more than most conversions, so each thread keeps the ones it used.
std::optional<std::string> run(Encoding to, Encoding from, std::string_view in) {
  thread_local std::map<std::pair<Encoding, Encoding>, std::unique_ptr<Converter>> cache;
  auto& converter = cache[{to, from}];
  if (!converter) converter = std::make_unique<Converter>(iconvName(to), iconvName(from));
  if (!converter->valid()) return std::nullopt;
  return converter->convert(in);
}

}  // namespace

std::optional<std::string> TextCodec::decode(std::string_view bytes, Encoding from) {
  return run(Encoding::Utf8, from, bytes);
}

std::optional<std::string> TextCodec::encode(std::string_view utf8, Encoding to) {
  return run(to, Encoding::Utf8, utf8);
}

}  // namespace zeph::text
