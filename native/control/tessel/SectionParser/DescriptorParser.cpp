// Descriptor readers.
#include "DescriptorParser.h"

#include "SectionReaderUtil.h"

using namespace tessel_sp;

namespace {

// descriptor_length, when the header is readable.
bool dlen(DrPtr d, unsigned length, unsigned* dl) {
  // Vouches only for the two header bytes; the body may still be cut off. A reader that goes on to
  // index the body must test its own offsets against length.
  if (!d || length < 2) return false;
  *dl = d[1];
  return true;
}

// The descriptor body (dl bytes from byte 2) must lie within length.
bool whole(DrPtr d, unsigned length, unsigned* dl) {
  // Stricter than dlen: with a descriptor_length of 5, length must be at least 7. A larger length
  // is accepted, so d may also be the start of a longer buffer.
  return dlen(d, length, dl) && fits(length, 0, *dl + 2u);
}

// Hands out an area; a null pointer for an empty one when emptyIsNull.
int area(DrPtr p, unsigned n, DrPtr* out, DrU8* outLength, bool emptyIsNull = false) {
  *out = (n == 0 && emptyIsNull) ? nullptr : p;
  *outLength = static_cast<DrU8>(n);
  // Nothing is copied: the pointer leads into the caller's buffer and is good only as long as that
  // buffer is. The cast to one byte loses nothing, because n is always a count read from one byte
  // or a part of descriptor_length. An empty area is a success even when the pointer is null, so
  // callers must look at the length first.
  return 0;
}

// A text of 1-byte length at offset off followed by the text.
int lengthPrefixed(DrPtr d, unsigned length, unsigned off, DrPtr* text, DrU8* textLength,
                   bool emptyIsNull) {
  // off is the position of the count byte, and both the count and the text must fit. With off 3
  // and d[3] = 5 the text is bytes 4 to 8, so length must be at least 9. On failure neither output
  // is written.
  if (!d || !text || !textLength || !fits(length, off, 1)) return -1;
  unsigned n = d[off];
  if (!fits(length, off + 1, n)) return -1;
  return area(d + off + 1, n, text, textLength, emptyIsNull);
}

}  // namespace

// Field readers at fixed offsets: bits of one byte, 16-bit (masked) words, 32-bit words and
// 24-bit language codes.
#define DR_BITS(fn, off, shift, mask)                       \
  int fn(DrPtr d, unsigned int length, DrU8* out) {         \
    if (!d || !out || !fits(length, off, 1)) return -1;     \
    *out = static_cast<DrU8>((d[off] >> (shift)) & (mask)); \
    return 0;                                               \
  }
// Like the other field macros, this checks the pointers and length but neither the tag nor
// descriptor_length, so the caller must have picked the right descriptor first. On failure the
// output keeps its old value. The mask cuts out fields narrower than 16 bits, such as 0x1FFF for a
// 13-bit PID.
#define DR_U16(fn, off, mask)                                  \
  int fn(DrPtr d, unsigned int length, unsigned short* out) {  \
    if (!d || !out || !fits(length, off, 2)) return -1;        \
    *out = static_cast<unsigned short>(rd16(d, off) & (mask)); \
    return 0;                                                  \
  }
#define DR_U32(fn, off)                                     \
  int fn(DrPtr d, unsigned int length, unsigned int* out) { \
    if (!d || !out || !fits(length, off, 4)) return -1;     \
    *out = rd32(d, off);                                    \
    return 0;                                               \
  }
// The three bytes fill the low 24 bits of the result, so 0xFFFFFFFF cannot be a code that was
// read. AudioComponentDescriptor_getISO639LanguageCode2 uses that value for "no second language".
#define DR_LANG(fn, off)                                    \
  int fn(DrPtr d, unsigned int length, unsigned int* out) { \
    if (!d || !out || !fits(length, off, 3)) return -1;     \
    *out = rd24(d, off);                                    \
    return 0;                                               \
  }

// ---- generic ----

int Descriptor_checkValidity(DrPtr d, unsigned int length, int* result) {
  // Two answers are kept apart: the return value says whether the check could be made at all, and
  // *result says whether the descriptor is whole. With d[1] = 5 and length 6 the call returns 0
  // and *result is -1. Bytes behind the descriptor do no harm, so it can be used on the rest of a
  // loop.
  if (!d || !result || length == 0) return -1;
  *result = (length < 2 || length < d[1] + 2u) ? -1 : 0;
  return 0;
}

// One byte is enough here, so the tag can still be read from a header that is cut after it, where
// Descriptor_getDescriptorLength fails.
DR_BITS(Descriptor_getDescriptorTag, 0, 0, 0xFF)

int Descriptor_getDescriptorLength(DrPtr d, unsigned int length, DrU8* out) {
  if (!d || !out || length < 2) return -1;
  *out = d[1];
  return 0;
}

int Descriptor_getPrivateData(DrPtr d, unsigned int length, DrPtr* data, DrU8* dataLength) {
  unsigned dl = 0;
  // Works for any tag and returns the whole body. An empty body is a success with length 0 and a
  // pointer that is not null.
  if (!data || !dataLength || !whole(d, length, &dl)) return -1;
  return area(d + 2, dl, data, dataLength);
}

int getDescriptorFromDescriptors(DrPtr loop, unsigned int loopLength, int tag, int n, DrPtr* desc,
                                 unsigned int* descLength) {
  // Finds the n-th descriptor, counted from 0, among those with the given tag; tag -1 matches each
  // descriptor. The length it returns is header plus body, which is the length the readers in this
  // file should be given. An empty loop is an error, not a search without a result.
  if (!loop || !desc || !descLength || loopLength == 0 || n < 0) return -1;
  unsigned pos = 0;
  int seen = 0;
  while (pos < loopLength) {
    int valid = -1;
    // Each descriptor is checked before its length byte is used to step on, so the walk cannot
    // leave the loop. One that is cut off ends the search with an error even if a match might
    // follow; what lies behind a match already found is not looked at.
    if (Descriptor_checkValidity(loop + pos, loopLength - pos, &valid) != 0 || valid != 0)
      return -1;
    unsigned size = loop[pos + 1] + 2u;
    // Asking for tag 0x52 and n = 1 in a loop of 0x52, 0x09, 0x52 passes the first with seen = 0,
    // skips the second without counting it and returns the third with seen = 1.
    if (tag == -1 || loop[pos] == tag) {
      if (seen == n) {
        *desc = loop + pos;
        *descLength = size;
        return 0;
      }
      ++seen;
    }
    // size is at least 2 for an empty body, so pos always moves forward and the walk ends.
    pos += size;
  }
  // Not found gives the same -1 as a damaged loop, so callers cannot tell the two apart.
  return -1;
}

// ---- CA (0x09) ----

int CaDescriptor_getPrivateDataByte(DrPtr d, unsigned int length, DrPtr* data, DrU8* dataLength) {
  unsigned dl = 0;
  // The tag is checked here, unlike in most readers of this file. Four bytes of fixed fields come
  // first, so a descriptor_length of 7 leaves 3 private bytes starting at byte 6.
  if (!data || !dataLength || !whole(d, length, &dl) || d[0] != 0x09 || dl < 4 || length < 6)
    return -1;
  return area(d + 6, dl - 4, data, dataLength);
}

// ---- service_list (0x41) ----

int ServiceListDescriptor_getNumberOfService(DrPtr d, unsigned int length, unsigned int* out) {
  unsigned dl = 0;
  // Counts whole entries of 3 bytes, a 16-bit service id and a type; one or two bytes left over
  // are ignored.
  if (!out || !whole(d, length, &dl)) return -1;
  *out = dl / 3;
  return 0;
}

