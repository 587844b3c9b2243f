/*
 * Reads caption data layer by layer: PES packet, synchronized PES data, data group, management or
 * statement data, data unit and DRCS font patterns. The readers keep no state and copy no payload;
 * ranges they return point into the caller's buffer, which must outlive them, and can be passed to
 * the reader of the next layer. Status results are 0 for success, -1 for failure and 1 for an
 * absent item, while the jump functions return a pointer or null. The validity checks report their
 * finding through a separate verdict, and the other readers do not call them, so a caller that
 * wants the checks runs them first.
 */
#include "CaptionDataReaders.h"

#include "native/control/tessel/lib/base/KV_Crc.h"

namespace {

constexpr int kOk = 0;
constexpr int kBad = -1;
// Tells a readable input that lacks the item, such as a packet without a PTS, from a malformed
// one. The data-unit readers differ: they report an empty loop as kOk with a null pointer and
// length 0.
constexpr int kNothing = 1;

bool HasPrefix(const uint8_t* b, uint32_t n) {
  // Four bytes are required although the prefix has three, so callers may read the stream id in
  // b[3] without another check.
  return b && n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1;
}

// Stream ids whose packets carry no optional header.
bool WithoutHeader(uint8_t id) {
  // For these ids the payload starts at byte 6. Private stream 2 (0xBF) is among them but private
  // stream 1 (0xBD) is not, so the latter is read with its optional header.
  return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 ||
         id == 0xF8 || id == 0xFF;
}

uint64_t ReadTimeStamp(const uint8_t* p) {
  // Joins 3, 15 and 15 bits into a 33-bit value and drops the marker bits; 64-bit operands are
  // needed because the top bit lands at position 32. The bytes 21 00 05 BF 21 give 65536 + 24448 +
  // 16 = 90000, one second at 90 kHz.
  return (uint64_t{p[0]} >> 1 & 0x07) << 30 | uint64_t{p[1]} << 22 | (uint64_t{p[2]} >> 1) << 15 |
         uint64_t{p[3]} << 7 | uint64_t{p[4]} >> 1;
}

bool TimeStampMarkers(const uint8_t* p, uint8_t prefix) {
  // The upper four bits say which stamp this is: 2 for a PTS alone, 3 for a PTS with a DTS behind
  // it, 1 for that DTS. The caller must have made sure of five readable bytes.
  return (p[0] >> 4) == prefix && (p[0] & 1) && (p[2] & 1) && (p[4] & 1);
}

// The three bytes are read unchecked, so callers test the length first. The result is at most
// 0xFFFFFF, so adding a small header size to it cannot overflow 32 bits.
uint32_t Be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

// With these values the language record has one more byte after its first, which makes it 6 bytes
// long instead of 5 and moves its later fields back by one.
bool IsDmfWithDc(uint8_t dmf) { return dmf == 0x0C || dmf == 0x0D || dmf == 0x0E; }

// Offset of num_languages in caption management data (behind the OTM when TMD is 10).
int LanguagesOffset(const uint8_t* b, uint32_t n, uint32_t* offset) {
  if (!b || n < 1) return kBad;
  uint32_t at = ((b[0] >> 6) == 2) ? 6 : 1;
  // Makes sure the count byte itself is inside the data, so callers can read b[offset] directly.
  if (at >= n) return kBad;
  *offset = at;
  return kOk;
}

// Offset of the language record of an index, or -1.
int LanguageRecord(const uint8_t* b, uint32_t n, uint8_t index, uint32_t* offset, uint32_t* size) {
  uint32_t at = 0;
  if (LanguagesOffset(b, n, &at) != kOk) return kBad;
  const uint8_t count = b[at];
  if (index >= count) return kBad;
  at += 1;
  // The loop needs no end condition because index is already known to be below count. Records vary
  // in length and must be walked: with the count at offset 1, the first record is at 2 and the
  // second at 7 or 8.
  for (uint32_t i = 0;; ++i) {
    if (at + 1 > n) return kBad;
    const uint32_t rec = IsDmfWithDc(b[at] & 0x0F) ? 6 : 5;
    if (at + rec > n) return kBad;
    if (i == index) {
      *offset = at;
      *size = rec;
      return kOk;
    }
    at += rec;
  }
}

// Offset of the data-unit loop length of caption statement data.
int StatementLoopOffset(const uint8_t* b, uint32_t n, uint32_t* offset) {
  if (!b || n < 1) return kBad;
  // Here TMD 1 also brings five time bytes, unlike in management data, where only TMD 2 does. The
  // offset is not checked against n; the caller does that before reading the loop length.
  const uint8_t tmd = b[0] >> 6;
  *offset = (tmd == 1 || tmd == 2) ? 6 : 1;
  return kOk;
}

}  // namespace

