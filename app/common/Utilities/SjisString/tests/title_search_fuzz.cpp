// Any bytes: the search form is never longer than 128 bytes nor than the title, and valid code
// page 932 titles give valid search forms.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TitleSearch.h"
#include "platform/text/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  std::string title(reinterpret_cast<const char*>(data), size);
  title = title.substr(0, title.find('\0'));
  std::string buffer = title;
  buffer.resize(std::max<size_t>(title.size(), 128) + 1, '\0');
  int length = static_cast<int>(title.size());
  zeph::app::RecorderUty_GetEventTitleForSearch(reinterpret_cast<unsigned char*>(buffer.data()),
                                                &length);
  if (length < 0 || length > 128 || length > static_cast<int>(title.size()) || buffer[length] != 0)
    abort();
  using zeph::text::Encoding;
  using zeph::text::TextCodec;
  if (title.size() <= 128 && TextCodec::decode(title, Encoding::ShiftJis) &&
      !TextCodec::decode(buffer.substr(0, length), Encoding::ShiftJis))
    abort();
  return 0;
}
