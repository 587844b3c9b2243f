// Private section, PAT, PMT and PMT utility readers.
#include "PsiParser.h"

#include "DescriptorParser.h"
#include "DsmccParser.h"
#include "SectionReaderUtil.h"

using namespace tessel_sp;

namespace {

// Opaque to this code: it is only handed back to the two callbacks as their first argument.
void* g_config = nullptr;
ConfigStringCallback g_getString = nullptr;
ConfigIntegerCallback g_getInteger = nullptr;

// Reads s[1], so callers must have made sure of two bytes first.
bool isLongForm(const u8* s) { return (s[1] & 0x80) != 0; }

// Header byte reader of the long form: offset must be readable and the section long form.
bool longFormByte(const u8* s, unsigned length, unsigned offset) {
  // The length tests come before isLongForm so that s[1] is readable. Short sections are refused
  // because their payload starts at byte 3, where the long form has its extra header fields.
  return s && length > offset && length >= 2 && isLongForm(s);
}

// The body of a long-form section (between the 8-byte header and the CRC).
bool longBody(const u8* s, unsigned length, const u8** body, unsigned* bodyLength) {
  if (!s || length < 3) return false;
  // The section length counts the bytes after the first three, so the whole section is sl + 3
  // bytes.
  unsigned sl = sectionLength(s);
  // The 9 covers five remaining header bytes and four CRC bytes. With sl = 13 the section has 16
  // bytes, the body is bytes 8 to 11 and the CRC is bytes 12 to 15. The CRC value is not verified
  // here.
  if (!isLongForm(s) || sl < 9 || !fits(length, 0, sl + 3u)) return false;
  *body = s + 8;
  *bodyLength = sl - 9;
  return true;
}

// Walks an elementary-stream area to entry index; false when it cannot be reached whole.
bool esEntry(const u8* area, unsigned areaLength, int index, unsigned* offset, unsigned* size) {
  if (index < 0) return false;
  unsigned pos = 0;
  for (int i = 0;; ++i) {
    // pos never passes areaLength, so this unsigned subtraction cannot wrap. Running out of
    // entries also ends here, because fewer than the 5 fixed bytes remain.
    if (areaLength - pos < 5) return false;
    // An entry is 5 fixed bytes plus the descriptor length stored at its offset 3. Info lengths 6
    // and 0 put entry 0 at 0 with size 11 and entry 1 at 11 with size 5; in that 16-byte area
    // index 2 fails.
    unsigned entrySize = 5 + rd12(area, pos + 3);
    if (entrySize > areaLength - pos) return false;
    if (i == index) {
      *offset = pos;
      *size = entrySize;
      return true;
    }
    pos += entrySize;
  }
}

// First stream_identifier component tag of the ES entry's loop.
int entryComponentTag(const u8* s, unsigned length, int index, unsigned char* tag) {
  const u8* loop = nullptr;
  unsigned loopLength = 0;
  // An entry without descriptors has no tag, which is reported as failure; each caller decides
  // what that means.
  if (PMT_getESLoopDescriptors(s, length, index, &loop, &loopLength) != 0 || loopLength == 0)
    return -1;
  const u8* d = nullptr;
  unsigned dl = 0;
  if (getDescriptorFromDescriptors(loop, loopLength, 0x52, 0, &d, &dl) != 0) return -1;
  return StreamIdentifierDescriptor_getComponentTag(d, dl, tag);
}

// First data_component_descriptor of the entry with the given component tag.
int dataComponentOf(const u8* s, unsigned length, unsigned char componentTag, const u8** d,
                    unsigned* dl) {
  int index = 0;
  // PMTUtil_getESIndex treats an entry without a tag as 0x00, so componentTag 0 can select an
  // untagged entry here.
  if (PMTUtil_getESIndex(s, length, componentTag, &index) != 0) return -1;
  const u8* loop = nullptr;
  unsigned loopLength = 0;
  if (PMT_getESLoopDescriptors(s, length, index, &loop, &loopLength) != 0 || loopLength == 0)
    return -1;
  // Only the first entry with this tag is looked at; if it has no 0xFD descriptor, later entries
  // are not tried.
  return getDescriptorFromDescriptors(loop, loopLength, 0xFD, 0, d, dl);
}

}  // namespace