// ---- PES ----

int PES_checkValidity(const uint8_t* b, uint32_t n, int* verdict) {
  // The return value only says whether a verdict could be stored. The verdict starts at -1 and
  // becomes 0 once all checks have passed, so each early kOk below means a rejected packet.
  if (!verdict) return kBad;
  *verdict = -1;
  if (!b || n < 6 || b[0] != 0 || b[1] != 0 || b[2] != 1) return kOk;
  const uint8_t id = b[3];
  const uint32_t packet_length = uint32_t{b[4]} << 8 | b[5];
  // A packet length of 0 means an open length, which is allowed for the video stream ids 0xE0 to
  // 0xEF only.
  if (packet_length == 0 && !(id >= 0xE0 && id <= 0xEF)) return kOk;
  if (id == 0xBE) {
    // A padding packet may hold nothing but 0xFF behind its six fixed bytes.
    for (uint32_t i = 6; i < n; ++i) {
      if (b[i] != 0xFF) return kOk;
    }
    *verdict = 0;
    return kOk;
  }
  if (WithoutHeader(id)) {
    *verdict = 0;
    return kOk;
  }
  if (n < 9 || (b[6] & 0xC0) != 0x80) return kOk;
  const uint8_t flags = b[7];
  const uint32_t header_end = 9 + uint32_t{b[8]};
  if (header_end > n) return kOk;
  uint32_t at = 9;
  // Captures the cursor by reference, so it tests the current position each time. The limit is the
  // end of the header and not n, which keeps an optional field from reaching into the payload.
  auto need = [&](uint32_t k) { return at + k <= header_end; };
  const uint8_t pts_dts = flags >> 6;
  // The value 1 would announce a DTS without a PTS, which is forbidden.
  if (pts_dts == 1) return kOk;
  if (pts_dts == 2) {
    if (!need(5) || !TimeStampMarkers(b + at, 0x2)) return kOk;
    at += 5;
  } else if (pts_dts == 3) {
    if (!need(10) || !TimeStampMarkers(b + at, 0x3) || !TimeStampMarkers(b + at + 5, 0x1)) {
      return kOk;
    }
    at += 10;
  }
  // The optional fields lie in the order of their flag bits, from high to low. Each block must
  // advance the cursor by the full size of its field, or all later ones are read from the wrong
  // place.
  if (flags & 0x20) {  // ESCR
    if (!need(6) || !(b[at] & 0x04) || !(b[at + 2] & 0x04) || !(b[at + 4] & 0x04) ||
        !(b[at + 5] & 0x01)) {
      return kOk;
    }
    at += 6;
  }
  if (flags & 0x10) {  // ES_rate
    if (!need(3) || !(b[at] & 0x80) || !(b[at + 2] & 0x01)) return kOk;
    at += 3;
  }
  if (flags & 0x08) {  // DSM trick mode
    if (!need(1)) return kOk;
    at += 1;
  }
  if (flags & 0x04) {  // additional copy info
    if (!need(1) || !(b[at] & 0x80)) return kOk;
    at += 1;
  }
  if (flags & 0x02) {  // previous PES CRC
    if (!need(2)) return kOk;
    at += 2;
  }
  if (flags & 0x01) {  // PES extension
    if (!need(1)) return kOk;
    const uint8_t ext = b[at++];
    if (ext & 0x80) {  // private data
      if (!need(16)) return kOk;
      at += 16;
    }
    if (ext & 0x40) {  // pack header field
      // The length byte must be inside the header before its value can be used, hence the two
      // tests in this order. The field takes that byte plus the number of bytes it states.
      if (!need(1) || !need(1u + b[at])) return kOk;
      at += 1u + b[at];
    }
    if (ext & 0x20) {  // program packet sequence counter
      if (!need(2) || !(b[at] & 0x80) || !(b[at + 1] & 0x80)) return kOk;
      at += 2;
    }
    if (ext & 0x10) {  // P-STD buffer
      if (!need(2) || (b[at] & 0xC0) != 0x40) return kOk;
      at += 2;
    }
    if (ext & 0x01) {  // extension field
      if (!need(1) || !(b[at] & 0x80)) return kOk;
      // The top bit is a marker, so only the lower seven bits give the length of the rest.
      const uint32_t k = b[at] & 0x7F;
      if (!need(1 + k)) return kOk;
      at += 1 + k;
    }
  }
  // What remains of the header is stuffing, at most 32 bytes and all 0xFF. The cursor cannot have
  // passed header_end, so the subtraction does not wrap. With a header length of 8 and only a PTS,
  // header_end is 17, the cursor 14, and three stuffing bytes remain.
  if (header_end - at > 32) return kOk;
  for (uint32_t i = at; i < header_end; ++i) {
    if (b[i] != 0xFF) return kOk;
  }
  *verdict = 0;
  return kOk;
}

