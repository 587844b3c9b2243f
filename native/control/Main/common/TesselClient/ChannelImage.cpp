/*
 * Turns a channel record into a fixed run of little-endian bytes and back. Writer and reader move
 * a cursor through the same fields in the same order and widths, so a field added, moved or
 * resized in one has to change in the other, and kChannelFieldBytes with them. The id and name
 * arrays take their full capacity whatever length is used, which keeps each field at a fixed
 * offset.
 */
#include "native/control/Main/common/TesselClient/ChannelImage.h"

#include <cstring>

namespace zeph::receiver {

// Leaves the cursor just after the field. 0x1234 in 2 bytes is written as 34 12, and bits of a
// value too wide for the field are dropped.
void putLE(uint8_t*& p, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t getLE(const uint8_t*& p, int bytes) {
  uint64_t v = 0;
  // The byte is widened to 64 bits before the shift, since an int could not be shifted by 32 or
  // more.
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(*p++) << (8 * i);
  return v;
}

namespace {
void putBytes(uint8_t*& p, const unsigned char* bytes, unsigned count, unsigned capacity) {
  std::memset(p, 0, capacity);
  if (bytes && count) std::memcpy(p, bytes, count < capacity ? count : capacity);
  p += capacity;
}
}  // namespace

void writeChannelImage(const CTesselChannel& c, uint8_t* out, size_t room) {
  std::memset(out, 0, room);
  uint8_t* p = out;
  putLE(p, c.getSignalIntensity(), 4);
  putLE(p, c.getNetworkID(), 2);
  putLE(p, c.getTransportStreamID(), 2);
  putLE(p, c.getServiceID(), 2);
  putLE(p, static_cast<uint32_t>(c.getServiceType()), 4);
  putLE(p, c.getBroadcasterID(), 1);
  putLE(p, c.getTerrestrialBroadcasterID(), 2);
  putLE(p, c.getAffiliationIdNum(), 1);
  putBytes(p, c.getAffiliationId(), c.getAffiliationIdNum(),
           CTesselChannel::kAffiliationIdCapacity);
  putLE(p, c.getSiPrimeTsID(), 2);
  putLE(p, c.get3DigitalNumber(), 4);
  putLE(p, c.getBranchNumber(), 4);
  putLE(p, c.getRemoteControlNumber(), 4);
  putLE(p, c.getPhysicalFrequency(), 4);
  putLE(p, c.getTsNameLength(), 1);
  putBytes(p, c.getTSName(), c.getTsNameLength(), CTesselChannel::kNameCapacity);
  putLE(p, c.getServiceNameLength(), 1);
  putBytes(p, c.getServiceName(), c.getServiceNameLength(), CTesselChannel::kNameCapacity);
}

bool readChannelImage(const uint8_t* in, size_t length, CTesselChannel& c) {
  if (!in || length < kChannelFieldBytes) return false;
  const uint8_t* p = in;
  c.clear();
  c.setSignalIntensity(static_cast<uint32_t>(getLE(p, 4)));
  c.setNetworkID(static_cast<uint16_t>(getLE(p, 2)));
  c.setTransportStreamID(static_cast<uint16_t>(getLE(p, 2)));
  c.setServiceID(static_cast<uint16_t>(getLE(p, 2)));
  // Goes through int32_t so that a negative service type comes back negative from its 32-bit
  // pattern.
  c.setServiceType(static_cast<TesselServiceType>(static_cast<int32_t>(getLE(p, 4))));
  c.setBroadcasterID(static_cast<uint8_t>(getLE(p, 1)));
  c.setTerrestrialBroadcasterID(static_cast<uint16_t>(getLE(p, 2)));
  const unsigned ids = static_cast<unsigned>(getLE(p, 1));
  c.setAffiliationId(p, ids);  // cut to the array
  // Moves by the whole array even when fewer ids are used, as the writer padded it.
  p += CTesselChannel::kAffiliationIdCapacity;
  c.setSiPrimeTsID(static_cast<uint16_t>(getLE(p, 2)));
  c.set3DigitalNumber(static_cast<uint32_t>(getLE(p, 4)));
  c.setBranchNumber(static_cast<uint32_t>(getLE(p, 4)));
  c.setRemoteControlNumber(static_cast<uint32_t>(getLE(p, 4)));
  c.setPhysicalFrequency(static_cast<uint32_t>(getLE(p, 4)));
  const unsigned tsLength = static_cast<unsigned>(getLE(p, 1));
  c.setTSName(p, tsLength);
  p += CTesselChannel::kNameCapacity;
  const unsigned nameLength = static_cast<unsigned>(getLE(p, 1));
  c.setServiceName(p, nameLength);
  return true;
}

}  // namespace zeph::receiver
