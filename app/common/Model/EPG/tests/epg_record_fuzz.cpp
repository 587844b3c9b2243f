// Any bytes as a receiver's programme record: the item keeps the record's times and ids, its
// texts are valid UTF-8, its stored form reads back to the same item, and its day table and
// labels are made without fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/common/Model/EPG/EPGItem.h"
#include "app/common/Model/EPG/EPGItemInitializer.h"
#include "platform/text/text_codec.h"

using namespace zeph::app;

namespace {

void checkText(const std::optional<std::string>& text) {
  if (text && !zeph::text::TextCodec::decode(*text, zeph::text::Encoding::Utf8)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = std::make_unique<IReceiverParam::Program>();
  std::memcpy(record.get(), data, std::min(size, sizeof *record));
  static const ChannelPtr channel = Channel::channelWithInfo(
      zeph::foundation::Dictionary{{"originalNetworkId", 32736}, {"serviceId", 1024}});
  EPGItemPtr item = epgItemWithReseiverParamProgram(*record, channel);
  if (!item) abort();
  if (item->exist() != (record->exists != 0)) abort();
  if (item->startTime() != static_cast<double>(record->start)) abort();
  if (item->duration() != record->duration) abort();
  if (item->exist() && (item->eventId() != record->eventId || item->serviceId() != 1024)) abort();
  checkText(item->eventName());
  checkText(item->eventDescription());
  if (auto items = item->items()) {
    if (items->size() > IReceiverParam::Program::kMaxItems) abort();
    for (const auto& entry : *items) {
      if (const std::string* s = entry["name"].asString()) checkText(*s);
      if (const std::string* s = entry["text"].asString()) checkText(*s);
    }
  }
  const uint8_t genre = item->genre();
  if (genre != 255 && genre > 11) abort();
  (void)item->genreString();
  (void)item->epgItemInfoDateLabelString();
  (void)item->minuteString();
  const auto stored = item->encodeWithCoder();
  EPGItemPtr back = EPGItem::epgItemWithCoder(zeph::foundation::Value(stored));
  if (!back || back->encodeWithCoder() != stored) abort();
  // A table of the item and a copy a day later, arranged a week after the start.
  zeph::foundation::Dictionary later = item->info();
  later["startTime"] = zeph::foundation::Date{static_cast<double>(record->start) + 86400};
  EPGItems table(1, 2, {item, EPGItem::epgItemWithInfo(later)},
                 static_cast<double>(record->start) + 3600);
  table.reloadDataAt(static_cast<double>(record->start) + 7 * 86400);
  if (table.dayCount() != EPGItems::kDays) abort();
  return 0;
}
