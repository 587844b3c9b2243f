// Any bytes as a stored legacy item (a property list) and as an item dictionary (JSON in the
// settings file's form): decoding never fails unsafely, a decoded item's stored form decodes to
// the same item, and every query of an item answers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "MediaContent.h"
#include "platform/foundation/settings_codec.h"

namespace {

using zeph::app::MediaContent;
using zeph::app::MediaContentPtr;

void exercise(const MediaContentPtr& item) {
  if (!item) return;
  item->description();
  item->containsKeyword("ｎｈｋニュース");
  item->recordingState();
  const auto again = MediaContent::unarchive(item->archivedData());
  if (!again) abort();
  // Numbers come back exactly (texts may lose what XML cannot carry).
  const MediaContent::Fields a = item->fields(), b = again->fields();
  if (a.eventId != b.eventId || a.serviceId != b.serviceId ||
      a.originalNetworkId != b.originalNetworkId || a.genreMain != b.genreMain ||
      a.genreSub != b.genreSub || a.startOffset != b.startOffset ||
      a.resumeOffset != b.resumeOffset || a.isProtected != b.isProtected ||
      a.checked != b.checked || a.playbackState != b.playbackState ||
      a.recordedState != b.recordedState || a.hasRecordError != b.hasRecordError ||
      a.startDate.has_value() != b.startDate.has_value() || !b.cashed)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zeph::app::setMediaContentLookups(
      {[](uint16_t, uint16_t) { return zeph::app::ChannelPtr(); },
       [](uint16_t, uint16_t, uint16_t) { return zeph::app::EPGItemPtr(); }});
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  exercise(MediaContent::unarchive(zeph::foundation::Data(data, data + size)));
  if (auto settings = zeph::foundation::decodeSettings(bytes)) {
    const zeph::foundation::Value info(*settings);
    exercise(MediaContent::initWithInfo(info));
    exercise(MediaContent::initWithCoder(info));
  }
  return 0;
}