namespace {
bool serviceListEntry(DrPtr d, unsigned length, int i, unsigned* off) {
  unsigned dl = 0;
  if (i < 0 || !dlen(d, length, &dl)) return false;
  unsigned o = 2 + 3u * static_cast<unsigned>(i);
  // The entry must lie within the descriptor as well as within length, because length may reach
  // into the next descriptor. With a descriptor_length of 6, i = 1 gives o = 5 and 5 + 3 = 8 is
  // allowed, while i = 2 gives o = 8 and 11 exceeds 8.
  if (o + 3 > dl + 2u || !fits(length, o, 3)) return false;
  *off = o;
  return true;
}
}  // namespace

int ServiceListDescriptor_getServiceId(DrPtr d, unsigned int length, int i, unsigned short* out) {
  unsigned o = 0;
  if (!out || !serviceListEntry(d, length, i, &o)) return -1;
  *out = static_cast<unsigned short>(rd16(d, o));
  return 0;
}

int ServiceListDescriptor_getServiceType(DrPtr d, unsigned int length, int i, DrU8* out) {
  unsigned o = 0;
  if (!out || !serviceListEntry(d, length, i, &o)) return -1;
  *out = d[o + 2];
  return 0;
}

// ---- satellite_delivery_system (0x43) ----

DR_U32(SatelliteDeliverySystemDescriptor_getFrequency, 2)
DR_U16(SatelliteDeliverySystemDescriptor_getOrbitalPosition, 6, 0xFFFF)
DR_BITS(SatelliteDeliverySystemDescriptor_getWestEastFlag, 8, 7, 1)
DR_BITS(SatelliteDeliverySystemDescriptor_getPolarization, 8, 5, 3)
DR_BITS(SatelliteDeliverySystemDescriptor_getModulation, 8, 0, 0x1F)
DR_BITS(SatelliteDeliverySystemDescriptor_getFecInner, 12, 0, 0x0F)

int SatelliteDeliverySystemDescriptor_getSymbolRate(DrPtr d, unsigned int length,
                                                    unsigned int* out) {
  // The symbol rate takes the upper 28 bits of bytes 9 to 12. The shift drops the low four bits of
  // byte 12, which getFecInner reads as a field of its own.
  if (!d || !out || !fits(length, 9, 4)) return -1;
  *out = rd32(d, 9) >> 4;
  return 0;
}

// ---- service (0x48) ----

DR_BITS(ServiceDescriptor_getServiceType, 2, 0, 0xFF)

int ServiceDescriptor_getServiceProviderName(DrPtr d, unsigned int length, DrPtr* text,
                                             DrU8* textLength) {
  return lengthPrefixed(d, length, 3, text, textLength, false);
}

int ServiceDescriptor_getServiceName(DrPtr d, unsigned int length, DrPtr* text, DrU8* textLength) {
  // The provider name has to be stepped over first, so its count byte at 3 must be readable before
  // it is used. With d[3] = 5 the provider name fills bytes 4 to 8 and the count of the service
  // name is at 9.
  if (!d || !fits(length, 3, 1)) return -1;
  return lengthPrefixed(d, length, 4u + d[3], text, textLength, false);
}

// ---- linkage (0x4A) ----

DR_U16(LinkageDescriptor_getTransportStreamId, 2, 0xFFFF)
DR_U16(LinkageDescriptor_getOriginalNetworkId, 4, 0xFFFF)
DR_U16(LinkageDescriptor_getServiceId, 6, 0xFFFF)
DR_BITS(LinkageDescriptor_getLinkageType, 8, 0, 0xFF)

int LinkageDescriptor_getPrivateDataByte(DrPtr d, unsigned int length, DrPtr* data,
                                         DrU8* dataLength) {
  unsigned dl = 0;
  // Seven bytes of fixed fields, three 16-bit ids and the linkage type, come before the private
  // data at byte 9. A descriptor_length of exactly 7 is a success with length 0.
  if (!data || !dataLength || !whole(d, length, &dl) || dl < 7) return -1;
  return area(d + 9, dl - 7, data, dataLength);
}

// ---- short_event (0x4D) ----

DR_LANG(ShortEventDescriptor_getISO639LanguageCode, 2)

int ShortEventDescriptor_getEventName(DrPtr d, unsigned int length, DrPtr* text, DrU8* textLength) {
  return lengthPrefixed(d, length, 5, text, textLength, false);
}

int ShortEventDescriptor_getText(DrPtr d, unsigned int length, DrPtr* text, DrU8* textLength) {
  // The event name comes first, after the 3-byte language code, and the text follows it. With d[5]
  // = 10 the name ends at byte 15 and the count of the text is at 16.
  if (!d || !fits(length, 5, 1)) return -1;
  return lengthPrefixed(d, length, 6u + d[5], text, textLength, false);
}

// ---- extended_event (0x4E) ----

DR_BITS(ExtendedEventDescriptor_getLengthOfItems, 6, 0, 0xFF)

int ExtendedEventDescriptor_getLoopCount(DrPtr d, unsigned int length, DrU8* out) {
  if (!d || !out || !fits(length, 6, 1)) return -1;
  // d[6] is the size of all items together, so end is the offset just behind them. Each item is a
  // count and a description followed by a count and the item text. With d[6] = 10, a description
  // of 3 and a text of 5, the first item runs from 7 to 17, which is end, and the count is 1.
  const unsigned end = 7u + d[6];
  unsigned pos = 7, count = 0;
  while (pos < end) {
    // Both count bytes are tested against length before they are read, because d[6] may claim more
    // than the buffer holds. Running out of buffer fails the whole call.
    if (!fits(length, pos, 1)) return -1;
    unsigned itemLengthPos = pos + 1 + d[pos];
    if (!fits(length, itemLengthPos, 1)) return -1;
    unsigned next = itemLengthPos + 1 + d[itemLengthPos];
    // An item that would run past end is not counted, and the count so far is still returned as a
    // success. An item takes at least 2 bytes, so at most 127 fit and the cast below loses
    // nothing.
    if (next > end) break;
    ++count;
    pos = next;
  }
  *out = static_cast<DrU8>(count);
  return 0;
}

int ExtendedEventDescriptor_getItemDescriptionLengthPos(DrPtr d, unsigned int length, int i,
                                                        unsigned int* pos) {
  if (!d || !pos || i < 0 || !fits(length, 6, 1)) return -1;
  const unsigned end = 7u + d[6];
  unsigned p = 7;
  // Items vary in size, so item i is reached by stepping over those before it. The loop has no
  // condition of its own: it ends at item i, or with an error once p reaches end or length, which
  // is how an i that is too large is refused.
  for (int k = 0;; ++k) {
    if (p >= end || !fits(length, p, 1)) return -1;
    if (k == i) {
      *pos = p;
      return 0;
    }
    unsigned itemLengthPos = p + 1 + d[p];
    if (!fits(length, itemLengthPos, 1)) return -1;
    p = itemLengthPos + 1 + d[itemLengthPos];
  }
}

int ExtendedEventDescriptor_getItemLengthPos(DrPtr d, unsigned int length, int i,
                                             unsigned int* pos) {
  unsigned p = 0;
  if (!pos || ExtendedEventDescriptor_getItemDescriptionLengthPos(d, length, i, &p) != 0) return -1;
  // d[p] was already shown to be readable by the call above. The count of the item text sits right
  // behind the description, so only that byte still needs a test.
  unsigned q = p + 1 + d[p];
  if (!fits(length, q, 1)) return -1;
  *pos = q;
  return 0;
}

