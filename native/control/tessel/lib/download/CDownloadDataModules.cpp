// Readers of the downloaded module formats. Every field read checks that its bytes lie inside
// the module; an entry whose walk leaves the module is not read at all.
#include <array>
#include <cstring>
#include <limits>

#include "CDownloadData.h"
#include "native/control/tessel/lib/base/AribCommonColors.h"
#include "native/control/tessel/lib/base/TesselResult.h"

namespace tessel = zeph::tessel;

// ---- CLogoDataModuleT

unsigned char CLogoDataModuleT::getNumberOfServices() const {
  // The module starts with this count, followed by six bytes per service. The logo head comes at 6
  // * count + 3, so two bytes between the last service and the head are not read here.
  return static_cast<unsigned char>(u8At(0));
}
unsigned short CLogoDataModuleT::getOriginalNetworkId(unsigned int i) const {
  // The three service getters read at 0, 2 and 4 bytes into service i, the first of which starts
  // at offset 1. i is not compared with the service count: an index past it reads whatever
  // follows, as long as that lies in the module. The 64-bit product keeps a large i from wrapping
  // back into range.
  return static_cast<unsigned short>(u16At(1 + 6ull * i));
}
unsigned short CLogoDataModuleT::getTransportStreamId(unsigned int i) const {
  return static_cast<unsigned short>(u16At(3 + 6ull * i));
}
unsigned short CLogoDataModuleT::getServiceId(unsigned int i) const {
  return static_cast<unsigned short>(u16At(5 + 6ull * i));
}
unsigned char CLogoDataModuleT::getLogoType() const {
  return static_cast<unsigned char>(u8At(headOffset()));
}
unsigned short CLogoDataModuleT::getLogoId() const {
  return static_cast<unsigned short>(u16At(headOffset() + 1) & 0x01FF);
}
unsigned short CLogoDataModuleT::getLogoVersion() const {
  return static_cast<unsigned short>(u16At(headOffset() + 3) & 0x0FFF);
}

const unsigned char* CLogoDataModuleT::getLogoData(uint32_t* size) const {
  if (size) *size = 0;
  // The size field follows the type byte, the id and the version. With 2 services the head is at
  // 15, the size at 20 and the data at 22.
  const uint64_t at = headOffset() + 5;
  // A failed u16At would also give 0, so this test is what tells an unreadable size from an empty
  // logo.
  if (!inside(at, 2)) return nullptr;
  const unsigned length = u16At(at);
  const unsigned char* data = bytesAt(at + 2, length);
  if (data && size) *size = length;
  return data;
}

uint32_t CLogoDataModuleT::convertLogoDataToPng(unsigned char* out, uint32_t* size) const {
  uint32_t length = 0;
  // The logo is located first; if that fails, *size keeps the caller's value. The call below needs
  // its tessel:: prefix because this member hides the free function of the same name.
  const unsigned char* logo = getLogoData(&length);
  if (!logo) return tessel::kErrorRefused;
  return tessel::convertLogoDataToPng(logo, length, out, size);
}

// ---- CLogoDataModuleS

unsigned char CLogoDataModuleS::getLogoType() const { return static_cast<unsigned char>(u8At(0)); }
unsigned short CLogoDataModuleS::getNumberOfLoop() const {
  return static_cast<unsigned short>(u16At(1));
}

// Walks from the first entry on every call, as entries vary in length: 2 bytes of id, a service
// count, 6 bytes per service, a 2-byte data size and the data. With one service and 10 data bytes
// in entry 0, sizeAt is 3 + 3 + 6 = 12 and entry 1 starts at 12 + 2 + 10 = 24. Offset 0 can stand
// for failure because entries start at 3. k is not compared with getNumberOfLoop.
uint32_t CLogoDataModuleS::getLoopHeadOffset(unsigned int k) const {
  uint64_t h = 3;
  for (unsigned int i = 0; i < k; ++i) {
    if (!inside(h, 3)) return 0;
    const uint64_t sizeAt = h + 3 + 6ull * u8At(h + 2);
    if (!inside(sizeAt, 2)) return 0;
    h = sizeAt + 2 + u16At(sizeAt);
  }
  // The last step may have jumped past the end, since the data itself is not checked in the loop.
  // h equal to size_ is let through, so callers must still check the bytes they read at the
  // result.
  return h <= size_ ? static_cast<uint32_t>(h) : 0;
}

