/*
 * Builds channels from receiver records in two steps: the record is first flattened into an info
 * dictionary, then `Channel::channelWithInfo` reads that dictionary. One encoding, picked from the
 * record's character code, serves both names, and a name that fails to decode leaves out its own
 * key without failing the record. The check mark is worked out from ids and numbers alone, and no
 * state is kept between calls.
 */
#include "ChannelConversion.h"

#include <algorithm>
#include <string_view>

namespace zeph::app {

using foundation::Dictionary;
using text::Encoding;
using text::TextCodec;

Encoding NSStringEncodingFromCharCode(IReceiverParam::CharCode code) {
  switch (code) {
    case IReceiverParam::CHAR_CODE_UTF16LE:
      return Encoding::Utf16LE;
    case IReceiverParam::CHAR_CODE_UTF8:
      return Encoding::Utf8;
    default:
      return Encoding::ShiftJis;
  }
}

bool isCheckedByDefault(uint16_t onid, uint16_t sid, uint8_t remoteControlKeyId,
                        uint16_t threeDigitNumber) {
  // The network id decides first: the service-id ranges below apply to network 4 only, and the
  // last tests only to networks other than 4, 6, 7 and 0x200.
  if (onid == 6 || onid == 7 || onid == Channel::kTmmNetworkId) return true;
  if (onid == 4) {
    const bool hidden =
        (sid >= 290 && sid <= 299) || (sid >= 590 && sid <= 599) || (sid >= 890 && sid <= 898);
    return !hidden;
  }
  // Both bits must be set: 0x0581 & 0x180 is 0x180 and passes, while 0x0401 gives 0 and goes on to
  // the other tests.
  if ((sid & 0x180) == 0x180 || remoteControlKeyId == 2) return true;
  return threeDigitNumber % 10 == 1 || sid == 23609;
}

namespace {

// The name bytes, bounded by the record's field whatever length it claims. The receivers count
// the terminator of the names they decode into the length: terminators at the end are dropped.
std::optional<std::string> decodeName(const uint8_t* bytes, uint8_t length, Encoding encoding) {
  const size_t n = std::min<size_t>(length, IReceiverParam::Channel::kNameBytes);
  // Terminators are dropped from the decoded text, not from the bytes: in UTF-16LE the letter A is
  // 41 00, and that zero belongs to it.
  auto name =
      TextCodec::decode(std::string_view(reinterpret_cast<const char*>(bytes), n), encoding);
  while (name && !name->empty() && name->back() == '\0') name->pop_back();
  return name;
}

}  // namespace

Dictionary infoWithReceiverParamChannel(const IReceiverParam::Channel& r) {
  Dictionary d;
  d["intensity"] = r.id;
  d["frequency"] = r.frequency;
  d["threeDigitNumber"] = r.threeDigitNumber;
  d["branchNumber"] = r.branchNumber;
  d["originalNetworkId"] = r.networkId;
  d["transportStreamId"] = r.transportStreamId;
  d["serviceId"] = r.serviceId;
  d["serviceType"] = r.serviceType;
  d["remoteControlKeyId"] = r.remoteControlKey;
  d["phyNumber"] = r.channelNumber;
  const Encoding encoding = NSStringEncodingFromCharCode(r.charCode);
  // A name of length 0 still sets its key, to an empty string.
  if (auto name = decodeName(r.serviceName, r.serviceNameLength, encoding)) {
    d["serviceName"] = std::move(*name);
  }
  if (auto name = decodeName(r.transportStreamName, r.transportStreamNameLength, encoding)) {
    d["tsName"] = std::move(*name);
  }
  d["checked"] =
      isCheckedByDefault(r.networkId, r.serviceId, r.remoteControlKey, r.threeDigitNumber);
  return d;
}

ChannelPtr channelWithReceiverParamChannel(const IReceiverParam::Channel* record) {
  if (!record) return nullptr;
  return Channel::channelWithInfo(infoWithReceiverParamChannel(*record));
}

}  // namespace zeph::app