int ExtendedEventDescriptor_getItemDescriptionLength(DrPtr d, unsigned int length, int i,
                                                     DrU8* out) {
  unsigned p = 0;
  if (!out || ExtendedEventDescriptor_getItemDescriptionLengthPos(d, length, i, &p) != 0) return -1;
  *out = d[p];
  return 0;
}

int ExtendedEventDescriptor_getItemDescriptionChar(DrPtr d, unsigned int length, int i, DrPtr* text,
                                                   DrU8* textLength) {
  unsigned p = 0;
  if (!text || !textLength ||
      ExtendedEventDescriptor_getItemDescriptionLengthPos(d, length, i, &p) != 0)
    return -1;
  // The position found is that of a count byte, as lengthPrefixed expects. It also checks that the
  // text itself fits, which the position search does not do for item i.
  return lengthPrefixed(d, length, p, text, textLength, false);
}

int ExtendedEventDescriptor_getItemLength(DrPtr d, unsigned int length, int i, DrU8* out) {
  unsigned p = 0;
  if (!out || ExtendedEventDescriptor_getItemLengthPos(d, length, i, &p) != 0) return -1;
  *out = d[p];
  return 0;
}

int ExtendedEventDescriptor_getItemChar(DrPtr d, unsigned int length, int i, DrPtr* text,
                                        DrU8* textLength) {
  unsigned p = 0;
  if (!text || !textLength || ExtendedEventDescriptor_getItemLengthPos(d, length, i, &p) != 0)
    return -1;
  return lengthPrefixed(d, length, p, text, textLength, false);
}

// ---- component (0x50) ----

DR_BITS(ComponentDescriptor_getStreamContent, 2, 0, 0x0F)
DR_BITS(ComponentDescriptor_getComponentType, 3, 0, 0xFF)
DR_BITS(ComponentDescriptor_getComponentTag, 4, 0, 0xFF)
DR_LANG(ComponentDescriptor_getISO639LanguageCode, 5)

int ComponentDescriptor_getTextCharacter(DrPtr d, unsigned int length, DrPtr* text,
                                         DrU8* textLength) {
  unsigned dl = 0;
  // Six bytes of fixed fields precede the text at byte 8: stream content, type, tag and the 3-byte
  // language. A descriptor_length of 6 means no text, which gives a null pointer, length 0 and
  // success.
  if (!text || !textLength || !whole(d, length, &dl) || dl < 6) return -1;
  return area(d + 8, dl - 6, text, textLength, true);
}

// ---- stream_identifier (0x52) ----

int StreamIdentifierDescriptor_getComponentTag(DrPtr d, unsigned int length, DrU8* out) {
  // Checks the tag itself, so a wrong descriptor is an error here and not a wrong component tag.
  if (!d || !out || length < 3 || d[0] != 0x52) return -1;
  *out = d[2];
  return 0;
}

// ---- content (0x54) ----

int ContentDescriptor_getLoopCount(DrPtr d, unsigned int length, DrU8* out) {
  unsigned dl = 0;
  // Counts entries of 2 bytes; an odd byte at the end is ignored. Only the header has to be
  // readable, so the count may cover entries that length no longer holds, and loopByte tests each
  // one again.
  if (!out || !dlen(d, length, &dl)) return -1;
  *out = static_cast<DrU8>(dl / 2);
  return 0;
}

namespace {
// Byte off + 2i of a loop of entrySize-byte entries that must lie within dl and length.
bool loopByte(DrPtr d, unsigned length, int i, unsigned entrySize, unsigned inEntry,
              unsigned* off) {
  unsigned dl = 0;
  if (i < 0 || !dlen(d, length, &dl)) return false;
  // Comparing i with the number of whole entries first keeps it below 256, so the multiplication
  // that follows cannot wrap. For entry 1 of a 4-byte loop and inEntry 3, the offset is 2 + 4 + 3
  // = 9.
  if (static_cast<unsigned>(i) >= dl / entrySize) return false;
  unsigned o = 2 + entrySize * static_cast<unsigned>(i) + inEntry;
  if (!fits(length, o, 1)) return false;
  *off = o;
  return true;
}
}  // namespace

int ContentDescriptor_getNibble(DrPtr d, unsigned int length, int i, DrU8* out) {
  unsigned o = 0;
  // Returns both content nibbles in one byte. For 0x73 this gives 0x73, while the Level1 reader
  // gives 7 and the Level2 reader gives 3.
  if (!out || !loopByte(d, length, i, 2, 0, &o)) return -1;
  *out = d[o];
  return 0;
}

int ContentDescriptor_getNibbleLevel1(DrPtr d, unsigned int length, int i, DrU8* out) {
  unsigned o = 0;
  if (!out || !loopByte(d, length, i, 2, 0, &o)) return -1;
  *out = d[o] >> 4;
  return 0;
}

int ContentDescriptor_getNibbleLevel2(DrPtr d, unsigned int length, int i, DrU8* out) {
  unsigned o = 0;
  if (!out || !loopByte(d, length, i, 2, 0, &o)) return -1;
  *out = d[o] & 0x0F;
  return 0;
}

int ContentDescriptor_getUserNibble(DrPtr d, unsigned int length, int i, DrU8* out) {
  unsigned o = 0;
  // The user nibbles are the second byte of the entry, returned unsplit.
  if (!out || !loopByte(d, length, i, 2, 1, &o)) return -1;
  *out = d[o];
  return 0;
}

// ---- parental_rating (0x55) ----

int ParentalRateDescriptor_getLoopCount(DrPtr d, unsigned int length, DrU8* out) {
  unsigned dl = 0;
  if (!out || !dlen(d, length, &dl)) return -1;
  *out = static_cast<DrU8>(dl / 4);
  return 0;
}

int ParentalRateDescriptor_getCountryCode(DrPtr d, unsigned int length, int i, unsigned int* out) {
  unsigned o = 0;
  // Asks for the last byte of the 4-byte entry although the code is in the first three: if byte 3
  // fits, the bytes before it fit too. Stepping back 3 from there reaches the start of the entry.
  if (!out || !loopByte(d, length, i, 4, 3, &o)) return -1;
  *out = rd24(d, o - 3);
  return 0;
}

int ParentalRateDescriptor_getRating(DrPtr d, unsigned int length, int i, DrU8* out) {
  unsigned o = 0;
  if (!out || !loopByte(d, length, i, 4, 3, &o)) return -1;
  *out = d[o];
  return 0;
}

// ---- hierarchical_transmission (0xC0) ----

DR_BITS(HierarchicalTransmissionDescriptor_getQualityLevel, 2, 0, 1)
DR_U16(HierarchicalTransmissionDescriptor_getReferencePID, 3, 0x1FFF)

// ---- audio_component (0xC4) ----

DR_BITS(AudioComponentDescriptor_getStreamContent, 2, 0, 0x0F)
DR_BITS(AudioComponentDescriptor_getComponentType, 3, 0, 0xFF)
DR_BITS(AudioComponentDescriptor_getComponentTag, 4, 0, 0xFF)
DR_BITS(AudioComponentDescriptor_getStreamType, 5, 0, 0xFF)
DR_BITS(AudioComponentDescriptor_getSimulcastGroupTag, 6, 0, 0xFF)
DR_BITS(AudioComponentDescriptor_getEsMultiLingualFlag, 7, 7, 1)
DR_BITS(AudioComponentDescriptor_getMainComponentFlag, 7, 6, 1)
DR_BITS(AudioComponentDescriptor_getQualityIndicator, 7, 4, 3)
DR_BITS(AudioComponentDescriptor_getSamplingRate, 7, 1, 7)
DR_LANG(AudioComponentDescriptor_getISO639LanguageCode, 8)

