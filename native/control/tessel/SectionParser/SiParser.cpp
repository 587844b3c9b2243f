// SI table readers.
#include "SiParser.h"

#include "PsiParser.h"
#include "SectionReaderUtil.h"

using namespace tessel_sp;

namespace {

// ---- header fields ----

int byteAt(SiPtr s, unsigned length, unsigned off, unsigned shift, unsigned mask,
           unsigned char* out) {
  // The shift comes before the mask, so mask describes the field after it has moved down to bit 0.
  // For a version field (shift 1, mask 0x1F), the byte 0xC7 becomes 0x63 and then 3.
  if (!s || !out || !fits(length, off, 1)) return -1;
  *out = static_cast<unsigned char>((s[off] >> shift) & mask);
  return 0;
}

// Reads two bytes, high byte first, and keeps the bits in mask without shifting, so it suits
// fields that end at bit 0. With mask 0x0FFF the bytes F0 1D give 0x01D, or 29.
int wordAt(SiPtr s, unsigned length, unsigned off, unsigned mask, unsigned short* out) {
  if (!s || !out || !fits(length, off, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(s, off) & mask);
  return 0;
}

// Offset where the CRC begins (the end of an entry area); 0 when the section is too short.
unsigned crcStart(SiPtr s) {
  // The section has sl + 3 bytes and the CRC is the last four, so it starts at sl - 1. With sl =
  // 17 the section has 20 bytes and the CRC occupies offsets 16 to 19. Three bytes of s must be
  // readable.
  unsigned sl = sectionLength(s);
  return sl >= 4 ? sl - 1 : 0;
}

// ---- validity ----

struct CheckRule {
  // A plain function pointer, so the table id lambdas in the rules must stay free of captures.
  bool (*tableIdOk)(unsigned tid);
  // Both limits are inclusive and apply to section_length, which leaves out the first three bytes:
  // a maximum of 1021 allows a section of 1024 bytes, and 4093 allows 4096.
  unsigned minLength;
  unsigned maxLength;
  bool sectionNumbers;  // section_number must not exceed last_section_number
};

// The return value and the verdict are separate. -1 is returned for unusable arguments, with
// result untouched; otherwise 0 is returned and *result holds 0 for a valid section or -1 for a
// refused one. Callers have to look at both.
int checkLongForm(SiPtr s, unsigned length, int* result, const CheckRule& rule) {
  if (!s || !result || length == 0) return -1;
  // Starts as a refusal, so if PrivateSection_checkValidity fails and writes nothing, the section
  // is still refused.
  int r = -1;
  int valid = -1;
  PrivateSection_checkValidity(s, length, &r);
  // The eight bytes are needed because the condition below reads up to s[7].
  if (r == 0 && length >= 8) {
    unsigned sl = sectionLength(s);
    // The order matters: the fit test must come before crcIntact, which reads sl + 3 bytes with no
    // bound of its own. The CRC comes last, so its pass over the whole section is spent on
    // sections that met the cheaper conditions. The test of s[5] refuses a section whose
    // current_next_indicator is 0.
    if (fits(length, 0, sl + 3u) && rule.tableIdOk(s[0]) && sl >= rule.minLength &&
        sl <= rule.maxLength && (s[1] & 0x80) && (s[5] & 1) &&
        (!rule.sectionNumbers || s[6] <= s[7]) && crcIntact(s, sl))
      valid = 0;
  }
  *result = valid;
  return 0;
}

// ---- entry loops ----

// An entry loop: entries of hdr bytes plus a 12-bit descriptors_loop_length at lenOff.
struct Loop {
  // start and end are offsets from the first byte of the section, and end is exclusive. lenOff, by
  // contrast, is relative to the start of an entry.
  unsigned start;
  unsigned end;
  unsigned hdr;
  unsigned lenOff;
};

// Walks the whole area and fails if an entry claims more than is left, so a count is given only
// when the entries chain correctly. Fewer than hdr trailing bytes are ignored. For an SDT area
// from 11 to 24, a descriptor length of 8 gives next = 11 + 5 + 8 = 24, hence one entry.
bool countEntries(SiPtr s, unsigned length, const Loop& loop, unsigned* count) {
  // The first test also rejects a section too short for a CRC, where crcStart gave 0. Once end is
  // known to lie in the buffer, the loop needs to compare with end alone.
  if (loop.start > loop.end || !fits(length, 0, loop.end)) return false;
  unsigned pos = loop.start, n = 0;
  while (loop.end - pos >= loop.hdr) {
    unsigned next = pos + loop.hdr + rd12(s, pos + loop.lenOff);
    if (next > loop.end) return false;
    ++n;
    pos = next;
  }
  *count = n;
  return true;
}

// Offset of entry i; 0 when it is not there.
unsigned entryAt(SiPtr s, unsigned length, const Loop& loop, int i) {
  // Offset 0 can stand for failure because the loops built below all start at offset 10 or later.
  if (i < 0 || loop.start > loop.end) return 0;
  unsigned pos = loop.start;
  for (int k = 0; k < i; ++k) {
    // An earlier entry's length may have carried pos past the end. The comparison adds rather than
    // subtracts, so such a pos is refused here and cannot wrap.
    if (!fits(length, pos, loop.hdr) || pos + loop.hdr > loop.end) return 0;
    pos += loop.hdr + rd12(s, pos + loop.lenOff);
  }
  // Guarantees the hdr fixed bytes of the entry and nothing beyond them. Field readers may
  // therefore read inside the header without another check, while the descriptors still need the
  // test in entryDescriptors.
  if (pos >= loop.end || pos + loop.hdr > loop.end || !fits(length, pos, loop.hdr)) return 0;
  return pos;
}

// The descriptor loop of entry i: within the entry area and the buffer.
bool entryDescriptors(SiPtr s, unsigned length, const Loop& loop, int i, SiPtr* out,
                      unsigned* outLength) {
  unsigned pos = entryAt(s, length, loop, i);
  if (pos == 0) return false;
  unsigned n = rd12(s, pos + loop.lenOff);
  unsigned first = pos + loop.hdr;
  // Both limits are needed: loop.end keeps the descriptors inside the entry area, and length keeps
  // them inside the bytes the caller supplied. An empty descriptor loop passes and yields length
  // 0.
  if (first + n > loop.end || !fits(length, first, n)) return false;
  *out = s + first;
  *outLength = n;
  return true;
}

// Entries start at 11, after the eight header bytes, the original network id and one more byte.
// The loop makers for SDT, EIT and LDT need three readable bytes because crcStart reads
// section_length; entryAt and countEntries check the rest.
bool sdtLoop(SiPtr s, unsigned length, Loop* loop) {
  if (!s || length < 3) return false;
  *loop = {11, crcStart(s), 5, 3};
  return true;
}
// Six bytes of table fields follow the common header, so events start at 14. The 12-byte event
// header holds the id (2), start time (5), duration (3) and the word with status and descriptor
// length (2), which puts lenOff at 10.
bool eitLoop(SiPtr s, unsigned length, Loop* loop) {
  if (!s || length < 3) return false;
  *loop = {14, crcStart(s), 12, 10};
  return true;
}
bool ldtLoop(SiPtr s, unsigned length, Loop* loop) {
  if (!s || length < 3) return false;
  *loop = {12, crcStart(s), 5, 3};
  return true;
}
// The broadcaster entries come after a first descriptor loop of variable size, so their start is
// computed: a length of 6 at offset 8 puts the first entry at 16. Ten bytes must be readable to
// get that length.
bool bitLoop(SiPtr s, unsigned length, Loop* loop) {
  if (!s || length < 10) return false;
  *loop = {10 + rd12(s, 8), crcStart(s), 3, 1};
  return true;
}
bool nitLoop(SiPtr s, unsigned length, Loop* loop) {
  if (!s || length < 10) return false;
  // Skips the network descriptors to reach the two-byte length of the transport stream loop. With
  // 6 bytes of descriptors, at is 16 and the entries start at 18; if the length there is 20, the
  // area ends at 38. Here the end comes from that length and not from the CRC position.
  unsigned at = 10 + rd12(s, 8);
  if (!fits(length, at, 2)) return false;
  *loop = {at + 2, at + 2 + rd12(s, at), 6, 4};
  return true;
}

// Count with the table's own preconditions on section_length and the buffer.
bool countChecked(SiPtr s, unsigned length, const Loop& loop, unsigned maxSl, unsigned minLen,
                  unsigned* count) {
  // Reads section_length without checking s or length, so callers must run the loop maker first;
  // their || chains ensure this by stopping when it fails.
  unsigned sl = sectionLength(s);
  // minLen is exclusive: SDT passes 14, so 15 bytes is the smallest buffer accepted.
  if (sl > maxSl || !fits(length, 0, sl + 3u) || length <= minLen) return false;
  return countEntries(s, length, loop, count);
}

// A table-level descriptor loop of loopLength bytes at offset at.
bool tableLoop(SiPtr s, unsigned length, unsigned lenAt, unsigned at, SiPtr* out,
               unsigned* outLength) {
  // lenAt locates the 12-bit length and at the first descriptor byte. An empty loop succeeds with
  // length 0 and a pointer that is not null.
  if (!s || !out || !outLength || !fits(length, lenAt, 2)) return false;
  unsigned n = rd12(s, lenAt);
  if (!fits(length, at, n)) return false;
  *out = s + at;
  *outLength = n;
  return true;
}

int countOf(SiPtr loop, unsigned loopLength, unsigned* out) {
  // The count goes through a signed int first because -1 signals a broken loop; out stays
  // untouched in that case.
  int n = countDescriptorsLoose(loop, loopLength);
  if (n < 0) return -1;
  *out = static_cast<unsigned>(n);
  return 0;
}

}  // namespace

// Header readers of the long-form tables.
#define SI_HEADER(T)                                                                    \
  int T##_getTableId(SiPtr s, unsigned int length, unsigned char* out) {                \
    return byteAt(s, length, 0, 0, 0xFF, out);                                          \
  }                                                                                     \
  int T##_getSectionSyntaxIndicator(SiPtr s, unsigned int length, unsigned char* out) { \
    return byteAt(s, length, 1, 7, 1, out);                                             \
  }                                                                                     \
  int T##_getSectionLength(SiPtr s, unsigned int length, unsigned short* out) {         \
    return wordAt(s, length, 1, 0x0FFF, out);                                           \
  }
