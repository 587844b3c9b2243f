/*
 * Converts one receiver programme record into the info dictionary that a guide item is built from.
 * Lengths and counts claimed by the record are first cut to the capacity of their arrays, so they
 * never decide alone how far is read. Optional parts get a key only when the record has them, and
 * a reader must treat a missing key as "not given".
 */
#include "EPGItemInitializer.h"

#include <algorithm>
#include <string_view>

#include "platform/text/text_codec.h"

namespace zeph::app {

using foundation::Array;
using foundation::Date;
using foundation::Dictionary;
using foundation::Value;

namespace {

// UTF-16LE text of a record's field: at most the field's room, whole code units only, without
// the terminator the receiver counts in the length.
std::optional<std::string> utf16Text(const uint8_t* bytes, uint32_t length, size_t room) {
  size_t n = std::min<size_t>(length, room);
  // Clears the lowest bit, so a claimed length of 7 becomes 6 bytes, which is three whole code
  // units.
  n &= ~size_t{1};
  if (n < 2) return std::nullopt;
  auto text = text::TextCodec::decode(std::string_view(reinterpret_cast<const char*>(bytes), n),
                                      text::Encoding::Utf16LE);
  if (!text) return std::nullopt;
  while (!text->empty() && text->back() == '\0') text->pop_back();
  if (text->empty()) return std::nullopt;
  return text;
}

Dictionary component(uint32_t type, uint8_t tag) {
  // Both numbers are unsigned and at most 32 bits wide, so int64_t holds them unchanged.
  return Dictionary{{"type", int64_t{type}}, {"tag", int64_t{tag}}};
}

}  // namespace

Dictionary infoWithReceiverParamProgram(const IReceiverParam::Program& r,
                                        const ChannelPtr& channel) {
  using Program = IReceiverParam::Program;
  Dictionary info;
  info["startTime"] = Date{static_cast<double>(r.start)};
  info["duration"] = int64_t{r.duration};
  info["exist"] = r.exists != 0;
  // A record without an event stops here with its time span only, so consumers must test "exist"
  // before looking for an id, a name or a channel.
  if (!r.exists) return info;
  info["eventId"] = r.eventId;
  info["share"] = r.shared != 0;
  if (r.shared) {
    info["refer_serviceId"] = r.referredServiceId;
    info["refer_eventId"] = r.referredEventId;
  }
  if (auto name = utf16Text(r.name, r.nameLength, Program::kNameBytes)) info["eventName"] = *name;
  if (auto text = utf16Text(r.description, r.descriptionLength, Program::kDescriptionBytes)) {
    info["eventDescription"] = *text;
  }
  if (r.videoPresent) {
    info["component_video"] = Array{component(r.videoComponentType, r.videoComponentTag)};
  }
  const size_t audioCount = std::min<size_t>(r.audioCount, Program::kMaxAudio);
  if (audioCount != 0) {
    Array audio;
    for (size_t i = 0; i < audioCount; ++i) {
      audio.emplace_back(component(r.audio[i].type, r.audio[i].tag));
    }
    info["component_audio"] = std::move(audio);
  }
  if (r.captionsPresent) {
    info["component_subtitle"] =
        Array{Dictionary{{"languageCount", int64_t{r.captionLanguageCount}}}};
  }
  const size_t itemCount = std::min<size_t>(r.itemCount, Program::kMaxItems);
  if (itemCount != 0) {
    Array items;
    for (size_t i = 0; i < itemCount; ++i) {
      const Program::Item& item = r.items[i];
      // An entry whose name and text are both unreadable is still appended as an empty dictionary,
      // which keeps positions equal to those in the record.
      Dictionary d;
      if (auto name = utf16Text(item.name, item.nameLength, Program::kItemNameBytes)) {
        d["name"] = *name;
      }
      if (auto text = utf16Text(item.text, item.textLength, Program::kItemTextBytes)) {
        d["text"] = *text;
      }
      items.emplace_back(std::move(d));
    }
    info["items"] = std::move(items);
  }
  // All three genre slots are stored as they come, so the array has a fixed length of three.
  info["genres"] = Array{int64_t{r.genres[0]}, int64_t{r.genres[1]}, int64_t{r.genres[2]}};
  info["rating"] = r.rating;
  info["ca_pay_service"] = r.freeCA;
  if (channel) {
    info["channel"] = channelValue(channel);
    info["originalNetworkId"] = channel->originalNetworkId();
    info["serviceId"] = channel->serviceId();
  }
  return info;
}

EPGItemPtr epgItemWithReseiverParamProgram(const IReceiverParam::Program& record,
                                           const ChannelPtr& channel) {
  return EPGItem::epgItemWithInfo(infoWithReceiverParamProgram(record, channel));
}

}  // namespace zeph::app