int AudioComponentDescriptor_getISO639LanguageCode2(DrPtr d, unsigned int length,
                                                    unsigned int* out) {
  if (!d || !out || !fits(length, 7, 1)) return -1;
  // The top bit of byte 7 tells whether a second language code is present. Without it the call
  // still succeeds, so callers must compare the result with 0xFFFFFFFF before using it as a code.
  if ((d[7] & 0x80) == 0) {
    *out = 0xFFFFFFFF;
    return 0;
  }
  if (!fits(length, 11, 3)) return -1;
  *out = rd24(d, 11);
  return 0;
}

int AudioComponentDescriptor_getTextCharacter(DrPtr d, unsigned int length, DrPtr* text,
                                              DrU8* textLength) {
  unsigned dl = 0;
  if (!text || !textLength || !whole(d, length, &dl) || !fits(length, 7, 1)) return -1;
  // The text starts behind the first language code at 8 to 10, or behind the second at 11 to 13
  // when the flag in byte 7 is set. With a descriptor_length of 12, the text is 3 bytes from byte
  // 11 without the flag and empty from byte 14 with it.
  unsigned start = (d[7] & 0x80) ? 14 : 11;
  // Without this test a body too short for its language codes would make the subtraction below
  // wrap to a huge unsigned value.
  if (dl + 2 < start) return -1;
  return area(d + start, dl + 2 - start, text, textLength, true);
}

// ---- target_region (0xC6) ----

DR_BITS(TargetRegionDescriptor_getSpecType, 2, 0, 0xFF)

int TargetRegionDescriptor_getBsPrefectureSpec(DrPtr d, unsigned int length, DrPtr* spec) {
  // No length is returned with the pointer. The test guarantees that the 7 bytes from 3 to 9 can
  // be read, and callers must not read further.
  if (!d || !spec || length < 10) return -1;
  *spec = d + 3;
  return 0;
}

// ---- data_content (0xC7) ----

DR_U16(DataContentDescriptor_getDataComponentID, 2, 0xFFFF)
DR_BITS(DataContentDescriptor_getEntryComponent, 4, 0, 0xFF)
DR_BITS(DataContentDescriptor_getSelectorLength, 5, 0, 0xFF)

int DataContentDescriptor_getSelectorByte(DrPtr d, unsigned int length, DrPtr* selector,
                                          DrU8* selectorLength) {
  return lengthPrefixed(d, length, 5, selector, selectorLength, false);
}

namespace {
// Offset of num_of_component_ref.
bool componentRefPos(DrPtr d, unsigned length, unsigned* off) {
  // The component refs follow the selector bytes, whose count is d[5]. With d[5] = 4 the selector
  // fills bytes 6 to 9 and the number of refs is at 10.
  if (!d || !fits(length, 5, 1)) return false;
  *off = 6u + d[5];
  return fits(length, *off, 1);
}
// Offset of the language code that follows the component refs.
bool dataContentLangPos(DrPtr d, unsigned length, unsigned* off) {
  unsigned r = 0;
  // Each ref is one byte. With the number of refs at 10 and d[10] = 2 the language code starts at
  // 13. That offset is not tested against length here, so callers have to do it.
  if (!componentRefPos(d, length, &r)) return false;
  *off = r + 1 + d[r];
  return true;
}
}  // namespace

int DataContentDescriptor_getNumOfComponentRef(DrPtr d, unsigned int length, DrU8* out) {
  unsigned r = 0;
  if (!out || !componentRefPos(d, length, &r)) return -1;
  *out = d[r];
  return 0;
}

int DataContentDescriptor_getComponentRef(DrPtr d, unsigned int length, DrPtr* refs, DrU8* count) {
  unsigned r = 0;
  if (!refs || !count || !componentRefPos(d, length, &r)) return -1;
  // The number of refs also serves as the count byte of an area of one-byte refs, so the shared
  // text reader fits as it is.
  return lengthPrefixed(d, length, r, refs, count, false);
}

int DataContentDescriptor_getISO639LanguageCode(DrPtr d, unsigned int length, unsigned int* out) {
  unsigned l = 0;
  if (!out || !dataContentLangPos(d, length, &l) || !fits(length, l, 3)) return -1;
  *out = rd24(d, l);
  return 0;
}

int DataContentDescriptor_getTextCharacter(DrPtr d, unsigned int length, DrPtr* text,
                                           DrU8* textLength) {
  unsigned l = 0;
  if (!text || !textLength || !dataContentLangPos(d, length, &l)) return -1;
  // The text count sits behind the 3-byte language code, so l + 3 skips it. lengthPrefixed then
  // tests that offset against length, which covers the code before it as well.
  return lengthPrefixed(d, length, l + 3, text, textLength, false);
}

// From here to the caption readers, the pointer is the selector area handed out by getSelectorByte
// and length is that area's length, so offsets count from 0 and not from the tag. Byte 0 is read
// in two ways because different kinds of selector start differently; the caller must know which
// kind it has.
DR_BITS(DataContentDescriptor_getNumOfLanguages, 0, 0, 0xFF)
DR_BITS(DataContentDescriptor_getDocumentResolution, 0, 0, 0x0F)
DR_BITS(DataContentDescriptor_getContentIdFlag, 1, 4, 1)
DR_BITS(DataContentDescriptor_getAssociatedContentsFlag, 1, 3, 1)
DR_U32(DataContentDescriptor_getContentId, 5)
DR_U16(DataContentDescriptor_getContentVersion, 9, 0xFFFF)

int DataContentDescriptor_getLanguageTag(DrPtr sel, unsigned int length, int i, DrU8* out) {
  if (!sel || !out || i < 0) return -1;
  // Entries of 4 bytes start behind the language count at byte 0. The tag is the top three bits of
  // the first byte: for i = 1 that is byte 5, and 0x20 there gives tag 1. i is measured against
  // length alone, so callers keep it below the number of languages.
  unsigned o = 1 + 4u * static_cast<unsigned>(i);
  if (!fits(length, o, 1)) return -1;
  *out = sel[o] >> 5;
  return 0;
}

int DataContentDescriptor_getISO639LanguageCodeOfCaption(DrPtr sel, unsigned int length, int i,
                                                         unsigned int* out) {
  if (!sel || !out || i < 0) return -1;
  // The code is the last three bytes of the same 4-byte entry: for i = 1 it is bytes 6 to 8, just
  // behind the tag byte at 5.
  unsigned o = 2 + 4u * static_cast<unsigned>(i);
  if (!fits(length, o, 3)) return -1;
  *out = rd24(sel, o);
  return 0;
}

// ---- download_content (0xC9) ----

DR_BITS(DownloadContentDescriptor_getReboot, 2, 7, 1)
DR_BITS(DownloadContentDescriptor_getAddOn, 2, 6, 1)
DR_BITS(DownloadContentDescriptor_getCompatibilityFlag, 2, 5, 1)
DR_BITS(DownloadContentDescriptor_getModuleInfoFlag, 2, 4, 1)
DR_BITS(DownloadContentDescriptor_getTextInfoFlag, 2, 3, 1)
DR_U32(DownloadContentDescriptor_getComponentSize, 3)
DR_U32(DownloadContentDescriptor_getDownloadId, 7)
DR_U32(DownloadContentDescriptor_getTimeOutValueDii, 11)
DR_BITS(DownloadContentDescriptor_getComponentTag, 18, 0, 0xFF)

int DownloadContentDescriptor_getLeakRate(DrPtr d, unsigned int length, unsigned int* out) {
  // The field is 22 bits wide, so the two low bits of the 24 read from bytes 15 to 17 are dropped.
  if (!d || !out || !fits(length, 15, 3)) return -1;
  *out = rd24(d, 15) >> 2;
  return 0;
}