// Adds the fields found in long-form sections alone. TOT uses SI_HEADER instead, since its bytes 5
// to 7 belong to the time and not to a version and section numbers.
#define SI_LONG_HEADER(T)                                                             \
  SI_HEADER(T)                                                                        \
  int T##_getVersionNumber(SiPtr s, unsigned int length, unsigned char* out) {        \
    return byteAt(s, length, 5, 1, 0x1F, out);                                        \
  }                                                                                   \
  int T##_getCurrentNextIndicator(SiPtr s, unsigned int length, unsigned char* out) { \
    return byteAt(s, length, 5, 0, 1, out);                                           \
  }                                                                                   \
  int T##_getSectionNumber(SiPtr s, unsigned int length, unsigned char* out) {        \
    return byteAt(s, length, 6, 0, 0xFF, out);                                        \
  }                                                                                   \
  int T##_getLastSectionNumber(SiPtr s, unsigned int length, unsigned char* out) {    \
    return byteAt(s, length, 7, 0, 0xFF, out);                                        \
  }
#define SI_U16(fn, off, mask)                                 \
  int fn(SiPtr s, unsigned int length, unsigned short* out) { \
    return wordAt(s, length, off, mask, out);                 \
  }
#define SI_U8(fn, off, shift, mask)                          \
  int fn(SiPtr s, unsigned int length, unsigned char* out) { \
    return byteAt(s, length, off, shift, mask, out);         \
  }

