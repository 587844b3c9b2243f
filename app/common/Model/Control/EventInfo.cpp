/*
 * Turns the receiver's fixed-size programme record into text and a dictionary for the now-watching
 * display. Every text passes through programText, which limits the claimed length to the field
 * before decoding, so a length beyond the field is never read. eventInfoOfProgram leaves out texts
 * that yield nothing, and builds the extended description last, from the item list it has just
 * stored in the same dictionary.
 */
#include "EventInfo.h"

#include <algorithm>
#include <string_view>

#include "app/common/Model/Channel/ChannelConversion.h"
#include "platform/text/text_codec.h"

namespace zeph::app {

using foundation::Array;
using foundation::Date;
using foundation::Dictionary;
using foundation::Value;
using Program = IReceiverParam::Program;

std::optional<std::string> programText(uint32_t charCode, const uint8_t* bytes, uint32_t length,
                                       size_t room, size_t minimum) {
  // Tests the claimed length, before it is cut to the room or to whole UTF-16 units.
  if (length < minimum) return std::nullopt;
  const text::Encoding encoding = NSStringEncodingFromCharCode(charCode);
  size_t n = std::min<size_t>(length, room);
  // A UTF-16 length of 5 becomes 4, and a length of 1 becomes 0, which the next check turns into
  // nothing.
  if (encoding == text::Encoding::Utf16LE) n &= ~size_t{1};
  if (n == 0) return std::nullopt;
  auto text =
      text::TextCodec::decode(std::string_view(reinterpret_cast<const char*>(bytes), n), encoding);
  if (!text) return std::nullopt;
  while (!text->empty() && text->back() == '\0') text->pop_back();
  if (text->empty()) return std::nullopt;
  return text;
}

// The minimum is 1 byte here but 2 in eventInfoOfProgram, so a one-byte name is returned here
// while the dictionary has no "name".
std::string eventNameOfProgram(const Program& p) {
  return programText(p.charCode, p.name, p.nameLength, Program::kNameBytes, 1).value_or("");
}

// An item lacking its name or its text is skipped, so a list without a complete item gives just
// "\n". One item A with text x gives "\n\n***A***\nx\n".
std::string ExtendedStringFromEventInfo(const Dictionary& info) {
  auto it = info.find("ProgramExtendItemList");
  if (it == info.end() || !it->second.asArray()) return std::string();
  std::string out;
  for (const Value& item : *it->second.asArray()) {
    const std::string* name = item["ProgramExtendItemName"].asString();
    const std::string* text = item["ProgramExtendItemText"].asString();
    if (!name || !text) continue;
    out += "\n\n***" + *name + "***\n" + *text;
  }
  out += "\n";
  return out;
}

Dictionary eventInfoOfProgram(const Program& p, uint16_t nextEventId) {
  Dictionary info;
  // An unknown code only omits "CharCode"; the texts below are still tried.
  switch (p.charCode) {
    case IReceiverParam::CHAR_CODE_SJIS:
      info["CharCode"] = "S-JIS";
      break;
    case IReceiverParam::CHAR_CODE_UTF16LE:
      info["CharCode"] = "UTF16";
      break;
    case IReceiverParam::CHAR_CODE_UTF8:
      info["CharCode"] = "UTF8";
      break;
    default:
      break;
  }
  // Texts are read from their whole stored length in every character code.
  if (auto name = programText(p.charCode, p.name, p.nameLength, Program::kNameBytes, 2)) {
    info["ProgramEventName"] = *name;
    info["name"] = *name;
  }
  if (auto text = programText(p.charCode, p.description, p.descriptionLength,
                              Program::kDescriptionBytes, 2)) {
    info["ProgramEventDescription"] = *text;
    info["text"] = *text;
  }
  // The record's count may exceed its item array, so it is capped before indexing.
  const size_t items = std::min<size_t>(p.itemCount, Program::kMaxItems);
  if (items > 0) {
    Array list;
    for (size_t i = 0; i < items; ++i) {
      const Program::Item& item = p.items[i];
      Dictionary entry;
      if (auto name =
              programText(p.charCode, item.name, item.nameLength, Program::kItemNameBytes, 2))
        entry["ProgramExtendItemName"] = *name;
      if (auto text =
              programText(p.charCode, item.text, item.textLength, Program::kItemTextBytes, 2))
        entry["ProgramExtendItemText"] = *text;
      // Appended even when neither text decoded, which keeps list positions equal to those in the
      // record.
      list.emplace_back(std::move(entry));
    }
    info["ProgramExtendItemList"] = std::move(list);
  }
  info["ProgramEventId"] = int64_t{p.eventId};
  info["ProgramStartDate"] = Date{static_cast<double>(p.start)};
  // A duration of 5430 s gives 1 hour and 30 minutes; the remaining 30 s show only in
  // "ProgramDuration".
  info["ProgramHourOfDuration"] = int64_t{p.duration / 3600};
  info["ProgramMinuteOfDuration"] = int64_t{(p.duration % 3600) / 60};
  info["ProgramDuration"] = int64_t{p.duration};
  info["ProgramParentalRating"] = int64_t{p.rating};
  // Each genre byte splits into its high and low four bits: 0x73 gives 7 and 3. Zero bytes get an
  // entry too.
  Array content;
  for (uint8_t b : p.genres)
    content.emplace_back(Dictionary{{"content_nibble_level_1", int64_t{b >> 4}},
                                    {"content_nibble_level_2", int64_t{b & 15}}});
  info["content"] = std::move(content);
  // Has to follow the storing of "ProgramExtendItemList", which it reads back from info; without
  // items the description is an empty string.
  info["ProgramEventExtendedDescription"] = ExtendedStringFromEventInfo(info);
  // Every id but 0 and the bridge's "none" (the signed reading dropped 0x8000 to 0xFFFE).
  if (nextEventId > 0 && nextEventId != kNoNextEventId)
    info["ProgramNextEventId"] = int64_t{nextEventId};
  return info;
}

}  // namespace zeph::app