int PES_getStreamId(const uint8_t* b, uint32_t n, uint8_t* id) {
  if (!id || !HasPrefix(b, n)) return kBad;
  *id = b[3];
  return kOk;
}

int PES_getPacketLength(const uint8_t* b, uint32_t n, uint16_t* packet_length) {
  // The prefix test covers four bytes only, while the length field ends at byte 6.
  if (!packet_length || n < 6 || !HasPrefix(b, n)) return kBad;
  *packet_length = static_cast<uint16_t>(b[4] << 8 | b[5]);
  return kOk;
}

int PES_getPayload(const uint8_t* b, uint32_t n, const uint8_t** payload, uint32_t* length) {
  if (!payload || !length || !HasPrefix(b, n)) return kBad;
  const uint8_t id = b[3];
  // Padding leaves both outputs as they were, while an empty payload sets them to null and 0.
  if (id == 0xBE) return kNothing;
  uint32_t start;
  if (WithoutHeader(id)) {
    if (n < 6) return kBad;
    start = 6;
  } else {
    if (n < 9) return kBad;
    // Byte 8 counts the header bytes behind it, so a value of 5 puts the payload at 14. The
    // payload then runs up to n, so n should be the end of this one packet.
    start = 9 + uint32_t{b[8]};
    if (start > n) return kBad;
  }
  if (start == n) {
    *payload = nullptr;
    *length = 0;
    return kNothing;
  }
  *payload = b + start;
  *length = n - start;
  return kOk;
}

int PES_getHeaderDataLength(const uint8_t* b, uint32_t n, uint8_t* header_length) {
  if (!header_length || !HasPrefix(b, n)) return kBad;
  if (WithoutHeader(b[3])) return kNothing;
  if (n < 9) return kBad;
  *header_length = b[8];
  return kOk;
}

int PES_getPTS(const uint8_t* b, uint32_t n, uint64_t* pts) {
  if (!pts || !HasPrefix(b, n)) return kBad;
  if (WithoutHeader(b[3])) return kNothing;
  if (n < 9) return kBad;
  const uint8_t flags = b[7] >> 6;
  // The upper flag bit is set in both 2 (PTS alone) and 3 (PTS and DTS), so one test covers both
  // cases.
  if (!(flags & 2)) return kNothing;
  if (n < 14) return kBad;
  if (!TimeStampMarkers(b + 9, flags == 3 ? 0x3 : 0x2)) return kBad;
  *pts = ReadTimeStamp(b + 9);
  return kOk;
}

int PES_getDTS(const uint8_t* b, uint32_t n, uint64_t* dts) {
  if (!dts || !HasPrefix(b, n)) return kBad;
  if (WithoutHeader(b[3])) return kNothing;
  if (n < 9) return kBad;
  if ((b[7] >> 6) != 3) return kNothing;
  // The DTS follows the PTS: 9 fixed bytes and two stamps of 5 make 19. Both stamps must have
  // correct markers before the second is used.
  if (n < 19) return kBad;
  if (!TimeStampMarkers(b + 9, 0x3) || !TimeStampMarkers(b + 14, 0x1)) return kBad;
  *dts = ReadTimeStamp(b + 14);
  return kOk;
}

// ---- synchronized PES data ----

int SynchronizedPesData_checkValidity(const uint8_t* b, uint32_t n, int* verdict) {
  if (!verdict) return kBad;
  *verdict = -1;
  // The low four bits of the third byte count the header bytes that follow it. A header that ends
  // exactly at n still passes, though the data reader then returns kNothing.
  if (b && n >= 3 && (b[0] == 0x80 || b[0] == 0x81) && 3 + uint32_t{b[2] & 0x0Fu} <= n) {
    *verdict = 0;
  }
  return kOk;
}