// Entry readers over a Loop made by loopFn.
#define SI_ENTRY_U16(fn, loopFn, off)                                \
  int fn(SiPtr s, unsigned int length, int i, unsigned short* out) { \
    Loop loop;                                                       \
    if (!out || !loopFn(s, length, &loop)) return -1;                \
    unsigned pos = entryAt(s, length, loop, i);                      \
    if (pos == 0) return -1;                                         \
    *out = static_cast<unsigned short>(rd16(s, pos + (off)));        \
    return 0;                                                        \
  }
// off, shift and mask work as in byteAt, except that off counts from the start of the entry. It
// must stay below the hdr of the loop that loopFn makes, because entryAt vouches for no more bytes
// than that.
#define SI_ENTRY_BITS(fn, loopFn, off, shift, mask)                          \
  int fn(SiPtr s, unsigned int length, int i, unsigned char* out) {          \
    Loop loop;                                                               \
    if (!out || !loopFn(s, length, &loop)) return -1;                        \
    unsigned pos = entryAt(s, length, loop, i);                              \
    if (pos == 0) return -1;                                                 \
    *out = static_cast<unsigned char>((s[pos + (off)] >> (shift)) & (mask)); \
    return 0;                                                                \
  }
// Pastes Descriptors onto prefix, so NIT_getTSLoop defines NIT_getTSLoopDescriptors. Searching for
// the full name will not find the definition.
#define SI_ENTRY_DESCRIPTORS(prefix, loopFn)                                   \
  int prefix##Descriptors(SiPtr s, unsigned int length, int i, SiPtr* loopOut, \
                          unsigned int* loopLength) {                          \
    Loop loop;                                                                 \
    if (!loopOut || !loopLength || !loopFn(s, length, &loop)) return -1;       \
    return entryDescriptors(s, length, loop, i, loopOut, loopLength) ? 0 : -1; \
  }
// Both functions fetch the loop through loopsFn, the reader made by SI_ENTRY_DESCRIPTORS, so they
// inherit its bounds checks. i selects the entry and n the descriptor in it, both from 0.
#define SI_ENTRY_DESCRIPTOR_COUNT_AND_NTH(countFn, nthFn, loopsFn)                               \
  int countFn(SiPtr s, unsigned int length, int i, unsigned int* out) {                          \
    SiPtr d = nullptr;                                                                           \
    unsigned n = 0;                                                                              \
    if (!out || loopsFn(s, length, i, &d, &n) != 0) return -1;                                   \
    return countOf(d, n, out);                                                                   \
  }                                                                                              \
  int nthFn(SiPtr s, unsigned int length, int i, int n, SiPtr* desc, unsigned int* descLength) { \
    SiPtr d = nullptr;                                                                           \
    unsigned dn = 0;                                                                             \
    if (!desc || !descLength || loopsFn(s, length, i, &d, &dn) != 0) return -1;                  \
    return nthDescriptor(d, dn, n, desc, descLength);                                            \
  }
// Makes the same three readers for a descriptor loop that belongs to the table and not to an
// entry, so they take no entry index.
#define SI_TABLE_LOOP(loopsFn, countFn, nthFn, lenAt, at)                                 \
  int loopsFn(SiPtr s, unsigned int length, SiPtr* loop, unsigned int* loopLength) {      \
    return tableLoop(s, length, lenAt, at, loop, loopLength) ? 0 : -1;                    \
  }                                                                                       \
  int countFn(SiPtr s, unsigned int length, unsigned int* out) {                          \
    SiPtr d = nullptr;                                                                    \
    unsigned n = 0;                                                                       \
    if (!out || loopsFn(s, length, &d, &n) != 0) return -1;                               \
    return countOf(d, n, out);                                                            \
  }                                                                                       \
  int nthFn(SiPtr s, unsigned int length, int n, SiPtr* desc, unsigned int* descLength) { \
    SiPtr d = nullptr;                                                                    \
    unsigned dn = 0;                                                                      \
    if (!desc || !descLength || loopsFn(s, length, &d, &dn) != 0) return -1;              \
    return nthDescriptor(d, dn, n, desc, descLength);                                     \
  }

// ---- NIT ----

SI_LONG_HEADER(NIT)
SI_U16(NIT_getNetworkId, 3, 0xFFFF)
SI_TABLE_LOOP(NIT_getNetworkLoopDescriptors, NIT_getNumberOfNetworkLoopDescriptors,
              NIT_getNetworkLoopDescriptor, 8, 10)