unsigned short CLogoDataModuleS::getLogoId(unsigned int k) const {
  const uint32_t h = getLoopHeadOffset(k);
  return h ? static_cast<unsigned short>(u16At(h) & 0x01FF) : 0;
}
unsigned char CLogoDataModuleS::getNumberOfServices(unsigned int k) const {
  const uint32_t h = getLoopHeadOffset(k);
  return h ? static_cast<unsigned char>(u8At(h + 2ull)) : 0;
}
unsigned short CLogoDataModuleS::serviceField(unsigned int k, unsigned int j,
                                              unsigned field) const {
  const uint32_t h = getLoopHeadOffset(k);
  // field is the byte offset within the six-byte service record: 0, 2 or 4. The records start
  // behind the id and the service count, hence the 3.
  return h ? static_cast<unsigned short>(u16At(h + 3ull + 6ull * j + field)) : 0;
}
unsigned short CLogoDataModuleS::getOriginalNetworkId(unsigned int k, unsigned int j) const {
  return serviceField(k, j, 0);
}
unsigned short CLogoDataModuleS::getTransportStreamId(unsigned int k, unsigned int j) const {
  return serviceField(k, j, 2);
}
unsigned short CLogoDataModuleS::getServiceId(unsigned int k, unsigned int j) const {
  return serviceField(k, j, 4);
}

const unsigned char* CLogoDataModuleS::getLogoData(unsigned int k, uint32_t* size) const {
  if (size) *size = 0;
  const uint32_t h = getLoopHeadOffset(k);
  // The offset may equal size_, where no head follows; without this test the count would read as 0
  // and the walk would go on from a missing entry.
  if (!h || !inside(h, 3)) return nullptr;
  const uint64_t at = h + 3ull + 6ull * u8At(h + 2ull);
  if (!inside(at, 2)) return nullptr;
  const unsigned length = u16At(at);
  // The pointer leads into the module's own block and is valid only until the module is
  // initialized again or destroyed.
  const unsigned char* data = bytesAt(at + 2, length);
  if (data && size) *size = length;
  return data;
}

uint32_t CLogoDataModuleS::convertLogoDataToPng(unsigned int k, unsigned char* out,
                                                uint32_t* size) const {
  uint32_t length = 0;
  const unsigned char* logo = getLogoData(k, &length);
  if (!logo) return tessel::kErrorRefused;
  return tessel::convertLogoDataToPng(logo, length, out, size);
}

// ---- CCommonTableDataModule

unsigned char CCommonTableDataModule::getNumberOfLoop() const {
  return static_cast<unsigned char>(u8At(0));
}

// Each entry is a code byte, then two names, each behind its own length byte. With names of 4 and
// 6 bytes in entry 0, its second length byte is at 1 + 2 + 4 = 7 and entry 1 starts at 7 + 1 + 6 =
// 14. The smallest entry takes 3 bytes, so even a huge k ends the walk at the end of the module.
uint32_t CCommonTableDataModule::getLoopHeadOffset(unsigned int k) const {
  uint64_t h = 1;
  for (unsigned int i = 0; i < k; ++i) {
    if (!inside(h, 2)) return 0;
    const uint64_t level2 = h + 2 + u8At(h + 1);
    if (!inside(level2, 1)) return 0;
    h = level2 + 1 + u8At(level2);
  }
  return h <= size_ ? static_cast<uint32_t>(h) : 0;
}

unsigned char CCommonTableDataModule::getTableCode(unsigned int k) const {
  const uint32_t h = getLoopHeadOffset(k);
  return h ? static_cast<unsigned char>(u8At(h)) : 0;
}

const unsigned char* CCommonTableDataModule::getLevel1Name(unsigned int k, uint32_t* length) const {
  if (length) *length = 0;
  const uint32_t h = getLoopHeadOffset(k);
  // Checking the length byte separately keeps a missing entry apart from an empty name, which
  // gives a non-null pointer and length 0.
  if (!h || !inside(h + 1ull, 1)) return nullptr;
  const unsigned n = u8At(h + 1ull);
  const unsigned char* name = bytesAt(h + 2ull, n);
  if (name && length) *length = n;
  return name;
}

