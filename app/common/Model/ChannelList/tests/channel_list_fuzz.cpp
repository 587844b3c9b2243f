// Any bytes as a preset table and as stored settings: ISDB-Tmm rows have no three-digit number, and
// every stored list reads to channels whose stored form reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ChannelList.h"
#include "platform/foundation/settings_codec.h"

using namespace zeph::app;
using zeph::foundation::Value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& info : ChannelList::presetChannelInfosFromText(text)) {
    // ISDB-Tmm rows have no three-digit number.
    const Value& network = info.count("originalNetworkId") ? info.at("originalNetworkId") : Value();
    if (network == Value(Channel::kTmmNetworkId) && info.at("threeDigitNumber") != Value(0)) {
      abort();
    }
    (void)Channel::channelWithInfo(info);
  }
  if (auto settings = zeph::foundation::decodeSettings(text)) {
    for (const auto& [key, value] : *settings) {
      auto list = ChannelList::channelsFromStoredValue(value);
      if (!list) continue;
      for (const auto& channel : *list) {
        auto back = Channel::channelWithCoder(Value(channel->encodeWithCoder()));
        if (!back || back->description() != channel->description()) abort();
      }
    }
  }
  return 0;
}
