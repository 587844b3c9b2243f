// Any bytes as a receiver's channel record: the channel keeps the record's ids, its names are
// valid UTF-8, and its stored form reads back to the same channel.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ChannelConversion.h"

using namespace zeph::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IReceiverParam::Channel rec;
  std::memcpy(&rec, data, std::min(size, sizeof rec));
  // The record's character code as the input's first byte, so every code is reached.
  if (size > 0) rec.charCode = data[0] % 5;
  auto ch = channelWithReceiverParamChannel(&rec);
  if (!ch) abort();
  if (ch->channelRefId() != (uint32_t{rec.networkId} << 16 | rec.serviceId)) abort();
  for (const auto* name : {&ch->serviceName(), &ch->tsName()}) {
    if (*name && !zeph::text::TextCodec::decode(**name, zeph::text::Encoding::Utf8)) abort();
  }
  auto back = Channel::channelWithCoder(zeph::foundation::Value(ch->encodeWithCoder()));
  if (!back || back->description() != ch->description()) abort();
  return 0;
}