const unsigned char* CCommonTableDataModule::getLevel2Name(unsigned int k, uint32_t* length) const {
  if (length) *length = 0;
  const uint32_t h = getLoopHeadOffset(k);
  if (!h || !inside(h + 1ull, 1)) return nullptr;
  // Skips the code, the first length byte and the first name to reach the second length byte. If
  // that byte lies inside the module, so does the whole first name.
  const uint64_t at = h + 2ull + u8At(h + 1ull);
  if (!inside(at, 1)) return nullptr;
  const unsigned n = u8At(at);
  const unsigned char* name = bytesAt(at + 1, n);
  if (name && length) *length = n;
  return name;
}

// ---- CKeywordTableDataModule

unsigned char CKeywordTableDataModule::getNumberOfLoop() const {
  return static_cast<unsigned char>(u8At(0));
}

uint32_t CKeywordTableDataModule::getLoopHeadOffset(unsigned int k) const {
  uint64_t h = 1;
  for (unsigned int i = 0; i < k; ++i) {
    if (!inside(h, 1)) return 0;
    // The length is read at the old h before h moves on. Names of 3 and 5 bytes put the entries at
    // 1, 5 and 11.
    h += 1 + u8At(h);
  }
  return h <= size_ ? static_cast<uint32_t>(h) : 0;
}

const unsigned char* CKeywordTableDataModule::getNameChar(unsigned int k, uint32_t* length) const {
  if (length) *length = 0;
  const uint32_t h = getLoopHeadOffset(k);
  // h may be size_, one past the last entry, where there is no length byte to read.
  if (!h || !inside(h, 1)) return nullptr;
  const unsigned n = u8At(h);
  const unsigned char* name = bytesAt(h + 1ull, n);
  if (name && length) *length = n;
  return name;
}

// ---- CTerrestrialFrequencyInformationModule

unsigned char CTerrestrialFrequencyInformationModule::getAreaCode() const {
  return static_cast<unsigned char>(u8At(0));
}
unsigned short CTerrestrialFrequencyInformationModule::getModuleLength() const {
  return static_cast<unsigned short>(u16At(1));
}
unsigned char CTerrestrialFrequencyInformationModule::getModuleDataVersion() const {
  return static_cast<unsigned char>(u8At(3));
}
unsigned short CTerrestrialFrequencyInformationModule::getNumOfNetworkLoop() const {
  // The upper four bits of this field are dropped. The network entries start right behind it, at
  // offset 6.
  return static_cast<unsigned short>(u16At(4) & 0x0FFF);
}

// Skips n whole entries, each with several nested variable parts, so the cost grows with n and
// with the schedules passed. Take 2 affiliation ids, one schedule with one detail, no unchanged
// transmitters and 4 text bytes: from h = 6, countAt is 16, the schedule runs from 17 to 35,
// textAt is 37 and the next entry starts at 42. getScheduleLoopHeadOffset, unchangedOffset and
// getTextChar follow the same layout and must change together with this walk.
uint32_t CTerrestrialFrequencyInformationModule::getNetworkLoopHeadOffset(unsigned int n) const {
  uint64_t h = 6;
  for (unsigned int i = 0; i < n; ++i) {
    // The entry's end: behind its schedules, unchanged transmitters and text.
    if (!inside(h, 8)) return 0;
    // Eight fixed bytes, then one byte per affiliation id. The number of ids is in the low four
    // bits of the last fixed byte, so at most 15.
    const uint64_t countAt = h + 8 + (u8At(h + 7) & 0x0F);
    if (!inside(countAt, 1)) return 0;
    const unsigned schedules = u8At(countAt);
    uint64_t s = countAt + 1;
    for (unsigned int k = 0; k < schedules; ++k) {
      if (!inside(s, 5)) return 0;
      // A schedule is a 5-byte head, ending in its 2-byte detail count, and 13 bytes per detail.
      // The next pass or the test behind the loop catches a jump past the end.
      s += 5 + 13ull * u16At(s + 3);
    }
    if (!inside(s, 2)) return 0;
    // A 2-byte count, then 8 bytes per unchanged transmitter; the text's length byte comes next.
    const uint64_t textAt = s + 2 + 8ull * u16At(s);
    if (!inside(textAt, 1)) return 0;
    h = textAt + 1 + u8At(textAt);
  }
  return h <= size_ ? static_cast<uint32_t>(h) : 0;
}