int NIT_checkValidity(SiPtr s, unsigned int length, int* result) {
  // 0x40 is the NIT of the actual network and 0x41 that of another one; both are accepted.
  static const CheckRule rule{[](unsigned t) { return t == 0x40 || t == 0x41; }, 0, 4093, false};
  return checkLongForm(s, length, result, rule);
}

int NIT_getNumberOfTSLoopEntities(SiPtr s, unsigned int length, unsigned int* out) {
  Loop loop;
  unsigned n = 0;
  // Uses countEntries directly, without the section_length limits of countChecked, since the area
  // is measured by the table's own loop length.
  if (!out || !nitLoop(s, length, &loop) || !countEntries(s, length, loop, &n)) return -1;
  *out = n;
  return 0;
}

SI_ENTRY_U16(NIT_getTransportStreamId, nitLoop, 0)
SI_ENTRY_U16(NIT_getOriginalNetworkId, nitLoop, 2)
SI_ENTRY_DESCRIPTORS(NIT_getTSLoop, nitLoop)
SI_ENTRY_DESCRIPTOR_COUNT_AND_NTH(NIT_getNumberOfTSLoopDescriptors, NIT_getTSLoopDescriptor,
                                  NIT_getTSLoopDescriptors)

// ---- SDT ----

SI_LONG_HEADER(SDT)
SI_U16(SDT_getTransportStreamId, 3, 0xFFFF)
SI_U16(SDT_getOriginalNetworkId, 8, 0xFFFF)

int SDT_checkValidity(SiPtr s, unsigned int length, int* result) {
  // The minimum of 12 is a section without services: five header bytes after section_length, three
  // bytes of table fields and four of CRC.
  static const CheckRule rule{[](unsigned t) { return t == 0x42 || t == 0x46; }, 12, 1021, true};
  return checkLongForm(s, length, result, rule);
}

int SDT_getNumberOfServiceLoopEntities(SiPtr s, unsigned int length, unsigned int* out) {
  Loop loop;
  unsigned n = 0;
  if (!out || !sdtLoop(s, length, &loop) || !countChecked(s, length, loop, 1021, 14, &n)) return -1;
  *out = n;
  return 0;
}

SI_ENTRY_U16(SDT_getServiceId, sdtLoop, 0)
SI_ENTRY_BITS(SDT_getEITUserDefinedFlags, sdtLoop, 2, 2, 7)
SI_ENTRY_BITS(SDT_getEITScheduleFlag, sdtLoop, 2, 1, 1)
SI_ENTRY_BITS(SDT_getEITPresentFollowingFlag, sdtLoop, 2, 0, 1)
SI_ENTRY_BITS(SDT_getRunningStatus, sdtLoop, 3, 5, 7)
SI_ENTRY_BITS(SDT_getFreeCAMode, sdtLoop, 3, 4, 1)
SI_ENTRY_DESCRIPTORS(SDT_getServiceLoop, sdtLoop)
SI_ENTRY_DESCRIPTOR_COUNT_AND_NTH(SDT_getNumberOfServiceLoopDescriptors,
                                  SDT_getServiceLoopDescriptor, SDT_getServiceLoopDescriptors)

int SDT_getHEITFlag(unsigned char flags, unsigned char* out) {
  // The bits are numbered as in the value from SDT_getEITUserDefinedFlags, already shifted down.
  // An entry byte of 0x17 yields flags 5 (binary 101), from which this function gives 1, the MEIT
  // one 0 and the LEIT one 1.
  if (!out) return -1;
  *out = (flags >> 2) & 1;
  return 0;
}

int SDT_getMEITFlag(unsigned char flags, unsigned char* out) {
  if (!out) return -1;
  *out = (flags >> 1) & 1;
  return 0;
}

int SDT_getLEITFlag(unsigned char flags, unsigned char* out) {
  if (!out) return -1;
  *out = flags & 1;
  return 0;
}

// ---- EIT ----

SI_LONG_HEADER(EIT)
SI_U16(EIT_getServiceId, 3, 0xFFFF)
SI_U16(EIT_getTransportStreamId, 8, 0xFFFF)
SI_U16(EIT_getOriginalNetworkId, 10, 0xFFFF)
SI_U8(EIT_getSegmentLastSectionNumber, 12, 0, 0xFF)
SI_U8(EIT_getLastTableId, 13, 0, 0xFF)

int EIT_checkValidity(SiPtr s, unsigned int length, int* result) {
  // Accepts present/following and schedule tables of the actual transport stream. 0x4F and 0x60 to
  // 0x6F, which describe other streams, are refused. The minimum of 15 is five header bytes, six
  // of table fields and four of CRC, with no event.
  static const CheckRule rule{[](unsigned t) { return t == 0x4E || (t >= 0x50 && t <= 0x5F); }, 15,
                              4093, false};
  return checkLongForm(s, length, result, rule);
}

int EIT_getNumberOfEventLoopEntities(SiPtr s, unsigned int length, unsigned int* out) {
  Loop loop;
  unsigned n = 0;
  if (!out || !eitLoop(s, length, &loop) || !countChecked(s, length, loop, 4093, 17, &n)) return -1;
  *out = n;
  return 0;
}

SI_ENTRY_U16(EIT_getEventId, eitLoop, 0)
SI_ENTRY_BITS(EIT_getRunningStatus, eitLoop, 10, 5, 7)
SI_ENTRY_BITS(EIT_getFreeCAMode, eitLoop, 10, 4, 1)
SI_ENTRY_DESCRIPTORS(EIT_getEventLoop, eitLoop)
SI_ENTRY_DESCRIPTOR_COUNT_AND_NTH(EIT_getNumberOfEventLoopDescriptors, EIT_getEventLoopDescriptor,
                                  EIT_getEventLoopDescriptors)