namespace {
// Offset of num_of_modules.
bool dlcModuleCountPos(DrPtr d, unsigned length, unsigned* off) {
  if (!d || !fits(length, 2, 1)) return false;
  unsigned o = 19;
  // Bit 0x20 says that a compatibility block precedes the module count. It is a 16-bit size and
  // that many bytes, so a size of 6 moves the count from byte 19 to 19 + 2 + 6 = 27. The offset
  // returned is not tested against length; callers do that before they read the count.
  if (d[2] & 0x20) {
    if (!fits(length, 19, 2)) return false;
    o += 2 + rd16(d, 19);
  }
  *off = o;
  return true;
}
// Offset of module i (i == count gives the offset behind the last module).
bool dlcModulePos(DrPtr d, unsigned length, int i, bool allowEnd, unsigned* off) {
  unsigned c = 0;
  if (i < 0 || !dlcModuleCountPos(d, length, &c) || !fits(length, c, 2)) return false;
  unsigned count = rd16(d, c);
  // i == count is no module but the position behind the last one, which only dlcPrivatePos may ask
  // for.
  if (static_cast<unsigned>(i) > count || (!allowEnd && static_cast<unsigned>(i) == count))
    return false;
  unsigned p = c + 2;
  // A module is a 16-bit id, a 32-bit size, a count byte and that many info bytes, so one with 3
  // info bytes is 10 long. Each head must fit before its count is read. The final p is not tested,
  // so each caller checks the bytes it wants to read there.
  for (int k = 0; k < i; ++k) {
    if (!fits(length, p, 7)) return false;
    p += 7u + d[p + 6];
  }
  *off = p;
  return true;
}
// Offset of private_data_length.
bool dlcPrivatePos(DrPtr d, unsigned length, unsigned* off) {
  unsigned c = 0;
  if (!dlcModuleCountPos(d, length, &c) || !fits(length, c, 2)) return false;
  // The private data follows the last module, so this walks over the full count. The walk fails as
  // soon as a module head lies outside length, which also limits the work when the count is far
  // too large.
  return dlcModulePos(d, length, static_cast<int>(rd16(d, c)), true, off);
}
// Offset of the language code.
bool dlcLangPos(DrPtr d, unsigned length, unsigned* off) {
  unsigned p = 0;
  // The count of private bytes must be readable before it is used to step over them; the language
  // code comes right behind.
  if (!dlcPrivatePos(d, length, &p) || !fits(length, p, 1)) return false;
  *off = p + 1 + d[p];
  return true;
}
}  // namespace

int DownloadContentDescriptor_getCompatibilityDescriptor(DrPtr d, unsigned int length, DrPtr* desc,
                                                         unsigned short* size) {
  // A descriptor without the block is reported as -1, the same as one that is cut off. Callers
  // that need to know the difference can read getCompatibilityFlag first.
  if (!d || !desc || !size || !fits(length, 2, 1) || !(d[2] & 0x20) || !fits(length, 19, 2))
    return -1;
  // The area handed out starts with the size field itself, so its length is 2 more than the value
  // stored there: a stored 6 gives 8 bytes from byte 19.
  unsigned n = 2 + rd16(d, 19);
  if (!fits(length, 19, n)) return -1;
  *desc = d + 19;
  *size = static_cast<unsigned short>(n);
  return 0;
}