// ---- configuration hook ----

void ConfigInterface_init(void* config, ConfigStringCallback getString,
                          ConfigIntegerCallback getInteger) {
  // Replaces any earlier hook. Either callback may be null, in which case the matching getter
  // returns the caller's default.
  g_config = config;
  g_getString = getString;
  g_getInteger = getInteger;
}

// The default is also passed to the callback, which decides when to use it.
const char* ConfigInterface_getString(const char* key, const char* def) {
  return g_getString ? g_getString(g_config, key, def) : def;
}

int ConfigInterface_getInteger(const char* key, int def) {
  return g_getInteger ? g_getInteger(g_config, key, def) : def;
}

// Only forgets the pointers; the config object is not released here and stays with whoever
// supplied it. Afterwards both getters return their defaults again.
void ConfigInterface_destroy() {
  g_config = nullptr;
  g_getString = nullptr;
  g_getInteger = nullptr;
}

// ---- private section ----

int PrivateSection_getTableId(const unsigned char* s, unsigned int length, unsigned char* out) {
  if (!s || !out || length < 1) return -1;
  *out = s[0];
  return 0;
}

int PrivateSection_getSectionSyntaxIndicator(const unsigned char* s, unsigned int length,
                                             unsigned char* out) {
  if (!s || !out || length < 2) return -1;
  *out = (s[1] >> 7) & 1;
  return 0;
}

int PrivateSection_getPrivateIndicator(const unsigned char* s, unsigned int length,
                                       unsigned char* out) {
  if (!s || !out || length < 2) return -1;
  *out = (s[1] >> 6) & 1;
  return 0;
}

// Gives the declared length, without checking that the buffer holds that many bytes.
int PrivateSection_getPrivateSectionLength(const unsigned char* s, unsigned int length,
                                           unsigned short* out) {
  if (!s || !out || length < 3) return -1;
  *out = static_cast<unsigned short>(sectionLength(s));
  return 0;
}

int PrivateSection_getTableIdExtension(const unsigned char* s, unsigned int length,
                                       unsigned short* out) {
  // Offset 4 is the second byte of the 16-bit field, so testing it covers both.
  if (!out || !longFormByte(s, length, 4)) return -1;
  *out = static_cast<unsigned short>(rd16(s, 3));
  return 0;
}

int PrivateSection_getVersionNumber(const unsigned char* s, unsigned int length,
                                    unsigned char* out) {
  // Byte 5 holds the version in bits 1 to 5 and the current/next flag in bit 0. A value of 0xC3
  // gives version 1 and current/next 1.
  if (!out || !longFormByte(s, length, 5)) return -1;
  *out = (s[5] >> 1) & 0x1F;
  return 0;
}

int PrivateSection_getCurrentNextIndicator(const unsigned char* s, unsigned int length,
                                           unsigned char* out) {
  if (!out || !longFormByte(s, length, 5)) return -1;
  *out = s[5] & 1;
  return 0;
}

int PrivateSection_getSectionNumber(const unsigned char* s, unsigned int length,
                                    unsigned char* out) {
  if (!out || !longFormByte(s, length, 6)) return -1;
  *out = s[6];
  return 0;
}

int PrivateSection_getLastSectionNumber(const unsigned char* s, unsigned int length,
                                        unsigned char* out) {
  if (!out || !longFormByte(s, length, 7)) return -1;
  *out = s[7];
  return 0;
}

int PrivateSection_getPrivateData(const unsigned char* s, unsigned int length,
                                  const unsigned char** data, unsigned int* dataLength) {
  if (!s || !data || !dataLength || length < 3) return -1;
  unsigned sl = sectionLength(s);
  // A truncated section is refused as a whole rather than returning the part that is present.
  if (!fits(length, 0, sl + 3u)) return -1;
  // The long form has 8 header bytes and a trailing CRC, neither counted as data. The short form
  // has data straight after byte 2, so all sl bytes are returned.
  if (isLongForm(s)) {
    if (sl < 9) return -1;
    *data = s + 8;
    *dataLength = sl - 9;
  } else {
    *data = s + 3;
    *dataLength = sl;
  }
  return 0;
}

