// Any bytes as a recorded-programme entry of the receiver: the content's texts are UTF-8 of at
// most their field's bytes, its path of at most 4,096 bytes, and each text written back into a
// record and read again is itself or its cut at a character boundary within 127 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FileContent.h"
#include "platform/text/text_codec.h"

namespace {

void check(const std::optional<std::string>& text, size_t limit) {
  if (!text) return;
  if (text->size() > limit) abort();
  if (!zeph::text::TextCodec::decode(*text, zeph::text::Encoding::Utf8)) abort();
  RDefs_SdExtInfo info;
  std::memset(&info, 0xA5, sizeof info);
  zeph::app::getRDefs_SdExtInfo(*text, &info);
  if (info.length > 127 || info.text[info.length] != 0 || info.type != 1) abort();
  const auto back = zeph::app::NSStringFromSdExtInfo(&info);
  if (!back || back->size() != info.length) abort();
  if (text->compare(0, back->size(), *back) != 0) abort();
  // Only a text that did not fit, or held a NUL, is cut.
  if (back->size() < text->size() && text->size() <= 127 && text->find('\0') == std::string::npos)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RDefs_SdProgramInfo entry;
  std::memset(&entry, 0, sizeof entry);
  std::memcpy(&entry, data, size < sizeof entry ? size : sizeof entry);
  const auto content = zeph::app::FileContent::initWithSdProgramInfo(&entry);
  if (!content) abort();
  check(content->title(), 128);
  check(content->programName(), 128);
  check(content->serviceName(), 128);
  if (content->path() && content->path()->size() > sizeof entry.path) abort();
  auto copy = content->mutableCopy();
  if (!copy->isEqual(*content)) abort();
  return 0;
}