int SynchronizedPesData_getSynchronizedPesDataByte(const uint8_t* b, uint32_t n,
                                                   const uint8_t** data, uint32_t* length) {
  if (!data || !length) return kBad;
  if (!b || n < 3) return kBad;
  const uint32_t start = 3 + (b[2] & 0x0Fu);
  if (start >= n) {
    *data = nullptr;
    *length = 0;
    return kNothing;
  }
  *data = b + start;
  *length = n - start;
  return kOk;
}

// ---- data group ----

int DataGroup_checkValidity(const uint8_t* b, uint32_t n, int* verdict) {
  if (!verdict) return kBad;
  *verdict = -1;
  if (!b || n < 5) return kOk;
  // Five header bytes, the data and two CRC bytes: a size field of 10 makes a total of 17. Bytes
  // behind the total are allowed and left out of the CRC.
  const uint32_t total = 5 + (uint32_t{b[3]} << 8 | b[4]) + 2;
  if (total > n) return kOk;
  // The stored CRC is part of the range, so an intact group comes out as 0 and no separate
  // comparison is needed.
  if (KV_ComputeCrc16(0, b, total) == 0) *verdict = 0;
  return kOk;
}

int DataGroup_getDataGroupId(const uint8_t* b, uint32_t n, uint8_t* id) {
  if (!b || n < 1 || !id) return kBad;
  *id = b[0] >> 2;
  return kOk;
}

int DataGroup_getDataGroupDataByte(const uint8_t* b, uint32_t n, const uint8_t** data,
                                   uint32_t* length) {
  if (!b || n < 5 || !data || !length) return kBad;
  const uint32_t size = uint32_t{b[3]} << 8 | b[4];
  if (size == 0) {
    *data = nullptr;
    *length = 0;
    return kNothing;
  }
  // The length returned leaves out the two CRC bytes, and their presence is not required here.
  // Damaged content is noticed only by DataGroup_checkValidity.
  if (5 + size > n) return kBad;
  *data = b + 5;
  *length = size;
  return kOk;
}

// ---- caption management data ----

int CaptionManagementData_getNumberOfLanguages(const uint8_t* b, uint32_t n, uint8_t* count) {
  uint32_t at = 0;
  if (!count || LanguagesOffset(b, n, &at) != kOk) return kBad;
  *count = b[at];
  return kOk;
}

int CaptionManagementData_getLanguageData(const uint8_t* b, uint32_t n, uint8_t index,
                                          const uint8_t** record, uint32_t* record_length) {
  uint32_t at = 0;
  uint32_t size = 0;
  // The outputs are set only when the whole record fits, so the range can be given to the record
  // readers below.
  if (!record || !record_length || LanguageRecord(b, n, index, &at, &size) != kOk) return kBad;
  *record = b + at;
  *record_length = size;
  return kOk;
}

int CaptionManagementData_getLanguageTag(const uint8_t* b, uint32_t n, uint8_t index,
                                         uint8_t* tag) {
  uint32_t at = 0;
  uint32_t size = 0;
  if (!tag || LanguageRecord(b, n, index, &at, &size) != kOk) return kBad;
  *tag = b[at] >> 5;
  return kOk;
}

// This and the following readers up to the rollup mode take a single record, as returned by
// CaptionManagementData_getLanguageData, and not the whole management data.
int CaptionManagementData_getLanguageLanguageTag(const uint8_t* r, uint32_t n, uint8_t* tag) {
  if (!r || n < 1 || !tag) return kBad;
  *tag = r[0] >> 5;
  return kOk;
}

int CaptionManagementData_getLanguageDMF(const uint8_t* r, uint32_t n, uint8_t* dmf) {
  if (!r || n < 1 || !dmf) return kBad;
  *dmf = r[0] & 0x0F;
  return kOk;
}

int CaptionManagementData_getLanguageISO639Code(const uint8_t* r, uint32_t n, uint32_t* code) {
  if (!r || n < 1 || !code) return kBad;
  // The three code bytes follow the first byte, or the second when the additional byte is present.
  const uint32_t at = IsDmfWithDc(r[0] & 0x0F) ? 2 : 1;
  if (at + 3 > n) return kBad;
  *code = Be24(r + at);
  return kOk;
}