int PrivateSection_getCRC32(const unsigned char* s, unsigned int length, unsigned int* out) {
  const u8* body = nullptr;
  unsigned bodyLength = 0;
  // Returns the stored CRC without computing one; PrivateSection_checkValidity does the
  // comparison.
  if (!out || !longBody(s, length, &body, &bodyLength)) return -1;
  *out = rd32(body, bodyLength);
  return 0;
}

// As in the other validity checks, a return of 0 only means the check ran; callers must read
// *result, which is 0 for valid and -1 otherwise.
int PrivateSection_checkValidity(const unsigned char* s, unsigned int length, int* result) {
  if (!s || !result) return -1;
  int valid = -1;
  if (length >= 3) {
    unsigned sl = sectionLength(s);
    // The largest accepted length is 0xFFD, which makes a section of 4093 + 3 = 4096 bytes.
    if (sl < 0xFFE && fits(length, 0, sl + 3u)) {
      // A short section passes on its length alone; section numbers and CRC are tested for the
      // long form only.
      if (!isLongForm(s)) {
        valid = 0;
      } else if (sl > 8 && s[6] <= s[7] && crcIntact(s, sl)) {
        valid = 0;
      }
    }
  }
  *result = valid;
  return 0;
}

// ---- PAT ----

int PAT_checkValidity(const unsigned char* s, unsigned int length, int* result) {
  if (!s || !result || length == 0) return -1;
  int valid = -1;
  int r = -1;
  // Runs the generic checks first. r stays -1 unless they pass, and r == 0 implies at least 3
  // readable bytes for the tests below.
  PrivateSection_checkValidity(s, length, &r);
  // The long form is tested again because the generic check accepts short sections too. Bit 0x40
  // of byte 1 must be zero unless the configuration value is nonzero, which lifts just that one
  // test.
  if (r == 0 && s[0] == 0x00 && isLongForm(s) &&
      (ConfigInterface_getInteger("pat.workaround.ignore_0_check", 0) != 0 || (s[1] & 0x40) == 0)) {
    unsigned sl = sectionLength(s);
    // Accepts only a current table in a single section, at most 0x3FD + 3 = 1024 bytes long. The
    // entries must fill the body exactly: sl = 17 leaves 8 bytes, so two entries.
    if (sl < 0x3FE && fits(length, 0, sl + 3u) && (s[5] & 1) == 1 && s[6] == 0 && s[7] == 0 &&
        (sl - 9) % 4 == 0)
      valid = 0;
  }
  *result = valid;
  return 0;
}

int PAT_getTransportStreamId(const unsigned char* s, unsigned int length, unsigned short* out) {
  return PrivateSection_getTableIdExtension(s, length, out);
}

int PAT_getVersionNumber(const unsigned char* s, unsigned int length, unsigned char* out) {
  return PrivateSection_getVersionNumber(s, length, out);
}

// Whole 4-byte entries are counted, so a remainder of 1 to 3 bytes is ignored here, while
// PAT_checkValidity rejects it.
int PAT_getNumberOfLoopEntities(const unsigned char* s, unsigned int length, unsigned int* out) {
  const u8* body = nullptr;
  unsigned bodyLength = 0;
  if (!out || !longBody(s, length, &body, &bodyLength)) return -1;
  *out = bodyLength / 4;
  return 0;
}

int PAT_getLoopEntity(const unsigned char* s, unsigned int length, int index,
                      const unsigned char** entry) {
  const u8* body = nullptr;
  unsigned bodyLength = 0;
  // The negative index is refused before the cast below, which would turn it into a huge unsigned
  // value.
  if (!entry || index < 0 || !longBody(s, length, &body, &bodyLength)) return -1;
  if (static_cast<unsigned>(index) >= bodyLength / 4) return -1;
  *entry = body + 4u * static_cast<unsigned>(index);
  return 0;
}

int PAT_getProgramNumber(const unsigned char* s, unsigned int length, int index,
                         unsigned short* out) {
  const u8* e = nullptr;
  if (!out || PAT_getLoopEntity(s, length, index, &e) != 0) return -1;
  *out = static_cast<unsigned short>(rd16(e, 0));
  return 0;
}