namespace {
// Hands out raw bytes of the event header without decoding them. off + n must not exceed 12, the
// header size that entryAt has checked; the two callers reach 7 and 10.
int eitTime(SiPtr s, unsigned length, int i, unsigned off, unsigned n, SiPtr* field,
            unsigned* fieldLength) {
  Loop loop;
  if (!field || !fieldLength || !eitLoop(s, length, &loop)) return -1;
  unsigned pos = entryAt(s, length, loop, i);
  if (pos == 0) return -1;
  *field = s + pos + off;
  *fieldLength = n;
  return 0;
}
}  // namespace

int EIT_getStartTime(SiPtr s, unsigned int length, int i, SiPtr* field, unsigned int* fieldLength) {
  // The five bytes are a 16-bit Modified Julian Date followed by hours, minutes and seconds in
  // BCD.
  return eitTime(s, length, i, 2, 5, field, fieldLength);
}

int EIT_getDuration(SiPtr s, unsigned int length, int i, SiPtr* field, unsigned int* fieldLength) {
  // Three BCD bytes, so 01 30 00 means one hour and thirty minutes.
  return eitTime(s, length, i, 7, 3, field, fieldLength);
}

// ---- TOT ----

SI_HEADER(TOT)
SI_TABLE_LOOP(TOT_getDescriptors, TOT_getNumberOfDescriptors, TOT_getDescriptor, 8, 10)

int TOT_checkValidity(SiPtr s, unsigned int length, int* result) {
  // checkLongForm cannot serve here: a TOT has its syntax indicator at 0 and no version or section
  // numbers, yet it ends in a CRC. The minimum of 11 is five bytes of time, two of loop length and
  // four of CRC.
  if (!s || !result || length == 0) return -1;
  int valid = -1;
  if (length >= 3) {
    unsigned sl = sectionLength(s);
    if (fits(length, 0, sl + 3u) && s[0] == 0x73 && (s[1] & 0x80) == 0 && sl >= 11 && sl <= 1021 &&
        crcIntact(s, sl))
      valid = 0;
  }
  *result = valid;
  return 0;
}

int TOT_getJST_Time(SiPtr s, unsigned int length, SiPtr* field, unsigned int* fieldLength) {
  // Eight bytes are the three up to section_length plus the five of the time field, which is
  // handed out undecoded.
  if (!s || !field || !fieldLength || length < 8) return -1;
  *field = s + 3;
  *fieldLength = 5;
  return 0;
}

// ---- BIT ----

SI_LONG_HEADER(BIT)
SI_U16(BIT_getOriginalNetworkId, 3, 0xFFFF)
SI_U8(BIT_getBroadcastViewPropriety, 8, 4, 1)
SI_TABLE_LOOP(BIT_getFirstLoopDescriptors, BIT_getNumberOfFirstLoopDescriptors,
              BIT_getFirstLoopDescriptor, 8, 10)

int BIT_checkValidity(SiPtr s, unsigned int length, int* result) {
  static const CheckRule rule{[](unsigned t) { return t == 0xC4; }, 11, 1021, true};
  return checkLongForm(s, length, result, rule);
}

int BIT_getNumberOfBroadcasterLoopEntities(SiPtr s, unsigned int length, unsigned int* out) {
  Loop loop;
  unsigned n = 0;
  if (!out || !bitLoop(s, length, &loop) || !countChecked(s, length, loop, 1021, 0, &n)) return -1;
  *out = n;
  return 0;
}

SI_ENTRY_BITS(BIT_getBroadcasterId, bitLoop, 0, 0, 0xFF)
SI_ENTRY_DESCRIPTORS(BIT_getBroadcasterLoop, bitLoop)
SI_ENTRY_DESCRIPTOR_COUNT_AND_NTH(BIT_getNumberOfBroadcasterLoopDescriptors,
                                  BIT_getBroadcasterLoopDescriptor,
                                  BIT_getBroadcasterLoopDescriptors)

// ---- NBIT ----

SI_LONG_HEADER(NBIT)
SI_U16(NBIT_getOriginalNetworkId, 3, 0xFFFF)

int NBIT_checkValidity(SiPtr s, unsigned int length, int* result) {
  static const CheckRule rule{[](unsigned t) { return t == 0xC5 || t == 0xC6; }, 14, 4093, true};
  return checkLongForm(s, length, result, rule);
}