int DownloadContentDescriptor_getNumOfModules(DrPtr d, unsigned int length, unsigned short* out) {
  unsigned c = 0;
  if (!out || !dlcModuleCountPos(d, length, &c) || !fits(length, c, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(d, c));
  return 0;
}

int DownloadContentDescriptor_getModuleId(DrPtr d, unsigned int length, int i,
                                          unsigned short* out) {
  unsigned p = 0;
  if (!out || !dlcModulePos(d, length, i, false, &p) || !fits(length, p, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(d, p));
  return 0;
}

int DownloadContentDescriptor_getModuleSize(DrPtr d, unsigned int length, int i,
                                            unsigned int* out) {
  unsigned p = 0;
  if (!out || !dlcModulePos(d, length, i, false, &p) || !fits(length, p + 2, 4)) return -1;
  *out = rd32(d, p + 2);
  return 0;
}

int DownloadContentDescriptor_getModuleInfo(DrPtr d, unsigned int length, int i, DrPtr* info,
                                            DrU8* infoLength) {
  unsigned p = 0;
  if (!info || !infoLength || !dlcModulePos(d, length, i, false, &p)) return -1;
  // The info count is byte 6 of the module, behind the id and the size. A module without info is a
  // success with a null pointer.
  return lengthPrefixed(d, length, p + 6, info, infoLength, true);
}

int DownloadContentDescriptor_getPrivateData(DrPtr d, unsigned int length, DrPtr* data,
                                             DrU8* dataLength) {
  unsigned p = 0;
  if (!data || !dataLength || !dlcPrivatePos(d, length, &p)) return -1;
  return lengthPrefixed(d, length, p, data, dataLength, true);
}

int DownloadContentDescriptor_getISO639LanguageCode(DrPtr d, unsigned int length,
                                                    unsigned int* out) {
  unsigned l = 0;
  if (!out || !dlcLangPos(d, length, &l) || !fits(length, l, 3)) return -1;
  *out = rd24(d, l);
  return 0;
}

int DownloadContentDescriptor_getTextInfo(DrPtr d, unsigned int length, DrPtr* text,
                                          DrU8* textLength) {
  unsigned l = 0;
  if (!text || !textLength || !dlcLangPos(d, length, &l)) return -1;
  // The text count sits behind the 3-byte language code. This is the last field in the chain, so
  // its offset depends on the compatibility block, the modules and the private data all being
  // readable.
  return lengthPrefixed(d, length, l + 3, text, textLength, true);
}

// ---- TS_information (0xCD) ----

DR_BITS(TsInformationDescriptor_getRemoteControlKeyId, 2, 0, 0xFF)
DR_BITS(TsInformationDescriptor_getTransmissionTypeCount, 3, 0, 3)

int TsInformationDescriptor_getTsName(DrPtr d, unsigned int length, DrPtr* text, DrU8* textLength) {
  if (!d || !text || !textLength || !fits(length, 3, 1)) return -1;
  // Byte 3 holds two fields: the upper six bits are the length of the name, the lower two the
  // number of transmission types. 0x2A means a name of 10 bytes, from 4 to 13, and 2 types.
  unsigned n = d[3] >> 2;
  if (!fits(length, 4, n)) return -1;
  return area(d + 4, n, text, textLength);
}

namespace {
bool tsTypePos(DrPtr d, unsigned length, int i, unsigned* off) {
  if (!d || i < 0 || !fits(length, 3, 1)) return false;
  if (static_cast<unsigned>(i) >= (d[3] & 3u)) return false;
  // The loop of transmission types starts right behind the name, so a name of 10 bytes puts the
  // first entry at byte 14.
  unsigned p = 4u + (d[3] >> 2);
  for (int k = 0; k < i; ++k) {
    if (!fits(length, p, 2)) return false;
    // An entry is the type info, a number of services and that many 16-bit ids, so one with 3
    // services takes 8 bytes.
    p += 2 + 2u * d[p + 1];
  }
  // Makes both head bytes of entry i readable, so callers may use d[p] and d[p + 1] without a test
  // of their own. The service ids behind them are not covered.
  if (!fits(length, p, 2)) return false;
  *off = p;
  return true;
}
}  // namespace

int TsInformationDescriptor_getTransmissionTypeInfo(DrPtr d, unsigned int length, int i,
                                                    DrU8* out) {
  unsigned p = 0;
  if (!out || !tsTypePos(d, length, i, &p)) return -1;
  *out = d[p];
  return 0;
}

int TsInformationDescriptor_getNumOfService(DrPtr d, unsigned int length, int i, DrU8* out) {
  unsigned p = 0;
  if (!out || !tsTypePos(d, length, i, &p)) return -1;
  *out = d[p + 1];
  return 0;
}

int TsInformationDescriptor_getServiceId(DrPtr d, unsigned int length, int i, int j,
                                         unsigned short* out) {
  unsigned p = 0;
  // d[p + 1] may be read here only because tsTypePos has already succeeded; the order of the
  // conditions matters.
  if (!out || j < 0 || !tsTypePos(d, length, i, &p) || static_cast<unsigned>(j) >= d[p + 1])
    return -1;
  unsigned o = p + 2 + 2u * static_cast<unsigned>(j);
  if (!fits(length, o, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(d, o));
  return 0;
}

// ---- extended_broadcaster (0xCE) ----

DR_BITS(ExtendedBroadcasterDescriptor_getBroadcasterType, 2, 4, 0x0F)

namespace {
// Terrestrial television and sound broadcasters share one layout.
bool terrestrialBroadcaster(DrPtr d, unsigned length) {
  // The range 0x10 to 0x2F is an upper nibble of 1 or 2, the same value that getBroadcasterType
  // returns. For other types the readers below fail, because their layout differs.
  return d && fits(length, 2, 1) && d[2] >= 0x10 && d[2] <= 0x2F;
}
bool broadcasterLoops(DrPtr d, unsigned length, unsigned* na, unsigned* nb) {
  // Byte 5 holds both counts. 0x21 means 2 affiliation ids at bytes 6 and 7, then one broadcaster
  // entry of 3 bytes at 8 to 10, and private data from byte 11.
  if (!terrestrialBroadcaster(d, length) || !fits(length, 5, 1)) return false;
  *na = d[5] >> 4;
  *nb = d[5] & 0x0F;
  return true;
}
}  // namespace

int ExtendedBroadcasterDescriptor_getTerrestrialBroadcasterId(DrPtr d, unsigned int length,
                                                              unsigned short* out) {
  if (!out || !terrestrialBroadcaster(d, length) || !fits(length, 3, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(d, 3));
  return 0;
}

int ExtendedBroadcasterDescriptor_getNumberOfAffiliationIdLoop(DrPtr d, unsigned int length,
                                                               DrU8* out) {
  unsigned na = 0, nb = 0;
  if (!out || !broadcasterLoops(d, length, &na, &nb)) return -1;
  *out = static_cast<DrU8>(na);
  return 0;
}

int ExtendedBroadcasterDescriptor_getNumberOfBroadcasterIdLoop(DrPtr d, unsigned int length,
                                                               DrU8* out) {
  unsigned na = 0, nb = 0;
  if (!out || !broadcasterLoops(d, length, &na, &nb)) return -1;
  *out = static_cast<DrU8>(nb);
  return 0;
}

int ExtendedBroadcasterDescriptor_getAffiliationId(DrPtr d, unsigned int length, int i, DrU8* out) {
  unsigned na = 0, nb = 0;
  if (!out || i < 0 || !broadcasterLoops(d, length, &na, &nb) || static_cast<unsigned>(i) >= na)
    return -1;
  unsigned o = 6 + static_cast<unsigned>(i);
  if (!fits(length, o, 1)) return -1;
  *out = d[o];
  return 0;
}

int ExtendedBroadcasterDescriptor_getOriginalNetworkId(DrPtr d, unsigned int length, int i,
                                                       unsigned short* out) {
  unsigned na = 0, nb = 0;
  if (!out || i < 0 || !broadcasterLoops(d, length, &na, &nb) || static_cast<unsigned>(i) >= nb)
    return -1;
  // An entry is a 16-bit network id followed by a one-byte broadcaster id. The affiliation ids
  // come first, one byte each, which is why na is added. getBroadcasterId uses the same sum with 8
  // in place of 6 to reach the third byte.
  unsigned o = 6 + na + 3u * static_cast<unsigned>(i);
  if (!fits(length, o, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(d, o));
  return 0;
}

int ExtendedBroadcasterDescriptor_getBroadcasterId(DrPtr d, unsigned int length, int i, DrU8* out) {
  unsigned na = 0, nb = 0;
  if (!out || i < 0 || !broadcasterLoops(d, length, &na, &nb) || static_cast<unsigned>(i) >= nb)
    return -1;
  unsigned o = 8 + na + 3u * static_cast<unsigned>(i);
  if (!fits(length, o, 1)) return -1;
  *out = d[o];
  return 0;
}

int ExtendedBroadcasterDescriptor_getPrivateDataByte(DrPtr d, unsigned int length, DrPtr* data,
                                                     DrU8* dataLength) {
  unsigned na = 0, nb = 0, dl = 0;
  if (!data || !dataLength || !broadcasterLoops(d, length, &na, &nb) || !whole(d, length, &dl))
    return -1;
  unsigned o = 6 + na + 3 * nb;
  // Having no private data is an error here, unlike in the other private data readers, which
  // return an empty area. The test also keeps the subtraction below from wrapping when the loops
  // claim more than the body holds.
  if (o >= dl + 2) return -1;
  return area(d + o, dl + 2 - o, data, dataLength);
}

// ---- logo_transmission (0xCF) ----

DR_BITS(LogoTransmissionDescriptor_getLogoTransmissionType, 2, 0, 0xFF)

namespace {
// 0: the type carries the field; 1: it does not; -1: unreadable.
int logoField(DrPtr d, unsigned length, unsigned typeMask) {
  unsigned dl = 0;
  if (!whole(d, length, &dl) || dl < 1) return -1;
  unsigned type = d[2];
  // typeMask has one bit for each logo transmission type that carries the field, so types 1 and 2
  // give 0x06. Types above 7 are turned away before the shift, which would be undefined for a
  // large count.
  if (type > 7 || !(typeMask & (1u << type))) return 1;
  return 0;
}
int logoU16(DrPtr d, unsigned length, unsigned typeMask, unsigned off, unsigned mask,
            unsigned short* out) {
  if (!out) return -1;
  int r = logoField(d, length, typeMask);
  // Passes on 1 as well as -1, so callers must compare with 0: a result of 1 means that the
  // descriptor is readable but its type has no such field, and *out is not written.
  if (r != 0) return r;
  // The second half keeps the field inside the descriptor even when length reaches further. For
  // the logo id at offset 3, descriptor_length must be at least 3.
  if (!fits(length, off, 2) || off + 2 > d[1] + 2u) return -1;
  *out = static_cast<unsigned short>(rd16(d, off) & mask);
  return 0;
}
}  // namespace

int LogoTransmissionDescriptor_getLogoId(DrPtr d, unsigned int length, unsigned short* out) {
  // Types 1 and 2 both carry the logo id, in the low 9 bits; the version and the download data id
  // exist in type 1 only.
  return logoU16(d, length, (1u << 1) | (1u << 2), 3, 0x01FF, out);
}

int LogoTransmissionDescriptor_getLogoVersion(DrPtr d, unsigned int length, unsigned short* out) {
  return logoU16(d, length, 1u << 1, 5, 0x0FFF, out);
}

int LogoTransmissionDescriptor_getDownloadDataId(DrPtr d, unsigned int length,
                                                 unsigned short* out) {
  return logoU16(d, length, 1u << 1, 7, 0xFFFF, out);
}

int LogoTransmissionDescriptor_getLogoChar(DrPtr d, unsigned int length, DrPtr* text,
                                           DrU8* textLength) {
  if (!text || !textLength) return -1;
  int r = logoField(d, length, 1u << 3);
  if (r != 0) return r;
  // logoField has made sure that descriptor_length is at least 1, so taking off the type byte
  // cannot wrap. The characters fill the rest of the body.
  return area(d + 3, d[1] - 1u, text, textLength);
}

// ---- event_group (0xD6) ----

DR_BITS(EventGroupDescriptor_getGroupType, 2, 4, 0x0F)
DR_BITS(EventGroupDescriptor_getEventCount, 2, 0, 0x0F)

namespace {
bool groupEvent(DrPtr d, unsigned length, int i, unsigned inEntry, unsigned* off) {
  if (!d || i < 0 || !fits(length, 2, 1)) return false;
  // The low nibble of byte 2 is the number of events, each a 16-bit service id and a 16-bit event
  // id. For i = 1 the service id is at 3 + 4 = 7 and the event id at 9.
  if (static_cast<unsigned>(i) >= (d[2] & 0x0Fu)) return false;
  unsigned o = 3 + 4u * static_cast<unsigned>(i) + inEntry;
  if (!fits(length, o, 2)) return false;
  *off = o;
  return true;
}
bool otherNetworkCount(DrPtr d, unsigned length, unsigned* count) {
  if (!d || !fits(length, 2, 1)) return false;
  unsigned type = d[2] >> 4;
  // Only group types 4 and 5 list events of other networks. For other types the bytes behind the
  // events are something else, so the count is 0 and the call succeeds.
  if (type != 4 && type != 5) {
    *count = 0;
    return true;
  }
  unsigned head = 3 + 4u * (d[2] & 0x0Fu);
  // The descriptor has no count for these entries, so it is worked out from what is left of
  // length. length must therefore be that of this one descriptor, or the bytes behind it are
  // counted too. With one event, head is 7, and a length of 23 gives 16 / 8 = 2 entries.
  if (length < head) return false;
  *count = (length - head) / 8;
  return true;
}
bool otherNetworkEvent(DrPtr d, unsigned length, int i, unsigned inEntry, unsigned* off) {
  unsigned count = 0;
  if (i < 0 || !otherNetworkCount(d, length, &count) || static_cast<unsigned>(i) >= count)
    return false;
  // Entries of 8 bytes follow the group's own events. With one event, entry 1 starts at 3 + 4 + 8
  // = 15, and its event id at inEntry 6 is bytes 21 and 22.
  unsigned o = 3 + 4u * (d[2] & 0x0Fu) + 8u * static_cast<unsigned>(i) + inEntry;
  if (!fits(length, o, 2)) return false;
  *off = o;
  return true;
}
}  // namespace

int EventGroupDescriptor_getServiceId(DrPtr d, unsigned int length, int i, unsigned short* out) {
  unsigned o = 0;
  if (!out || !groupEvent(d, length, i, 0, &o)) return -1;
  *out = static_cast<unsigned short>(rd16(d, o));
  return 0;
}

int EventGroupDescriptor_getEventId(DrPtr d, unsigned int length, int i, unsigned short* out) {
  unsigned o = 0;
  if (!out || !groupEvent(d, length, i, 2, &o)) return -1;
  *out = static_cast<unsigned short>(rd16(d, o));
  return 0;
}

int EventGroupDescriptor_getOtherNetworkEventCount(DrPtr d, unsigned int length,
                                                   unsigned int* out) {
  unsigned count = 0;
  if (!out || !otherNetworkCount(d, length, &count)) return -1;
  *out = count;
  return 0;
}

#define DR_OTHER_NETWORK(fn, inEntry)                                     \
  int fn(DrPtr d, unsigned int length, int i, unsigned short* out) {      \
    unsigned o = 0;                                                       \
    if (!out || !otherNetworkEvent(d, length, i, inEntry, &o)) return -1; \
    *out = static_cast<unsigned short>(rd16(d, o));                       \
    return 0;                                                             \
  }
// The four 16-bit fields of an entry follow each other, so inEntry goes up in steps of 2.
DR_OTHER_NETWORK(EventGroupDescriptor_getOtherNetworkEvent_OriginalNetworkId, 0)
DR_OTHER_NETWORK(EventGroupDescriptor_getOtherNetworkEvent_TransportStreamId, 2)
DR_OTHER_NETWORK(EventGroupDescriptor_getOtherNetworkEvent_ServiceId, 4)
DR_OTHER_NETWORK(EventGroupDescriptor_getOtherNetworkEvent_EventId, 6)

// ---- SI_parameter (0xD7) ----

DR_BITS(SIParameterDescriptor_getParameterVersion, 2, 0, 0xFF)
DR_U16(SIParameterDescriptor_getUpdateTime, 3, 0xFFFF)

namespace {
// Offset of table-id entry i; count receives the number of entries when i is -1.
bool siParamEntry(DrPtr d, unsigned length, int i, unsigned* off, unsigned* count) {
  unsigned dl = 0;
  // The version and the update time take the first 3 bytes of the body, so the table loop starts
  // at 5. This test also makes end at least 5, so that end - p below cannot wrap.
  if (!whole(d, length, &dl) || dl < 3) return false;
  const unsigned end = dl + 2;
  unsigned p = 5, n = 0;
  // An entry is a table id, a count byte and that many bytes. With end 10 and d[6] = 1 the first
  // entry runs from 5 to 8, and with d[9] = 0 the second ends at 10, which makes two. A single
  // byte left at the end is ignored.
  while (end - p >= 2) {
    unsigned next = p + 2 + d[p + 1];
    // Keeps p from passing end, which the unsigned subtraction in the loop condition depends on.
    // One entry that is too long fails the call, even when only the count was asked for.
    if (next > end) return false;
    // n starts at 0, so with i = -1 this is never true and the loop runs to the end to count the
    // entries.
    if (static_cast<int>(n) == i) {
      *off = p;
      return true;
    }
    ++n;
    p = next;
  }
  if (i >= 0) return false;
  *count = n;
  return true;
}
}  // namespace

int SIParameterDescriptor_getNumberOfTableIdLoops(DrPtr d, unsigned int length, unsigned int* out) {
  unsigned off = 0, count = 0;
  if (!out || !siParamEntry(d, length, -1, &off, &count)) return -1;
  *out = count;
  return 0;
}

int SIParameterDescriptor_getTableId(DrPtr d, unsigned int length, int i, DrU8* out) {
  unsigned off = 0, count = 0;
  if (!out || i < 0 || !siParamEntry(d, length, i, &off, &count)) return -1;
  *out = d[off];
  return 0;
}

int SIParameterDescriptor_getTableDescription(DrPtr d, unsigned int length, int i, DrPtr* desc,
                                              DrU8* descLength) {
  unsigned off = 0, count = 0;
  if (!desc || !descLength || i < 0 || !siParamEntry(d, length, i, &off, &count)) return -1;
  // siParamEntry has already checked that the entry ends within the body, so no further test is
  // needed. The area is what the table readers below take as input.
  return area(d + off + 2, d[off + 1], desc, descLength);
}

// From here to getEitScheduleRange, the pointer is the description area that getTableDescription
// hands out for the table id in question, and length is that area's length. The caller picks the
// reader by table id; nothing in the bytes is checked against it.
DR_BITS(SIParameterDescriptor_NIT_getTableCycle, 0, 0, 0xFF)
DR_BITS(SIParameterDescriptor_BIT_getTableCycle, 0, 0, 0xFF)
DR_BITS(SIParameterDescriptor_SDT_getTableCycle, 0, 0, 0xFF)
DR_BITS(SIParameterDescriptor_EIT_getMEitTableCycle, 1, 0, 0xFF)
DR_BITS(SIParameterDescriptor_EIT_getLEitTableCycle, 2, 0, 0xFF)
DR_BITS(SIParameterDescriptor_EIT_getNumOfMEitEvent, 3, 4, 0x0F)
DR_BITS(SIParameterDescriptor_EIT_getNumOfLEitEvent, 3, 0, 0x0F)
DR_U16(SIParameterDescriptor_SDTT_getTableCycle, 0, 0xFFFF)
DR_U16(SIParameterDescriptor_CDT_getTableCycle, 0, 0xFFFF)

int SIParameterDescriptor_EIT_getEitScheduleRange(DrPtr t, unsigned int length,
                                                  unsigned char mediaType, DrU8* out) {
  if (!t || !out || length < 2) return -1;
  unsigned p = 0;
  while (fits(length, p, 2)) {
    // The top two bits of an entry's first byte are the media type, and the first entry that
    // matches is taken. Only its first two bytes have to fit, because the range is in the second.
    if ((t[p] >> 6) == mediaType) {
      *out = t[p + 1];
      return 0;
    }
    if (!fits(length, p, 4)) return -1;
    // The two low bits of the entry's fourth byte count the 2-byte items at its end. With t[3] =
    // 0x02 the first entry is 4 + 4 = 8 bytes long and the next starts at 8.
    p += 4 + 2u * (t[p + 3] & 3u);
  }
  return -1;
}

// ---- SI_prime_TS (0xDA) ----

DR_U16(SIPrimeDescriptor_getNetworkID, 5, 0xFFFF)
DR_U16(SIPrimeDescriptor_getTSID, 7, 0xFFFF)

// ---- board_information (0xDB) ----

int BoardInformationDescriptor_getTitleInfo(DrPtr d, unsigned int length, DrPtr* text,
                                            DrU8* textLength) {
  return lengthPrefixed(d, length, 2, text, textLength, true);
}

int BoardInformationDescriptor_getTextInfo(DrPtr d, unsigned int length, DrPtr* text,
                                           DrU8* textLength) {
  // The title comes first, so its count byte must be readable before the text can be found. With
  // d[2] = 20 the title fills bytes 3 to 22 and the text count is at 23.
  if (!d || !fits(length, 2, 1)) return -1;
  return lengthPrefixed(d, length, 3u + d[2], text, textLength, true);
}

// ---- LDT_linkage (0xDC) ----

DR_U16(LDTLinkageDescriptor_getOriginalServiceId, 2, 0xFFFF)
DR_U16(LDTLinkageDescriptor_getTransportStreamId, 4, 0xFFFF)
DR_U16(LDTLinkageDescriptor_getOriginalNetworkId, 6, 0xFFFF)

int LDTLinkageDescriptor_getNumberOfDescriptionIdLoop(DrPtr d, unsigned int length,
                                                      unsigned int* out) {
  // The count comes from length and not from descriptor_length, so length must be that of this one
  // descriptor. A length of 16 gives (16 - 8) / 4 = 2. Fewer than 12 bytes hold no entry, which is
  // an error here and not a count of 0.
  if (!d || !out || length < 12) return -1;
  *out = (length - 8) / 4;
  return 0;
}

int LDTLinkageDescriptor_getDescriptionId(DrPtr d, unsigned int length, int i,
                                          unsigned short* out) {
  if (!d || !out || i < 0) return -1;
  unsigned o = 8 + 4u * static_cast<unsigned>(i);
  // Asks for the whole 4-byte entry although only its first two bytes are read, so the id and the
  // type of an entry are available together or not at all.
  if (!fits(length, o, 4)) return -1;
  *out = static_cast<unsigned short>(rd16(d, o));
  return 0;
}

int LDTLinkageDescriptor_getDescriptionType(DrPtr d, unsigned int length, int i, DrU8* out) {
  if (!d || !out || i < 0) return -1;
  unsigned o = 8 + 4u * static_cast<unsigned>(i);
  if (!fits(length, o, 4)) return -1;
  *out = d[o + 2] & 0x0F;
  return 0;
}

// ---- terrestrial_delivery_system (0xFA) ----

int TerrestrialDeliverySystemDescriptor_getAreaCode(DrPtr d, unsigned int length,
                                                    unsigned short* out) {
  // The area code is the upper 12 bits of bytes 2 and 3. For 0xAB 0xCD it is 0xABC.
  if (!d || !out || !fits(length, 2, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(d, 2) >> 4);
  return 0;
}

// Both fields come from the low nibble of byte 3, which the area code leaves out. For 0xCD that
// nibble is binary 1101, so the guard interval is 3 and the transmission mode 1.
DR_BITS(TerrestrialDeliverySystemDescriptor_getGuardInterval, 3, 2, 3)
DR_BITS(TerrestrialDeliverySystemDescriptor_getTransmissionMode, 3, 0, 3)

int TerrestrialDeliverySystemDescriptor_getNumberOfFrequencies(DrPtr d, unsigned int length,
                                                               unsigned int* out) {
  unsigned dl = 0;
  // The 16 bits of area code, guard interval and mode come before the frequencies, so a
  // descriptor_length of 6 means 2 of them. The test for 2 keeps the subtraction from wrapping.
  if (!out || !dlen(d, length, &dl) || dl < 2) return -1;
  *out = (dl - 2) / 2;
  return 0;
}

int TerrestrialDeliverySystemDescriptor_getFrequency(DrPtr d, unsigned int length, int i,
                                                     unsigned short* out) {
  unsigned dl = 0;
  if (!out || i < 0 || !dlen(d, length, &dl)) return -1;
  unsigned o = 4 + 2u * static_cast<unsigned>(i);
  // A frequency must lie within the body as well as within length, so that bytes of the next
  // descriptor are not taken for one. The value is returned as stored, without a change of unit.
  if (o + 2 > dl + 2u || !fits(length, o, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(d, o));
  return 0;
}

// ---- data_component (0xFD) ----

int DataComponentDescriptor_getDataComponentId(DrPtr d, unsigned int length, unsigned short* out) {
  unsigned dl = 0;
  if (!out || !dlen(d, length, &dl) || dl < 2 || !fits(length, 2, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(d, 2));
  return 0;
}

int DataComponentDescriptor_getAdditionalDataComponentInfo(DrPtr d, unsigned int length,
                                                           DrPtr* info, DrU8* infoLength) {
  unsigned dl = 0;
  // The 16-bit component id takes the first two bytes of the body and the rest is the additional
  // information. An id alone gives length 0 with a pointer that is not null.
  if (!info || !infoLength || !whole(d, length, &dl) || dl < 2) return -1;
  return area(d + 4, dl - 2, info, infoLength);
}

// ---- system_management (0xFE) ----

DR_BITS(SystemManagementDescriptor_getBroadcastingFlag, 2, 6, 3)
DR_BITS(SystemManagementDescriptor_getBroadcastingIdentifier, 2, 0, 0x3F)
DR_BITS(SystemManagementDescriptor_getAdditionalBroadcastingIdentification, 3, 0, 0xFF)

int SystemManagementDescriptor_getAdditionalIdentificationInfo(DrPtr d, unsigned int length,
                                                               DrPtr* info, DrU8* infoLength) {
  unsigned dl = 0;
  // Bytes 2 and 3 are the fields read by the three macros above, so the additional information
  // starts at byte 4 and is 2 shorter than the body.
  if (!info || !infoLength || !whole(d, length, &dl) || dl < 2) return -1;
  return area(d + 4, dl - 2, info, infoLength);
}

#undef DR_BITS
#undef DR_U16
#undef DR_U32
#undef DR_LANG
#undef DR_OTHER_NETWORK