// The PID is in bytes 2 and 3 of the entry. Where the program number is 0, MPEG-2 defines it as
// the network PID, not that of a PMT.
int PAT_getPID(const unsigned char* s, unsigned int length, int index, unsigned short* out) {
  const u8* e = nullptr;
  if (!out || PAT_getLoopEntity(s, length, index, &e) != 0) return -1;
  *out = static_cast<unsigned short>(rd13(e, 2));
  return 0;
}

// ---- PMT ----

int PMT_checkValidity(const unsigned char* s, unsigned int length, int* result) {
  if (!s || !result || length == 0) return -1;
  int valid = -1;
  int r = -1;
  PrivateSection_checkValidity(s, length, &r);
  // The limit applies to the buffer length passed in, not just to the section inside it, so a
  // valid PMT followed by much other data is refused.
  if (r == 0 && length <= 1024 && s[0] == 0x02 && isLongForm(s) &&
      (ConfigInterface_getInteger("pmt.workaround.ignore_0_check", 0) != 0 || (s[1] & 0x40) == 0)) {
    unsigned sl = sectionLength(s);
    // sl >= 13 covers five header bytes, four bytes of PCR PID and program info length, and four
    // CRC bytes. It must hold before sl - 13 is computed below, as that is unsigned.
    if (sl < 0x3FE && (s[5] & 1) == 1 && s[6] == 0 && s[7] == 0 && sl >= 13 &&
        fits(length, 0, 12)) {
      unsigned pil = rd12(s, 10);
      // The program descriptors may not run into the CRC. With sl = 23 at most 10 bytes are
      // allowed; with pil = 0, those 10 remain for elementary streams.
      if (pil + 16 <= length && pil <= sl - 13) {
        const u8* area = s + 12 + pil;
        unsigned areaLength = sl - 13 - pil;
        unsigned pos = 0;
        bool ok = true;
        // The entries must end exactly at the end of the area. An area of 10 bytes holds two
        // entries without descriptors; a leftover of 1 to 4 bytes makes the PMT invalid.
        // Descriptors inside the entries are not examined.
        while (pos < areaLength) {
          if (areaLength - pos < 5) {
            ok = false;
            break;
          }
          unsigned entrySize = 5 + rd12(area, pos + 3);
          if (entrySize > areaLength - pos) {
            ok = false;
            break;
          }
          pos += entrySize;
        }
        if (ok) valid = 0;
      }
    }
  }
  *result = valid;
  return 0;
}

int PMT_getProgramNumber(const unsigned char* s, unsigned int length, unsigned short* out) {
  return PrivateSection_getTableIdExtension(s, length, out);
}

int PMT_getPCRPID(const unsigned char* s, unsigned int length, unsigned short* out) {
  const u8* body = nullptr;
  unsigned bodyLength = 0;
  if (!out || !longBody(s, length, &body, &bodyLength) || bodyLength < 2) return -1;
  *out = static_cast<unsigned short>(rd13(body, 0));
  return 0;
}

// Reads the declared length only; PMT_getProgramLoopDescriptors also checks that the descriptors
// fit in the body.
int PMT_getProgramInfoLength(const unsigned char* s, unsigned int length, unsigned short* out) {
  if (!s || !out || length < 12) return -1;
  *out = static_cast<unsigned short>(rd12(s, 10));
  return 0;
}

int PMT_getProgramLoopDescriptors(const unsigned char* s, unsigned int length,
                                  const unsigned char** loop, unsigned int* loopLength) {
  const u8* body = nullptr;
  unsigned bodyLength = 0;
  if (!loop || !loopLength || !longBody(s, length, &body, &bodyLength) || bodyLength < 4) return -1;
  unsigned pil = rd12(body, 2);
  // A length of zero is fine: the call succeeds with an empty loop.
  if (4 + pil > bodyLength) return -1;
  *loop = body + 4;
  *loopLength = pil;
  return 0;
}