// Defines a getter for a field at a fixed place in the head of entry n. Offset counts from the
// start of the entry, and Mask removes bits that belong to no part of the value. Each call repeats
// the walk to entry n.
#define ZEPH_NETWORK_FIELD(Name, Type, Read, Offset, Mask)                                    \
  Type CTerrestrialFrequencyInformationModule::Name(unsigned int n) const {                   \
    const uint32_t h = getNetworkLoopHeadOffset(n);                                           \
    return h ? static_cast<Type>(Read(h + uint64_t{Offset}) & (Mask)) : static_cast<Type>(0); \
  }

ZEPH_NETWORK_FIELD(getNetworkId, unsigned short, u16At, 0, 0xFFFF)
ZEPH_NETWORK_FIELD(getTransportStreamId, unsigned short, u16At, 2, 0xFFFF)
ZEPH_NETWORK_FIELD(getVersionNumber, unsigned char, u8At, 4, 0xFF)
ZEPH_NETWORK_FIELD(getTerrestrialBroadcasterId, unsigned short, u16At, 5, 0xFFFF)
ZEPH_NETWORK_FIELD(getNumberOfAffiliationId, unsigned char, u8At, 7, 0x0F)

#undef ZEPH_NETWORK_FIELD

unsigned char CTerrestrialFrequencyInformationModule::getAffiliationId(unsigned int n,
                                                                       unsigned int a) const {
  const uint32_t h = getNetworkLoopHeadOffset(n);
  // a is not compared with the number of ids; an index past it reads the schedule count or the
  // bytes behind it.
  return h ? static_cast<unsigned char>(u8At(h + 8ull + a)) : 0;
}

unsigned char CTerrestrialFrequencyInformationModule::getNumOfSchedule(unsigned int n) const {
  const uint32_t h = getNetworkLoopHeadOffset(n);
  // The schedule count has no fixed place: it sits behind the affiliation ids, at 8 with none of
  // them and at 10 with two.
  return h ? static_cast<unsigned char>(u8At(h + 8ull + getNumberOfAffiliationId(n))) : 0;
}

// Finds schedule k within entry n. k equal to the number of schedules is a valid argument and
// gives the offset just behind the last one, which unchangedOffset relies on. A larger k is not
// refused as such and would take the following bytes for schedules.
uint32_t CTerrestrialFrequencyInformationModule::getScheduleLoopHeadOffset(unsigned int n,
                                                                           unsigned int k) const {
  const uint32_t h = getNetworkLoopHeadOffset(n);
  if (!h || !inside(h, 8)) return 0;
  // The 9 covers the eight fixed bytes and the schedule count byte. If that count byte is outside
  // the module, s ends up beyond size_ and the result is 0.
  uint64_t s = h + 9ull + (u8At(h + 7ull) & 0x0F);
  for (unsigned int i = 0; i < k; ++i) {
    if (!inside(s, 5)) return 0;
    s += 5 + 13ull * u16At(s + 3);
  }
  return s <= size_ ? static_cast<uint32_t>(s) : 0;
}

unsigned short CTerrestrialFrequencyInformationModule::getStartDate(unsigned int n,
                                                                    unsigned int k) const {
  const uint32_t s = getScheduleLoopHeadOffset(n, k);
  return s ? static_cast<unsigned short>(u16At(s)) : 0;
}
unsigned char CTerrestrialFrequencyInformationModule::getDuration(unsigned int n,
                                                                  unsigned int k) const {
  const uint32_t s = getScheduleLoopHeadOffset(n, k);
  return s ? static_cast<unsigned char>(u8At(s + 2ull)) : 0;
}
unsigned short CTerrestrialFrequencyInformationModule::getNumOfDetailInformation(
    unsigned int n, unsigned int k) const {
  const uint32_t s = getScheduleLoopHeadOffset(n, k);
  return s ? static_cast<unsigned short>(u16At(s + 3ull)) : 0;
}

uint64_t CTerrestrialFrequencyInformationModule::detailOffset(unsigned int n, unsigned int k,
                                                              unsigned int m) const {
  const uint32_t s = getScheduleLoopHeadOffset(n, k);
  // Only the schedule's start has been checked here, not the detail entry. The field readers check
  // their own bytes, but m past the detail count can still land on other data inside the module.
  return s ? s + 5ull + 13ull * m : 0;
}

