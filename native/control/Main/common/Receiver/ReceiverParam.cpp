/*
 * Fills a channel record by copying its names and note into the record's own buffers, and frees
 * the arrays held by program, content and channel lists. Text longer than a buffer's limit is cut,
 * and a null source leaves nothing copied. A channel list deletes its array only while its owns
 * flag is set, which setCount does when it allocates.
 */
#include <algorithm>
#include <cstring>

#include "native/control/Main/common/Receiver/IReceiverParam.h"

namespace {
size_t copyBytes(uint8_t* to, size_t limit, const uint8_t* from, size_t length) {
  if (!from) return 0;
  size_t n = std::min(length, limit);
  if (n) std::memcpy(to, from, n);
  return n;
}
}  // namespace

IReceiverParam::Channel::Channel(CharCode code, uint32_t channelId, uint32_t frequencyHz,
                                 uint32_t number, uint16_t threeDigit, uint8_t branch,
                                 uint16_t network, uint16_t transportStream, uint16_t service,
                                 uint8_t type, MediaType media, uint8_t remoteKey,
                                 const uint8_t* tsName, size_t tsNameLength, const uint8_t* name,
                                 size_t nameLength, const char* note)
    : charCode(code),
      id(channelId),
      frequency(frequencyHz),
      channelNumber(number),
      threeDigitNumber(threeDigit),
      branchNumber(branch),
      networkId(network),
      transportStreamId(transportStream),
      serviceId(service),
      serviceType(type),
      mediaType(media),
      remoteControlKey(remoteKey) {
  // The length fields hold the bytes kept, not the bytes given: a 40-byte name is stored as its
  // first 31 with length 31.
  constexpr size_t kNameCopy = 31;
  transportStreamNameLength =
      static_cast<uint8_t>(copyBytes(transportStreamName, kNameCopy, tsName, tsNameLength));
  serviceNameLength = static_cast<uint8_t>(copyBytes(serviceName, kNameCopy, name, nameLength));
  if (note) {
    size_t n = strnlen(note, kTextBytes - 1);
    std::memcpy(text, note, n);
    text[n] = 0;
  }
}

CReceiverProgramList::~CReceiverProgramList() { delete[] programs; }

CReceiverSdContent::~CReceiverSdContent() {
  delete[] sdPrograms;
  delete[] fsPrograms;
}

CReceiverChannelList::~CReceiverChannelList() {
  if (owns) delete[] channels;
}

void CReceiverChannelList::setCount(uint32_t n) {
  // An array already present is kept with its count, so a second call cannot resize the list or
  // leak the first array.
  if (channels || n == 0) return;
  channels = new Channel[n];
  owns = 1;
  count = n;
}