int PMT_getNumberOfProgramLoopDescriptors(const unsigned char* s, unsigned int length,
                                          unsigned int* out) {
  const u8* loop = nullptr;
  unsigned loopLength = 0;
  if (!out || PMT_getProgramLoopDescriptors(s, length, &loop, &loopLength) != 0) return -1;
  int n = countDescriptorsExact(loop, loopLength);
  // A negative count means the loop could not be counted; *out is then left untouched.
  if (n < 0) return -1;
  *out = static_cast<unsigned>(n);
  return 0;
}

int PMT_getProgramLoopDescriptor(const unsigned char* s, unsigned int length, int n,
                                 const unsigned char** desc, unsigned int* descLength) {
  const u8* loop = nullptr;
  unsigned loopLength = 0;
  if (!desc || !descLength || PMT_getProgramLoopDescriptors(s, length, &loop, &loopLength) != 0)
    return -1;
  // Tag -1 matches no particular 8-bit tag and stands for any descriptor, so n is a plain position
  // in the loop.
  return getDescriptorFromDescriptors(loop, loopLength, -1, n, desc, descLength);
}

// Finds the area between the program descriptors and the CRC that the other elementary-stream
// readers walk. It may be empty, and its entries are not checked here.
int PMT_getESLoopEntities(const unsigned char* s, unsigned int length, const unsigned char** area,
                          unsigned int* areaLength) {
  if (!s || !area || !areaLength || length < 12) return -1;
  unsigned sl = sectionLength(s);
  if (sl < 13 || !fits(length, 0, sl + 3u)) return -1;
  unsigned pil = rd12(s, 10);
  // Keeps the area length below from wrapping: 13 bytes of the section length are fixed fields and
  // CRC.
  if (pil > sl - 13) return -1;
  *area = s + 12 + pil;
  *areaLength = sl - 13 - pil;
  return 0;
}

int PMT_getNumberOfESLoopEntities(const unsigned char* s, unsigned int length, unsigned int* out) {
  const u8* area = nullptr;
  unsigned areaLength = 0;
  if (!out || PMT_getESLoopEntities(s, length, &area, &areaLength) != 0) return -1;
  unsigned pos = 0, count = 0;
  while (pos < areaLength) {
    // One broken entry fails the whole count, whereas PMT_getESLoopEntity can still return entries
    // that lie before the damage.
    if (areaLength - pos < 5) return -1;
    unsigned entrySize = 5 + rd12(area, pos + 3);
    if (entrySize > areaLength - pos) return -1;
    pos += entrySize;
    ++count;
  }
  *out = count;
  return 0;
}

int PMT_getESLoopEntity(const unsigned char* s, unsigned int length, int index,
                        const unsigned char** entry, unsigned int* entryLength) {
  const u8* area = nullptr;
  unsigned areaLength = 0, offset = 0, size = 0;
  // The area walk starts from the beginning for each index, and the outputs are set only once the
  // entry is known to fit whole.
  if (!entry || !entryLength || PMT_getESLoopEntities(s, length, &area, &areaLength) != 0 ||
      !esEntry(area, areaLength, index, &offset, &size))
    return -1;
  *entry = area + offset;
  *entryLength = size;
  return 0;
}

int PMT_getStreamType(const unsigned char* s, unsigned int length, int index, unsigned char* out) {
  const u8* e = nullptr;
  unsigned el = 0;
  if (!out || PMT_getESLoopEntity(s, length, index, &e, &el) != 0) return -1;
  *out = e[0];
  return 0;
}

int PMT_getElementaryPID(const unsigned char* s, unsigned int length, int index,
                         unsigned short* out) {
  const u8* e = nullptr;
  unsigned el = 0;
  if (!out || PMT_getESLoopEntity(s, length, index, &e, &el) != 0 || el < 3) return -1;
  *out = static_cast<unsigned short>(rd13(e, 1));
  return 0;
}

// An entry has at least its 5 fixed bytes, so el - 5 cannot wrap; an entry without descriptors
// succeeds with length 0.
int PMT_getESLoopDescriptors(const unsigned char* s, unsigned int length, int index,
                             const unsigned char** loop, unsigned int* loopLength) {
  const u8* e = nullptr;
  unsigned el = 0;
  if (!loop || !loopLength || PMT_getESLoopEntity(s, length, index, &e, &el) != 0) return -1;
  *loop = e + 5;
  *loopLength = el - 5;
  return 0;
}