// Defines a getter for one field of detail m. These take three indices; getTransmitterId and
// getZipCode also exist with two, where they read the unchanged transmitters instead.
#define ZEPH_DETAIL_FIELD(Name, Type, Read, Offset)                                 \
  Type CTerrestrialFrequencyInformationModule::Name(unsigned int n, unsigned int k, \
                                                    unsigned int m) const {         \
    const uint64_t d = detailOffset(n, k, m);                                       \
    return d ? static_cast<Type>(Read(d + (Offset))) : static_cast<Type>(0);        \
  }

// The offsets cover the 13-byte detail entry without gaps: two 3-byte fields, then seven single
// bytes at 6 to 12. A change here must keep to the 13 used in detailOffset and in both walks.
ZEPH_DETAIL_FIELD(getTransmitterId, uint32_t, u24At, 0)
ZEPH_DETAIL_FIELD(getZipCode, uint32_t, u24At, 3)
ZEPH_DETAIL_FIELD(getChangeDate, unsigned char, u8At, 6)
ZEPH_DETAIL_FIELD(getChangeTime, unsigned char, u8At, 7)
ZEPH_DETAIL_FIELD(getSimulDuration, unsigned char, u8At, 8)
ZEPH_DETAIL_FIELD(getOldPhysicalCh, unsigned char, u8At, 9)
ZEPH_DETAIL_FIELD(getOldTransmissionPower, unsigned char, u8At, 10)
ZEPH_DETAIL_FIELD(getNewPhysicalCh, unsigned char, u8At, 11)
ZEPH_DETAIL_FIELD(getNewTransmissionPower, unsigned char, u8At, 12)

#undef ZEPH_DETAIL_FIELD

uint64_t CTerrestrialFrequencyInformationModule::unchangedOffset(unsigned int n) const {
  // Asks for the schedule one past the last, which is where the unchanged transmitters begin. An
  // unreadable schedule count reads as 0, but then the start of schedule 0 is outside too, so the
  // result is still 0.
  return getScheduleLoopHeadOffset(n, getNumOfSchedule(n));
}

unsigned short CTerrestrialFrequencyInformationModule::getNumOfUnchangeTransmitter(
    unsigned int n) const {
  const uint64_t u = unchangedOffset(n);
  return u ? static_cast<unsigned short>(u16At(u)) : 0;
}

uint64_t CTerrestrialFrequencyInformationModule::unchangedEntry(unsigned int n,
                                                                unsigned int j) const {
  const uint64_t u = unchangedOffset(n);
  // Skips the 2-byte count, then 8 bytes per entry: transmitter id (3), zip code (3), channel (1)
  // and power (1). j is not compared with the count.
  return u ? u + 2 + 8ull * j : 0;
}

uint32_t CTerrestrialFrequencyInformationModule::getTransmitterId(unsigned int n,
                                                                  unsigned int j) const {
  const uint64_t e = unchangedEntry(n, j);
  return e ? u24At(e) : 0;
}
uint32_t CTerrestrialFrequencyInformationModule::getZipCode(unsigned int n, unsigned int j) const {
  const uint64_t e = unchangedEntry(n, j);
  return e ? u24At(e + 3) : 0;
}
unsigned char CTerrestrialFrequencyInformationModule::getPhysicalCh(unsigned int n,
                                                                    unsigned int j) const {
  const uint64_t e = unchangedEntry(n, j);
  return e ? static_cast<unsigned char>(u8At(e + 6)) : 0;
}
unsigned char CTerrestrialFrequencyInformationModule::getTransmissionPower(unsigned int n,
                                                                           unsigned int j) const {
  const uint64_t e = unchangedEntry(n, j);
  return e ? static_cast<unsigned char>(u8At(e + 7)) : 0;
}

const unsigned char* CTerrestrialFrequencyInformationModule::getTextChar(unsigned int n,
                                                                         uint32_t* length) const {
  if (length) *length = 0;
  const uint64_t u = unchangedOffset(n);
  // u may equal size_, and the count must be readable before it is used to find the text.
  if (!u || !inside(u, 2)) return nullptr;
  // With u = 35 and no unchanged transmitters, the length byte is at 37 and the text starts at 38.
  const uint64_t at = u + 2 + 8ull * u16At(u);
  if (!inside(at, 1)) return nullptr;
  const unsigned n_bytes = u8At(at);
  const unsigned char* text = bytesAt(at + 1, n_bytes);
  if (text && length) *length = n_bytes;
  return text;
}