int CaptionManagementData_getLanguageFormat(const uint8_t* r, uint32_t n, uint8_t* format) {
  if (!r || n < 1 || !format) return kBad;
  const uint32_t at = IsDmfWithDc(r[0] & 0x0F) ? 5 : 4;
  if (at >= n) return kBad;
  *format = r[at] >> 4;
  return kOk;
}

int CaptionManagementData_getLanguageRollupMode(const uint8_t* r, uint32_t n, uint8_t* mode) {
  if (!r || n < 1 || !mode) return kBad;
  // Format and rollup mode share the record's last byte: 0x81 holds format 8 in the upper four
  // bits and mode 1 in the lowest two.
  const uint32_t at = IsDmfWithDc(r[0] & 0x0F) ? 5 : 4;
  if (at >= n) return kBad;
  *mode = r[at] & 0x03;
  return kOk;
}

int CaptionManagementData_getDataUnit(const uint8_t* b, uint32_t n, const uint8_t** area,
                                      uint32_t* area_length) {
  uint32_t at = 0;
  if (!area || !area_length || LanguagesOffset(b, n, &at) != kOk) return kBad;
  const uint8_t count = b[at];
  at += 1;
  // The loop length lies behind the last language record, so all records have to be stepped over.
  // The last step may go past n, which the test after the loop catches.
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 1 > n) return kBad;
    at += IsDmfWithDc(b[at] & 0x0F) ? 6 : 5;
  }
  if (at + 3 > n) return kBad;
  const uint32_t loop = Be24(b + at);
  at += 3;
  if (loop == 0) {
    *area = nullptr;
    *area_length = 0;
    return kOk;
  }
  // The cursor is known to be at most n here, so the subtraction cannot wrap.
  if (loop > n - at) return kBad;
  *area = b + at;
  *area_length = loop;
  return kOk;
}

// ---- caption statement data ----

int CaptionData_getTMD(const uint8_t* b, uint32_t n, uint8_t* tmd) {
  if (!b || n < 1 || !tmd) return kBad;
  *tmd = b[0] >> 6;
  return kOk;
}

int CaptionData_getSTM(const uint8_t* b, uint32_t n, const uint8_t** stm) {
  if (!b || !stm || n < 6) return kBad;
  const uint8_t tmd = b[0] >> 6;
  // Only these two modes carry the time field. The pointer returned covers five bytes, which the
  // test for six bytes above guarantees.
  if (tmd != 1 && tmd != 2) return kBad;
  *stm = b + 1;
  return kOk;
}

int CaptionData_getDataUnit(const uint8_t* b, uint32_t n, const uint8_t** area,
                            uint32_t* area_length) {
  uint32_t at = 0;
  if (!area || !area_length || StatementLoopOffset(b, n, &at) != kOk) return kBad;
  if (at + 3 > n) return kBad;
  const uint32_t loop = Be24(b + at);
  at += 3;
  if (loop > n - at) return kBad;
  *area = loop ? b + at : nullptr;
  *area_length = loop;
  return kOk;
}

int CaptionData_getNumberOfDataUnitLoops(const uint8_t* area, uint32_t n, uint32_t* count) {
  // A null area of length 0 is accepted and counts as no units, so the result of an empty loop can
  // be passed in directly.
  if (!count || (!area && n > 0)) return kBad;
  uint32_t at = 0;
  uint32_t units = 0;
  // Fewer than five remaining bytes cannot hold a unit header and end the count without an error.
  // With n at 12 and one unit of size 3, the cursor stops at 8 and the count is 1.
  while (n - at >= 5) {
    if (area[at] != 0x1F) return kBad;
    const uint32_t size = Be24(area + at + 2);
    if (size > n - at - 5) return kBad;
    at += 5 + size;
    ++units;
  }
  *count = units;
  return kOk;
}

int CaptionData_getDataUnitData(const uint8_t* area, uint32_t n, uint32_t index,
                                const uint8_t** unit, uint32_t* unit_length) {
  if (!area || !unit || !unit_length) return kBad;
  uint32_t at = 0;
  for (uint32_t i = 0;; ++i) {
    // An index past the last unit ends here too, once fewer than five bytes remain. The cursor
    // never exceeds n, because each size is checked before it is added.
    if (n - at < 5 || area[at] != 0x1F) return kBad;
    const uint32_t size = Be24(area + at + 2);
    if (size > n - at - 5) return kBad;
    // The range returned includes the five header bytes, as the DataUnit readers expect.
    if (i == index) {
      *unit = area + at;
      *unit_length = 5 + size;
      return kOk;
    }
    at += 5 + size;
  }
}