namespace {
// Walks the information entries; stops at the first that does not fit. With i >= 0 gives
// that entry's offset; with i == -1 gives the count.
bool nbitWalk(SiPtr s, unsigned length, int i, unsigned* pos, unsigned* count) {
  // Entries vary in two places, a list of two-byte keys and a descriptor loop, so the fixed Loop
  // layout does not fit them. Unlike countEntries, a broken entry does not make the count fail:
  // the entries before it are still counted.
  if (!s || length < 3) return false;
  const unsigned end = crcStart(s);
  unsigned p = 8, n = 0;
  // end > p must be tested first, because crcStart may give 0 and end - p would wrap. Seven bytes
  // is the smallest entry, with no keys and no descriptors.
  while (end > p && end - p > 6 && fits(length, p, 7)) {
    unsigned keys = s[p + 4];
    // The descriptor length sits after five fixed bytes and the keys. With p = 8 and two keys it
    // is at 17; if it reads 10, the entry takes 7 + 4 + 10 = 21 bytes and the next one starts at
    // 29.
    unsigned lenAt = p + 5 + 2 * keys;
    if (lenAt + 2 > end || !fits(length, lenAt, 2)) break;
    unsigned size = 7 + 2 * keys + rd12(s, lenAt);
    // The whole entry is checked before it is reported, which is why the readers below take keys
    // and descriptors from it without bounds checks of their own.
    if (size > end - p || !fits(length, p, size)) break;
    // n starts at 0, so an i of -1 matches no entry and the walk runs on to the count.
    if (static_cast<int>(n) == i) {
      *pos = p;
      return true;
    }
    ++n;
    p += size;
  }
  if (i >= 0) return false;
  *count = n;
  return true;
}
unsigned nbitEntry(SiPtr s, unsigned length, int i) {
  unsigned pos = 0, count = 0;
  // Negative indices are refused because -1 would switch nbitWalk to counting. Entries start at 8,
  // which leaves 0 free to mean not found.
  if (i < 0 || !nbitWalk(s, length, i, &pos, &count)) return 0;
  return pos;
}
}  // namespace

int NBIT_getNumberOfInformationLoopEntities(SiPtr s, unsigned int length, unsigned int* out) {
  unsigned pos = 0, count = 0;
  // The null and length tests have to precede sectionLength, which reads the first three bytes.
  if (!out || !s || length < 3 || !fits(length, 0, sectionLength(s) + 3u) ||
      !nbitWalk(s, length, -1, &pos, &count))
    return -1;
  *out = count;
  return 0;
}

int NBIT_getInformationID(SiPtr s, unsigned int length, int i, unsigned short* out) {
  unsigned p = nbitEntry(s, length, i);
  if (!out || p == 0) return -1;
  *out = static_cast<unsigned short>(rd16(s, p));
  return 0;
}

int NBIT_getInformationType(SiPtr s, unsigned int length, int i, unsigned char* out) {
  // One byte at p + 2 holds two fields: the type in its top four bits and the body location in the
  // next two. 0x94 gives type 9 and location 1.
  unsigned p = nbitEntry(s, length, i);
  if (!out || p == 0) return -1;
  *out = s[p + 2] >> 4;
  return 0;
}

int NBIT_getDescriptionBodyLocation(SiPtr s, unsigned int length, int i, unsigned char* out) {
  unsigned p = nbitEntry(s, length, i);
  if (!out || p == 0) return -1;
  *out = (s[p + 2] >> 2) & 3;
  return 0;
}

int NBIT_getNumberOfKeys(SiPtr s, unsigned int length, int i, unsigned char* out) {
  unsigned p = nbitEntry(s, length, i);
  if (!out || p == 0) return -1;
  *out = s[p + 4];
  return 0;
}

int NBIT_getKeyID(SiPtr s, unsigned int length, int i, int k, unsigned short* out) {
  unsigned p = nbitEntry(s, length, i);
  // k is compared with the entry's own key count. nbitWalk has already shown that the keys up to
  // that count lie in the buffer.
  if (!out || p == 0 || k < 0 || k >= s[p + 4]) return -1;
  *out = static_cast<unsigned short>(rd16(s, p + 5 + 2u * static_cast<unsigned>(k)));
  return 0;
}

int NBIT_getContentsLoopDescriptors(SiPtr s, unsigned int length, int i, SiPtr* loop,
                                    unsigned int* loopLength) {
  unsigned p = nbitEntry(s, length, i);
  if (!loop || !loopLength || p == 0) return -1;
  // The same position as lenAt in nbitWalk; the two formulas must change together.
  unsigned at = p + 5 + 2u * s[p + 4];
  *loop = s + at + 2;
  *loopLength = rd12(s, at);
  return 0;
}

int NBIT_getNumberOfDescriptor(SiPtr s, unsigned int length, int i, short* out) {
  SiPtr d = nullptr;
  unsigned n = 0;
  if (!out || NBIT_getContentsLoopDescriptors(s, length, i, &d, &n) != 0) return -1;
  // The descriptor loop has at most 4095 bytes and a descriptor takes at least two, so the count
  // stays within 2047 and fits a short.
  int c = countDescriptorsLoose(d, n);
  if (c < 0) return -1;
  *out = static_cast<short>(c);
  return 0;
}

// ---- LDT ----

SI_LONG_HEADER(LDT)
SI_U16(LDT_getOriginalServiceId, 3, 0xFFFF)
SI_U16(LDT_getTransportStreamId, 8, 0xFFFF)
SI_U16(LDT_getOriginalNetworkId, 10, 0xFFFF)

int LDT_checkValidity(SiPtr s, unsigned int length, int* result) {
  static const CheckRule rule{[](unsigned t) { return t == 0xC7; }, 16, 4093, true};
  return checkLongForm(s, length, result, rule);
}

int LDT_getNumberOfDescriptionIdLoopEntities(SiPtr s, unsigned int length, unsigned int* out) {
  Loop loop;
  unsigned n = 0;
  // ldtLoop comes first because countChecked reads section_length from s without a check.
  if (!out || !ldtLoop(s, length, &loop) || !countChecked(s, length, loop, 4093, 14, &n)) return -1;
  *out = n;
  return 0;
}

SI_ENTRY_U16(LDT_getDescriptionId, ldtLoop, 0)
SI_ENTRY_DESCRIPTORS(LDT_getDescriptionIdLoop, ldtLoop)

// ---- CDT ----