int PMT_getNumberOfESLoopDescriptors(const unsigned char* s, unsigned int length, int index,
                                     unsigned int* out) {
  const u8* loop = nullptr;
  unsigned loopLength = 0;
  if (!out || PMT_getESLoopDescriptors(s, length, index, &loop, &loopLength) != 0) return -1;
  int n = countDescriptorsExact(loop, loopLength);
  if (n < 0) return -1;
  *out = static_cast<unsigned>(n);
  return 0;
}

// index selects the elementary stream and n the descriptor within its loop, both counted from 0.
int PMT_getESLoopDescriptor(const unsigned char* s, unsigned int length, int index, int n,
                            const unsigned char** desc, unsigned int* descLength) {
  const u8* loop = nullptr;
  unsigned loopLength = 0;
  if (!desc || !descLength || PMT_getESLoopDescriptors(s, length, index, &loop, &loopLength) != 0)
    return -1;
  return getDescriptorFromDescriptors(loop, loopLength, -1, n, desc, descLength);
}

// ---- PMT utilities ----

int PMTUtil_getComponentTag(const unsigned char* s, unsigned int length, int index,
                            unsigned char* tag) {
  if (!tag) return -1;
  return entryComponentTag(s, length, index, tag);
}

// Both stream type and component tag must match, and the first such entry supplies the PID.
int PMTUtil_getEsPid(const unsigned char* s, unsigned int length, unsigned char streamType,
                     unsigned char componentTag, unsigned short* pid) {
  unsigned count = 0;
  if (!pid || PMT_getNumberOfESLoopEntities(s, length, &count) != 0) return -1;
  for (unsigned i = 0; i < count; ++i) {
    unsigned char st = 0;
    if (PMT_getStreamType(s, length, static_cast<int>(i), &st) != 0) return -1;
    // The type is compared before the tag is read, so entries of other types may lack a tag
    // without harm. An entry of the wanted type without one ends the search with -1.
    if (st != streamType) continue;
    unsigned char tag = 0;
    if (entryComponentTag(s, length, static_cast<int>(i), &tag) != 0) return -1;
    if (tag == componentTag) return PMT_getElementaryPID(s, length, static_cast<int>(i), pid);
  }
  return -1;
}

int PMTUtil_getESIndex(const unsigned char* s, unsigned int length, unsigned char componentTag,
                       int* index) {
  unsigned count = 0;
  if (!index || PMT_getNumberOfESLoopEntities(s, length, &count) != 0) return -1;
  for (unsigned i = 0; i < count; ++i) {
    unsigned char tag = 0;
    // Unlike in PMTUtil_getEsPid, a missing tag does not stop the search: the entry counts as tag
    // 0x00. Asking for 0x00 thus finds the first entry that is untagged or really tagged 0.
    if (entryComponentTag(s, length, static_cast<int>(i), &tag) != 0) tag = 0x00;
    if (tag == componentTag) {
      *index = static_cast<int>(i);
      return 0;
    }
  }
  return -1;
}

// Has three results: 1 when found, 0 when absent and -1 when the entries cannot be counted.
// Callers must compare with 1, since -1 also counts as true in a condition.
int PMTUtil_existDataEntryComponent(const unsigned char* s, unsigned int length) {
  unsigned count = 0;
  if (PMT_getNumberOfESLoopEntities(s, length, &count) != 0) return -1;
  for (unsigned i = 0; i < count; ++i) {
    unsigned char st = 0, tag = 0;
    // Stream type and tag must match on the same entry; an entry whose tag cannot be read is
    // passed over.
    if (PMT_getStreamType(s, length, static_cast<int>(i), &st) == 0 && st == 0x0D &&
        entryComponentTag(s, length, static_cast<int>(i), &tag) == 0 && tag == 0x80)
      return 1;
  }
  return 0;
}

int PMTUtil_getDataComponentId(const unsigned char* s, unsigned int length,
                               unsigned char componentTag, unsigned short* id) {
  const u8* d = nullptr;
  unsigned dl = 0;
  if (!id || dataComponentOf(s, length, componentTag, &d, &dl) != 0) return -1;
  return DataComponentDescriptor_getDataComponentId(d, dl, id);
}