// ---- logo to PNG

namespace zeph::tessel {
namespace {

// 8 signature bytes and 25 for the IHDR chunk: 12 of framing and 13 of data.
constexpr uint32_t kPngHeadSize = 33;  // signature and IHDR chunk

// CRC-32 of PNG chunks (ISO 3309, reflected, as in zlib).
uint32_t pngCrc(const unsigned char* data, size_t length) {
  // The table is built on the first call and shared by later ones; each entry is the remainder of
  // one byte value after eight shift steps.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Writes big-endian, as PNG requires: 768 becomes 00 00 03 00.
void put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// One chunk at p: length, type, the data written by fill, CRC; gives the bytes written.
template <class Fill>
size_t writeChunk(unsigned char* p, const char* type, uint32_t length, Fill fill) {
  // The CRC covers the type and the data but not the length field, so fill has to run before it is
  // computed. fill must write exactly length bytes. The 12 returned on top are the length, type
  // and CRC fields.
  put32(p, length);
  std::memcpy(p + 4, type, 4);
  fill(p + 8);
  put32(p + 8 + length, pngCrc(p + 4, 4 + length));
  return 12 + length;
}

// PLTE and tRNS of 256 entries: the common fixed colours, then transparent black.
const std::array<unsigned char, kLogoPaletteBlockSize>& paletteBlock() {
  // Built once, on the first conversion. The chunks take 12 + 768 and 12 + 256 bytes, together the
  // 1,048 of kLogoPaletteBlockSize; the array has no room for more.
  static const std::array<unsigned char, kLogoPaletteBlockSize> block = [] {
    std::array<unsigned char, kLogoPaletteBlockSize> b{};
    size_t at = writeChunk(b.data(), "PLTE", 768, [](unsigned char* d) {
      for (int i = 0; i < 256; ++i) {
        // Indexes from kAribCommonColorCount on have no common colour and must not reach
        // aribCommonColor; they become black here and get alpha 0 in the tRNS chunk.
        const AribColor c = i < kAribCommonColorCount ? aribCommonColor(i) : AribColor{0, 0, 0, 0};
        d[3 * i] = c.red;
        d[3 * i + 1] = c.green;
        d[3 * i + 2] = c.blue;
      }
    });
    // at is 780 here. PNG wants tRNS after PLTE, and both before the image data, which is why the
    // block goes in straight behind IHDR.
    writeChunk(b.data() + at, "tRNS", 256, [](unsigned char* d) {
      for (int i = 0; i < 256; ++i) d[i] = i < kAribCommonColorCount ? aribCommonColor(i).alpha : 0;
    });
    return b;
  }();
  return block;
}

}  // namespace

uint32_t convertLogoDataToPng(const unsigned char* logo, uint32_t logoSize, unsigned char* out,
                              uint32_t* size) {
  if (!size) return kErrorNullArgument;
  // The upper bound keeps the sum below from wrapping to a small size that a short buffer would
  // satisfy. Of the logo only its length is checked, not its signature or header.
  if (!logo || logoSize < kPngHeadSize ||
      logoSize > std::numeric_limits<uint32_t>::max() - kLogoPaletteBlockSize)
    return kErrorRefused;
  const uint32_t needed = logoSize + kLogoPaletteBlockSize;
  // Answered before *size is read as a capacity, so a caller asking for the size need not set it
  // first.
  if (!out) {
    *size = needed;
    return kResultOk;
  }
  // *size keeps the caller's capacity in this case; the size needed comes from a call with a null
  // out.
  if (*size < needed) return kErrorBufferTooSmall;
  const auto& block = paletteBlock();
  // A logo of 100 bytes needs 1,148: 33 of head, 1,048 of palette at 33 and the remaining 67 at
  // 1,081. The buffers must not overlap, as the palette would overwrite the rest of the logo
  // before it is copied.
  std::memcpy(out, logo, kPngHeadSize);
  std::memcpy(out + kPngHeadSize, block.data(), block.size());
  std::memcpy(out + kPngHeadSize + block.size(), logo + kPngHeadSize, logoSize - kPngHeadSize);
  *size = needed;
  return kResultOk;
}

}  // namespace zeph::tessel