SI_LONG_HEADER(CDT)
SI_U16(CDT_getDownloadDataId, 3, 0xFFFF)
SI_U16(CDT_getOriginalNetworkId, 8, 0xFFFF)
SI_U8(CDT_getDataType, 10, 0, 0xFF)
SI_U16(CDT_getDescriptorsLoopLength, 11, 0x0FFF)

int CDT_checkValidity(SiPtr s, unsigned int length, int* result) {
  // The minimum of 14 covers a section with no descriptors and no data module: five header bytes,
  // five of table fields up to the descriptor length, and four of CRC.
  static const CheckRule rule{[](unsigned t) { return t == 0xC8; }, 14, 4093, true};
  return checkLongForm(s, length, result, rule);
}

int CDT_getDescriptor(SiPtr s, unsigned int length, SiPtr* loop, unsigned int* loopLength) {
  if (!s || !loop || !loopLength || length < 13) return -1;
  unsigned n = rd12(s, 11);
  // An empty loop is a success with a null pointer, unlike tableLoop, which gives a pointer even
  // then. Callers must test the length before using the pointer.
  if (n == 0) {
    *loop = nullptr;
    *loopLength = 0;
    return 0;
  }
  if (!fits(length, 13, n)) return -1;
  *loop = s + 13;
  *loopLength = n;
  return 0;
}

namespace {
// Offset of the logo data module; 0 when the section carries none.
unsigned logoModule(SiPtr s, unsigned length) {
  if (!s || length < 13 || s[10] != 0x01) return 0;
  // The module follows the descriptors, so 20 bytes of them put it at 33. The offset is not
  // compared with length here; callers must check the range they read.
  return 13 + rd12(s, 11);
}
}  // namespace

int CDT_getLogoType(SiPtr s, unsigned int length, unsigned char* out) {
  unsigned m = logoModule(s, length);
  if (!out || m == 0 || !fits(length, m, 1)) return -1;
  *out = s[m];
  return 0;
}