// Goes from component tag to stream entry, to its 0xFD descriptor, to the additional information
// inside, and reads the version there. A failure at any step gives -1, as does information that
// has no entry point or uses the default version.
int PMTUtil_getBmlMajorVersion(const unsigned char* s, unsigned int length,
                               unsigned char componentTag, short* version) {
  const u8* d = nullptr;
  unsigned dl = 0;
  if (!version || dataComponentOf(s, length, componentTag, &d, &dl) != 0) return -1;
  const u8* info = nullptr;
  unsigned char infoLength = 0;
  if (DataComponentDescriptor_getAdditionalDataComponentInfo(d, dl, &info, &infoLength) != 0)
    return -1;
  return AdditionalAribBxmlInfo_getBmlMajorVersion(info, infoLength, version);
}

// Searches the program-level descriptors only, not those of the single streams.
int PMTUtil_getCaDescriptor(const unsigned char* s, unsigned int length, unsigned short systemId,
                            const unsigned char** desc, int* descLength) {
  const u8* loop = nullptr;
  unsigned loopLength = 0;
  if (!desc || !descLength || PMT_getProgramLoopDescriptors(s, length, &loop, &loopLength) != 0)
    return -1;
  // n counts descriptors with tag 0x09, so each round fetches the next one. The loop has no bound
  // of its own: it ends on a match or when the lookup fails.
  for (int n = 0;; ++n) {
    const u8* d = nullptr;
    unsigned dl = 0;
    if (getDescriptorFromDescriptors(loop, loopLength, 0x09, n, &d, &dl) != 0) return -1;
    // The system id is at offset 2, behind tag and length, so a descriptor under 4 bytes is
    // skipped and the search goes on.
    if (dl >= 4 && rd16(d, 2) == systemId) {
      *desc = d;
      *descLength = static_cast<int>(dl);
      return 0;
    }
  }
}

// index chooses the elementary stream, not the descriptor: the result is the first descriptor with
// the given tag in that stream's loop.
int GetDescriptorAtIndexFromPmt(const unsigned char* s, unsigned int length, int index,
                                unsigned char tag, const unsigned char** desc, int* descLength) {
  const u8* loop = nullptr;
  unsigned loopLength = 0;
  if (!desc || !descLength || PMT_getESLoopDescriptors(s, length, index, &loop, &loopLength) != 0)
    return -1;
  // Locals take the result because the lookup yields an unsigned length while the caller's is int;
  // they also leave the outputs untouched on failure.
  const u8* d = nullptr;
  unsigned dl = 0;
  if (getDescriptorFromDescriptors(loop, loopLength, tag, 0, &d, &dl) != 0) return -1;
  *desc = d;
  *descLength = static_cast<int>(dl);
  return 0;
}

// Calls back once for each entry of stream type 0x0F, in table order and before returning, with
// user passed along unchanged.
int getAudioListFromPmt(const unsigned char* s, unsigned int length, PMTAudioListCallback callback,
                        void* user) {
  int valid = -1;
  unsigned count = 0;
  // The full validity check, CRC included, comes first, so no callback is made for a damaged PMT.
  // A PMT without streams gives -1, but one with streams and no 0x0F entry gives 0 and no
  // callbacks.
  if (!callback || PMT_checkValidity(s, length, &valid) != 0 || valid != 0 ||
      PMT_getNumberOfESLoopEntities(s, length, &count) != 0 || count == 0)
    return -1;
  for (unsigned i = 0; i < count; ++i) {
    unsigned char st = 0;
    if (PMT_getStreamType(s, length, static_cast<int>(i), &st) != 0) return -1;
    if (st != 0x0F) continue;
    unsigned char tag = 0;
    // An entry of this type without a component tag ends the listing with -1. Callbacks for
    // earlier entries have been made by then, so a caller that collects tags must be ready to drop
    // a partial list.
    if (entryComponentTag(s, length, static_cast<int>(i), &tag) != 0) return -1;
    callback(user, tag);
  }
  return 0;
}