// ---- data unit ----

int DataUnit_checkValidity(const uint8_t* b, uint32_t n, int* verdict) {
  if (!verdict) return kBad;
  *verdict = -1;
  // The length test has to come first: it keeps n - 5 from wrapping and the size bytes within the
  // data.
  if (b && n >= 5 && b[0] == 0x1F && Be24(b + 2) <= n - 5) *verdict = 0;
  return kOk;
}

int DataUnit_getDataUnitParameter(const uint8_t* b, uint32_t n, uint8_t* parameter) {
  if (!b || n < 2 || !parameter) return kBad;
  *parameter = b[1];
  return kOk;
}

int DataUnit_getDataUnitDataByte(const uint8_t* b, uint32_t n, const uint8_t** data,
                                 uint32_t* length) {
  if (!b || n < 5 || !data || !length) return kBad;
  const uint32_t size = Be24(b + 2);
  if (size > n - 5) return kBad;
  *data = size ? b + 5 : nullptr;
  *length = size;
  return kOk;
}

// ---- DRCS data structure ----

int DrcsDataStructure_convertDepthToBitsPixel(uint32_t depth) {
  // The depth field is the number of levels minus two, so the result is the smallest number of
  // bits that can tell depth + 2 levels apart. Depth 2 means 4 levels and 2 bits; depth 3 means 5
  // levels and needs 3 bits.
  if (depth > 253) return 0;
  int bits = 1;
  while ((1u << bits) < depth + 2) ++bits;
  return bits;
}

namespace {

// Bytes of one font record at p (bounded by end), or 0 when it runs past the end.
uint32_t FontSize(const uint8_t* p, const uint8_t* end) {
  // Zero can stand for failure because a real record has at least 4 bytes.
  if (end - p < 1) return 0;
  const uint8_t mode = p[0] & 0x0F;
  if (mode <= 1) {
    if (end - p < 4) return 0;
    const uint32_t bits = static_cast<uint32_t>(DrcsDataStructure_convertDepthToBitsPixel(p[1]));
    // Pixels are packed without row padding and only the total is rounded up to whole bytes. A 5
    // by 5 pattern at 1 bit gives (25 + 7) / 8 = 4 bytes.
    const uint32_t pattern = (uint32_t{p[2]} * p[3] * bits + 7) / 8;
    if (static_cast<uint32_t>(end - p) < 4 + pattern) return 0;
    return 4 + pattern;
  }
  if (end - p < 5) return 0;
  // Modes above 1 hold no pixel pattern; a 16-bit length in bytes 3 and 4 gives the size of their
  // data.
  const uint32_t geometric = uint32_t{p[3]} << 8 | p[4];
  if (static_cast<uint32_t>(end - p) < 5 + geometric) return 0;
  return 5 + geometric;
}

}  // namespace

const uint8_t* jumpIndexLoopsForNumberOfCode(const uint8_t* b, uint32_t n, uint32_t code_index) {
  if (!b || n < 1 || code_index >= b[0]) return nullptr;
  const uint8_t* end = b + n;
  const uint8_t* p = b + 1;
  for (uint32_t i = 0;; ++i) {
    if (end - p < 3) return nullptr;
    if (i == code_index) return p;
    // An entry is a two-byte character code, a font count and that many fonts of varying size, so
    // the next entry can be found only by measuring each font. With one font of 36 bytes, the
    // entry at offset 1 is followed by one at 1 + 3 + 36 = 40.
    const uint8_t fonts = p[2];
    const uint8_t* f = p + 3;
    for (uint32_t k = 0; k < fonts; ++k) {
      const uint32_t size = FontSize(f, end);
      // Going on with size 0 would leave the cursor in place and read the same bytes as the next
      // font.
      if (size == 0) return nullptr;
      f += size;
    }
    p = f;
  }
}

const uint8_t* jumpIndexLoopsForNumberOfFont(const uint8_t* code, const uint8_t* end,
                                             uint32_t font_index) {
  if (!code || end - code < 3 || font_index >= code[2]) return nullptr;
  const uint8_t* f = code + 3;
  for (uint32_t k = 0; k < font_index; ++k) {
    const uint32_t size = FontSize(f, end);
    if (size == 0) return nullptr;
    f += size;
  }
  // The chosen font is measured as well, so a pointer is returned only if the whole record lies
  // before end.
  return FontSize(f, end) ? f : nullptr;
}