int CDT_getLogoId(SiPtr s, unsigned int length, unsigned short* out) {
  unsigned m = logoModule(s, length);
  // The id is the low nine bits of the word at m + 1. The bytes FE 05 give 5, as the upper seven
  // bits are dropped.
  if (!out || m == 0 || !fits(length, m + 1, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(s, m + 1) & 0x01FF);
  return 0;
}

int CDT_getLogoVersion(SiPtr s, unsigned int length, unsigned short* out) {
  unsigned m = logoModule(s, length);
  if (!out || m == 0 || !fits(length, m + 3, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(s, m + 3) & 0x0FFF);
  return 0;
}

int CDT_getLogoData(SiPtr s, unsigned int length, SiPtr* data, unsigned short* dataLength) {
  unsigned m = logoModule(s, length);
  if (!data || !dataLength || m == 0 || !fits(length, m + 5, 2)) return -1;
  // The 16-bit data size sits at m + 5, after the type, id and version, and the data starts at m +
  // 7. A size of 0 succeeds with a null pointer.
  unsigned n = rd16(s, m + 5);
  if (n == 0) {
    *data = nullptr;
    *dataLength = 0;
    return 0;
  }
  if (!fits(length, m + 7, n)) return -1;
  *data = s + m + 7;
  *dataLength = static_cast<unsigned short>(n);
  return 0;
}

int CDT_getDataModuleByte(SiPtr s, unsigned int length, SiPtr* module,
                          unsigned short* moduleLength) {
  unsigned m = logoModule(s, length);
  if (!module || !moduleLength || m == 0 || !fits(length, m, 7)) return -1;
  // The module is its seven-byte header plus the logo data: a data size of 100 gives 107. The
  // seven header bytes must have been checked first, since the size is read from their end.
  unsigned n = rd16(s, m + 5) + 7;
  // Also asks for the four CRC bytes behind the module, so a buffer that stops right after the
  // logo data is refused here, though CDT_getLogoData would accept it.
  if (!fits(length, m, n + 4u)) return -1;
  *module = s + m;
  *moduleLength = static_cast<unsigned short>(n);
  return 0;
}

// ---- SDTT ----

SI_LONG_HEADER(SDTT)
SI_U16(SDTT_getTableIdExt, 3, 0xFFFF)
SI_U16(SDTT_getTransportStreamId, 8, 0xFFFF)
SI_U16(SDTT_getOriginalNetworkId, 10, 0xFFFF)
SI_U16(SDTT_getServiceId, 12, 0xFFFF)

int SDTT_checkValidity(SiPtr s, unsigned int length, int* result) {
  static const CheckRule rule{[](unsigned t) { return t == 0xC3; }, 16, 4093, true};
  return checkLongForm(s, length, result, rule);
}

int SDTT_getNumberOfContents(SiPtr s, unsigned int length, unsigned int* out) {
  // Reports the count stated in the section. The contents are not walked, so a content below this
  // count can still be refused by sdttContent.
  if (!s || !out || length < 15) return -1;
  *out = s[14];
  return 0;
}

namespace {
// Offset of content i; 0 when it is not there. Each content occupies
// 8 + content_description_length bytes.
unsigned sdttContent(SiPtr s, unsigned length, int i) {
  if (!s || i < 0 || length < 15 || static_cast<unsigned>(i) >= s[14]) return 0;
  // crcStart is usable because the line above has already required 15 bytes.
  unsigned end = crcStart(s);
  unsigned p = 15;
  for (int k = 0;; ++k) {
    // Tested before the match and before the lengths are read, so a returned offset has its eight
    // header bytes inside both the buffer and the entry area. The for loop has no condition of its
    // own: p grows by at least 8 each time, so it ends here or at content i.
    if (!fits(length, p, 8) || p + 8 > end) return 0;
    if (k == i) return p;
    // The length is the top 12 bits of the word: the bytes 03 40 give 0x34, or 52. A content at 15
    // is then followed by one at 15 + 8 + 52 = 75.
    p += 8 + (rd16(s, p + 4) >> 4);
  }
}
// The content's schedule and descriptor lengths; refuses a content whose schedules claim
// more than its description holds.
bool sdttLengths(SiPtr s, unsigned p, unsigned* cdl, unsigned* sdl) {
  *cdl = rd16(s, p + 4) >> 4;
  *sdl = rd16(s, p + 6) >> 4;
  // Callers subtract sdl from cdl as unsigned values, which would wrap without this test.
  return *sdl <= *cdl;
}
}  // namespace

// expr is expanded inside the function, after the offset check, so it may use s and p. It must
// stay within the eight header bytes at p, the range sdttContent has verified.
#define SDTT_FIELD(fn, T, expr)                         \
  int fn(SiPtr s, unsigned int length, int i, T* out) { \
    unsigned p = sdttContent(s, length, i);             \
    if (!out || p == 0) return -1;                      \
    *out = static_cast<T>(expr);                        \
    return 0;                                           \
  }
// The fields are packed across byte borders: the bytes 12 34 at p hold group 1 and target version
// 0x234.
SDTT_FIELD(SDTT_getGroup, unsigned char, s[p] >> 4)
SDTT_FIELD(SDTT_getTargetVersion, unsigned short, rd16(s, p) & 0x0FFF)
SDTT_FIELD(SDTT_getNewVersion, unsigned short, rd16(s, p + 2) >> 4)
SDTT_FIELD(SDTT_getDownloadLevel, unsigned char, (s[p + 3] >> 2) & 3)
SDTT_FIELD(SDTT_getVersionIndicator, unsigned char, s[p + 3] & 3)
SDTT_FIELD(SDTT_getContentDescriptionLength, unsigned short, rd16(s, p + 4) >> 4)
SDTT_FIELD(SDTT_getScheduleDescriptionLength, unsigned short, rd16(s, p + 6) >> 4)
SDTT_FIELD(SDTT_getScheduleTimeShiftInformation, unsigned char, s[p + 7] & 0x0F)

int SDTT_getNumberOfSchedules(SiPtr s, unsigned int length, int i, unsigned int* out) {
  unsigned p = sdttContent(s, length, i), cdl = 0, sdl = 0;
  // The p test must stand before sdttLengths, which would otherwise read at offset 0. A schedule
  // takes eight bytes, five of start time and three of duration, so 20 bytes count as two
  // schedules and the remainder is ignored.
  if (!out || p == 0 || !sdttLengths(s, p, &cdl, &sdl)) return -1;
  *out = sdl / 8;
  return 0;
}

namespace {
int sdttSchedule(SiPtr s, unsigned length, int i, int j, unsigned inEntry, unsigned n, SiPtr* field,
                 unsigned* fieldLength) {
  unsigned p = sdttContent(s, length, i), cdl = 0, sdl = 0;
  // j < 0 is ruled out before the cast to unsigned.
  if (!field || !fieldLength || p == 0 || j < 0 || !sdttLengths(s, p, &cdl, &sdl) ||
      static_cast<unsigned>(j) >= sdl / 8)
    return -1;
  // Schedules follow the content header directly. For a content at 15, the duration of schedule 1
  // starts at 15 + 8 + 8 + 5 = 36. The fit test below is needed because sdttContent checked the
  // header alone.
  unsigned o = p + 8 + 8u * static_cast<unsigned>(j) + inEntry;
  if (!fits(length, o, n)) return -1;
  *field = s + o;
  *fieldLength = n;
  return 0;
}
}  // namespace

int SDTT_getStartTime(SiPtr s, unsigned int length, int i, int j, SiPtr* field,
                      unsigned int* fieldLength) {
  return sdttSchedule(s, length, i, j, 0, 5, field, fieldLength);
}

int SDTT_getDuration(SiPtr s, unsigned int length, int i, int j, SiPtr* field,
                     unsigned int* fieldLength) {
  return sdttSchedule(s, length, i, j, 5, 3, field, fieldLength);
}

int SDTT_getContentsLoopDescriptors(SiPtr s, unsigned int length, int i, SiPtr* loop,
                                    unsigned int* loopLength) {
  unsigned p = sdttContent(s, length, i), cdl = 0, sdl = 0;
  if (!loop || !loopLength || p == 0 || !sdttLengths(s, p, &cdl, &sdl)) return -1;
  // Descriptors fill what the schedules leave of the description. With p = 15, cdl = 52 and sdl =
  // 16, they start at 39 and take 36 bytes; equal lengths give an empty loop with a valid pointer.
  unsigned at = p + 8 + sdl;
  unsigned n = cdl - sdl;
  if (!fits(length, at, n)) return -1;
  *loop = s + at;
  *loopLength = n;
  return 0;
}

#undef SI_HEADER
#undef SI_LONG_HEADER
#undef SI_U16
#undef SI_U8
#undef SI_ENTRY_U16
#undef SI_ENTRY_BITS
#undef SI_ENTRY_DESCRIPTORS
#undef SI_ENTRY_DESCRIPTOR_COUNT_AND_NTH
#undef SI_TABLE_LOOP
#undef SDTT_FIELD