const uint8_t* jumpIndexLoopsForCodeAndFont(const uint8_t* b, uint32_t n, uint32_t code_index,
                                            uint32_t font_index) {
  const uint8_t* code = jumpIndexLoopsForNumberOfCode(b, n, code_index);
  return code ? jumpIndexLoopsForNumberOfFont(code, b + n, font_index) : nullptr;
}

int DrcsDataStructure_getNumberOfCode(const uint8_t* b, uint32_t n, uint8_t* count) {
  if (!b || n < 1 || !count) return kBad;
  *count = b[0];
  return kOk;
}

int DrcsDataStructure_getCharacterCode(const uint8_t* b, uint32_t n, uint32_t code_index,
                                       uint16_t* code) {
  const uint8_t* p = jumpIndexLoopsForNumberOfCode(b, n, code_index);
  // A null buffer or an index out of range has already become a null pointer in the jump function,
  // so one test covers those cases.
  if (!p || !code) return kBad;
  *code = static_cast<uint16_t>(p[0] << 8 | p[1]);
  return kOk;
}

int DrcsDataStructure_getSetOfCharacterCode(const uint8_t* b, uint32_t n, uint32_t code_index,
                                            uint8_t* set) {
  uint16_t code = 0;
  if (!set || DrcsDataStructure_getCharacterCode(b, n, code_index, &code) != kOk) return kBad;
  *set = static_cast<uint8_t>(code >> 8);
  return kOk;
}

int DrcsDataStructure_getValueOfCharacterCode(const uint8_t* b, uint32_t n, uint32_t code_index,
                                              uint8_t* value) {
  uint16_t code = 0;
  if (!value || DrcsDataStructure_getCharacterCode(b, n, code_index, &code) != kOk) return kBad;
  *value = static_cast<uint8_t>(code);
  return kOk;
}

int DrcsDataStructure_getNumberOfFont(const uint8_t* b, uint32_t n, uint32_t code_index,
                                      uint8_t* count) {
  const uint8_t* p = jumpIndexLoopsForNumberOfCode(b, n, code_index);
  if (!p || !count) return kBad;
  *count = p[2];
  return kOk;
}

namespace {
const uint8_t* PatternFont(const uint8_t* b, uint32_t n, uint32_t code_index, uint32_t font_index) {
  const uint8_t* f = jumpIndexLoopsForCodeAndFont(b, n, code_index, font_index);
  // Only modes 0 and 1 keep depth, width and height in bytes 1 to 3. In other modes bytes 3 and 4
  // are a length, so those fonts are refused for all four pattern readers.
  if (!f || (f[0] & 0x0F) > 1) return nullptr;
  return f;
}
}  // namespace

int DrcsDataStructure_getDepth(const uint8_t* b, uint32_t n, uint32_t c, uint32_t f,
                               uint8_t* depth) {
  const uint8_t* p = PatternFont(b, n, c, f);
  if (!p || !depth) return kBad;
  *depth = p[1];
  return kOk;
}

int DrcsDataStructure_getWidth(const uint8_t* b, uint32_t n, uint32_t c, uint32_t f,
                               uint8_t* width) {
  const uint8_t* p = PatternFont(b, n, c, f);
  if (!p || !width) return kBad;
  *width = p[2];
  return kOk;
}

int DrcsDataStructure_getHeight(const uint8_t* b, uint32_t n, uint32_t c, uint32_t f,
                                uint8_t* height) {
  const uint8_t* p = PatternFont(b, n, c, f);
  if (!p || !height) return kBad;
  *height = p[3];
  return kOk;
}

int DrcsDataStructure_getPatternData(const uint8_t* b, uint32_t n, uint32_t c, uint32_t f,
                                     const uint8_t** pattern, uint32_t* length) {
  const uint8_t* p = PatternFont(b, n, c, f);
  if (!p || !pattern || !length) return kBad;
  // This must stay the same calculation as in FontSize, which has already shown that so many bytes
  // lie within the buffer behind the four header bytes.
  const uint32_t bits = static_cast<uint32_t>(DrcsDataStructure_convertDepthToBitsPixel(p[1]));
  *pattern = p + 4;
  *length = (uint32_t{p[2]} * p[3] * bits + 7) / 8;
  return kOk;
}
