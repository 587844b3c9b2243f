// DII, DDB and additional ARIB BXML information readers.
#include "DsmccParser.h"

#include "SectionReaderUtil.h"

using namespace tessel_sp;

namespace {

// H: where the message body begins (12 + adaptationLength).
bool bodyStart(DsmPtr m, unsigned length, unsigned* h) {
  // Ten bytes are needed because the adaptation length sits at offset 9. The result may lie beyond
  // the message, up to 12 + 255 = 267, so callers still have to bound what they read from there.
  if (!m || length < 10) return false;
  *h = 12u + m[9];
  return true;
}

// Size C of the DII compatibility descriptor at H+16.
bool diiCompat(DsmPtr m, unsigned length, unsigned* h, unsigned* c) {
  if (!bodyStart(m, length, h) || !fits(length, *h + 16, 2)) return false;
  *c = 2 + rd16(m, *h + 16);
  // The whole descriptor must lie inside the message, because the module count behind it is
  // located by adding c.
  return fits(length, *h + 16, *c);
}

// Finds the 16-bit module count right behind the compatibility descriptor, and the first module
// behind the count. With no adaptation bytes and an empty descriptor, h = 12 and c = 2, so the
// count is at 30 and the first module at 32.
bool diiModuleCount(DsmPtr m, unsigned length, unsigned* count, unsigned* first) {
  unsigned h = 0, c = 0;
  if (!diiCompat(m, length, &h, &c) || !fits(length, h + 16 + c, 2)) return false;
  *count = rd16(m, h + 16 + c);
  *first = h + 18 + c;
  return true;
}

// Offset of module i (0 <= i <= count; i == count gives the offset behind the last module);
// every module before it must have its head and info inside the message.
bool diiModule(DsmPtr m, unsigned length, int i, bool allowEnd, unsigned* off) {
  unsigned count = 0, p = 0;
  if (i < 0 || !diiModuleCount(m, length, &count, &p)) return false;
  if (static_cast<unsigned>(i) > count || (!allowEnd && static_cast<unsigned>(i) == count))
    return false;
  // Modules vary in size, so module i is reached by stepping over those before it: 8 head bytes
  // plus the info length in head byte 7. With info lengths 3 and 0, the modules start at p and p +
  // 11, and the end is p + 19.
  for (int k = 0; k < i; ++k) {
    if (!fits(length, p, 8)) return false;
    unsigned size = 8u + m[p + 7];
    if (!fits(length, p, size)) return false;
    p += size;
  }
  // Only the head of module i is checked here; readers that hand out its info bytes check those
  // themselves. For i == count there is no head to check.
  if (static_cast<unsigned>(i) < count && !fits(length, p, 8)) return false;
  *off = p;
  return true;
}

// Tests both pointers and the range, so getters built on it can pass their arguments straight
// through.
int u32At(DsmPtr m, unsigned length, unsigned off, unsigned* out) {
  if (!m || !out || !fits(length, off, 4)) return -1;
  *out = rd32(m, off);
  return 0;
}

// Offset of the additional ARIB carousel information inside BXML information.
bool carouselInfo(DsmPtr b, unsigned length, unsigned* off) {
  // A first byte of 0x40 or more means a nonzero transmission format in the top two bits, for
  // which this layout is not assumed.
  if (!b || length < 1 || b[0] >= 0x40) return false;
  unsigned o = 1;
  // Without the entry-point flag the information starts at 1. With it, the start is 2 if the
  // default-version flag is set, otherwise 10 with the use-XML flag and 6 without. Bytes 0x20 0x80
  // therefore give 10.
  if (b[0] & 0x20) {
    if (length < 2) return false;
    if (b[1] & 0x40)
      o = 2;
    else if (b[1] & 0x80)
      o = 10;
    else
      o = 6;
  }
  // An offset equal to length passes, so callers must still check the bytes they read there.
  if (o > length) return false;
  *off = o;
  return true;
}

// Gate for the fields that exist only when bit 5 of the first byte is set.
bool entryPoint(DsmPtr b, unsigned length) { return b && length >= 1 && (b[0] & 0x20); }

}  // namespace

// ---- DII ----

int DII_checkValidity(DsmPtr m, unsigned int length, int* result) {
  // The return value says whether the check could run; the verdict goes to *result, 0 for valid
  // and -1 for not valid.
  if (!m || !result) return -1;
  int valid = -1;
  unsigned end = 0;
  // Asking for index 0 with allowEnd succeeds even for a DII without modules and proves that the
  // count is readable, so the next call needs no test.
  if (length >= 4 && m[0] == 0x11 && m[1] == 0x03 && m[2] == 0x10 && m[3] == 0x02 &&
      diiModule(m, length, 0, true, &end)) {
    unsigned count = 0, first = 0;
    diiModuleCount(m, length, &count, &first);
    // Asking for index count walks the whole module list and leaves end at the 16-bit private data
    // length, whose bytes must fit too.
    if (diiModule(m, length, static_cast<int>(count), true, &end) && fits(length, end, 2) &&
        fits(length, end + 2, rd16(m, end)))
      valid = 0;
  }
  *result = valid;
  return 0;
}

int DII_getDsmccMessageHeaderLength(DsmPtr m, unsigned int length, unsigned int* out) {
  unsigned h = 0;
  if (!out || !bodyStart(m, length, &h)) return -1;
  *out = h;
  return 0;
}

// The transaction id lies in the message header, ahead of any adaptation bytes, so its offset is
// fixed.
int DII_getTransactionId(DsmPtr m, unsigned int length, unsigned int* out) {
  return u32At(m, length, 4, out);
}

// In a DII the download id is the first body field, so it moves with the adaptation length; a DDB
// has it at header offset 4.
int DII_getDownloadId(DsmPtr m, unsigned int length, unsigned int* out) {
  unsigned h = 0;
  if (!bodyStart(m, length, &h)) return -1;
  return u32At(m, length, h, out);
}

int DII_getBlockSize(DsmPtr m, unsigned int length, unsigned short* out) {
  unsigned h = 0;
  if (!out || !bodyStart(m, length, &h) || !fits(length, h + 4, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(m, h + 4));
  return 0;
}

int DII_getTCDownloadScenario(DsmPtr m, unsigned int length, unsigned int* out) {
  unsigned h = 0;
  if (!bodyStart(m, length, &h)) return -1;
  return u32At(m, length, h + 12, out);
}

// The pointer handed out refers into m, so it lasts only as long as the caller's buffer.
int DII_getCompatibilityDescriptor(DsmPtr m, unsigned int length, DsmPtr* desc,
                                   unsigned int* descLength) {
  unsigned h = 0, c = 0;
  if (!desc || !descLength || !diiCompat(m, length, &h, &c)) return -1;
  *desc = m + h + 16;
  *descLength = c;
  return 0;
}

// Gives the declared count without walking the modules, so an index below it can still fail in the
// module getters.
int DII_getNumberOfModules(DsmPtr m, unsigned int length, unsigned short* out) {
  unsigned count = 0, first = 0;
  if (!out || !diiModuleCount(m, length, &count, &first)) return -1;
  *out = static_cast<unsigned short>(count);
  return 0;
}

int DII_getModuleLoopEntity(DsmPtr m, unsigned int length, int i, DsmPtr* module,
                            unsigned int* moduleLength) {
  unsigned p = 0;
  if (!module || !moduleLength || !diiModule(m, length, i, false, &p)) return -1;
  // diiModule has checked only the 8-byte head of this module, so the size with its info is tested
  // before anything is written.
  unsigned size = 8u + m[p + 7];
  if (!fits(length, p, size)) return -1;
  *module = m + p;
  *moduleLength = size;
  return 0;
}

int DII_getModuleId(DsmPtr m, unsigned int length, int i, unsigned short* out) {
  unsigned p = 0;
  if (!out || !diiModule(m, length, i, false, &p)) return -1;
  *out = static_cast<unsigned short>(rd16(m, p));
  return 0;
}

// This is the size the head declares for the module itself, not that of its loop entry, which
// DII_getModuleLoopEntity gives.
int DII_getModuleSize(DsmPtr m, unsigned int length, int i, unsigned int* out) {
  unsigned p = 0;
  if (!out || !diiModule(m, length, i, false, &p)) return -1;
  *out = rd32(m, p + 2);
  return 0;
}

int DII_getModuleVersion(DsmPtr m, unsigned int length, int i, unsigned char* out) {
  unsigned p = 0;
  if (!out || !diiModule(m, length, i, false, &p)) return -1;
  *out = m[p + 6];
  return 0;
}

int DII_getModuleInfo(DsmPtr m, unsigned int length, int i, DsmPtr* info,
                      unsigned char* infoLength) {
  unsigned p = 0;
  if (!info || !infoLength || !diiModule(m, length, i, false, &p)) return -1;
  unsigned n = m[p + 7];
  // An empty info passes: the call succeeds with length 0.
  if (!fits(length, p + 8, n)) return -1;
  *info = m + p + 8;
  *infoLength = static_cast<unsigned char>(n);
  return 0;
}

int DII_getPrivateData(DsmPtr m, unsigned int length, DsmPtr* data, unsigned short* dataLength) {
  unsigned count = 0, first = 0, end = 0;
  if (!data || !dataLength || !diiModuleCount(m, length, &count, &first) ||
      !diiModule(m, length, static_cast<int>(count), true, &end) || !fits(length, end, 2))
    return -1;
  unsigned n = rd16(m, end);
  if (!fits(length, end + 2, n)) return -1;
  *data = m + end + 2;
  *dataLength = static_cast<unsigned short>(n);
  return 0;
}

// ---- DDB ----

int DDB_checkValidity(DsmPtr m, unsigned int length, int* result) {
  if (!m || !result || length == 0) return -1;
  int valid = -1;
  // At least 12 bytes are required so that the adaptation length at 9 and the message length at 10
  // can both be read.
  if (length <= 4096 && length >= 12 && m[0] == 0x11 && m[1] == 0x03 && m[2] == 0x10 &&
      m[3] == 0x03) {
    unsigned al = m[9], ml = rd16(m, 10);
    // The message length counts from offset 12 and covers the adaptation bytes plus at least 6
    // bytes of block header. With al = 0 and ml = 4072, the buffer must hold 4084 bytes.
    if (ml >= al + 6 && length >= ml + 12) valid = 0;
  }
  *result = valid;
  return 0;
}

int DDB_getAdaptationLength(DsmPtr m, unsigned int length, unsigned char* out) {
  if (!m || !out || length < 10) return -1;
  *out = m[9];
  return 0;
}

int DDB_getMessageLength(DsmPtr m, unsigned int length, unsigned short* out) {
  if (!m || !out || length < 12) return -1;
  *out = static_cast<unsigned short>(rd16(m, 10));
  return 0;
}

int DDB_getDownloadId(DsmPtr m, unsigned int length, unsigned int* out) {
  return u32At(m, length, 4, out);
}

int DDB_getModuleId(DsmPtr m, unsigned int length, unsigned short* out) {
  unsigned h = 0;
  if (!out || !bodyStart(m, length, &h) || !fits(length, h, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(m, h));
  return 0;
}

int DDB_getModuleVersion(DsmPtr m, unsigned int length, unsigned char* out) {
  unsigned h = 0;
  if (!out || !bodyStart(m, length, &h) || !fits(length, h + 2, 1)) return -1;
  *out = m[h + 2];
  return 0;
}

int DDB_getBlockNumber(DsmPtr m, unsigned int length, unsigned short* out) {
  unsigned h = 0;
  if (!out || !bodyStart(m, length, &h) || !fits(length, h + 4, 2)) return -1;
  *out = static_cast<unsigned short>(rd16(m, h + 4));
  return 0;
}

int DDB_getBlockData(DsmPtr m, unsigned int length, DsmPtr* data, unsigned int* dataLength) {
  unsigned h = 0;
  // bodyStart guarantees just 10 bytes; the message length at 10 needs 12.
  if (!data || !dataLength || !bodyStart(m, length, &h) || length < 12) return -1;
  unsigned al = m[9], ml = rd16(m, 10);
  // Must come before the subtraction, which is unsigned and would wrap.
  if (ml < al + 6) return -1;
  // What remains after the adaptation bytes and the 6-byte block header is data: ml = 4072 and al
  // = 0 give 4066 bytes.
  unsigned n = ml - al - 6;
  if (!fits(length, h + 6, n)) return -1;
  *data = m + h + 6;
  *dataLength = n;
  return 0;
}

// ---- additional ARIB BXML information ----

int AdditionalAribBxmlInfo_getTransmissionFormat(DsmPtr b, unsigned int length,
                                                 unsigned char* out) {
  if (!b || !out || length < 1) return -1;
  *out = b[0] >> 6;
  return 0;
}

int AdditionalAribBxmlInfo_getEntoryPointFlag(DsmPtr b, unsigned int length, unsigned char* out) {
  if (!b || !out || length < 1) return -1;
  *out = (b[0] >> 5) & 1;
  return 0;
}

// Fails rather than reporting 0 when the entry-point flag is clear, since the bit has no such
// meaning then.
int AdditionalAribBxmlInfo_getAutoStartFlag(DsmPtr b, unsigned int length, unsigned char* out) {
  if (!out || !entryPoint(b, length)) return -1;
  *out = (b[0] >> 4) & 1;
  return 0;
}

int AdditionalAribBxmlInfo_getDocumentResolution(DsmPtr b, unsigned int length,
                                                 unsigned char* out) {
  if (!out || !entryPoint(b, length)) return -1;
  *out = b[0] & 0x0F;
  return 0;
}

// Generates one getter per flag in the second byte, which is present only with the entry-point
// flag; otherwise the getter returns -1.
#define BXML_BYTE1_FLAG(fn, bit)                                 \
  int fn(DsmPtr b, unsigned int length, unsigned char* out) {    \
    if (!out || !entryPoint(b, length) || length < 2) return -1; \
    *out = (b[1] >> (bit)) & 1;                                  \
    return 0;                                                    \
  }
BXML_BYTE1_FLAG(AdditionalAribBxmlInfo_getUseXml, 7)
BXML_BYTE1_FLAG(AdditionalAribBxmlInfo_getDefaultVersionFlag, 6)
BXML_BYTE1_FLAG(AdditionalAribBxmlInfo_getIndependentFlag, 5)
BXML_BYTE1_FLAG(AdditionalAribBxmlInfo_getStyleForTvFlag, 4)

namespace {
int bmlVersion(DsmPtr b, unsigned length, unsigned off, short* out) {
  // With the default-version flag (0x40) set, no version numbers are stored and the bytes at off
  // belong to the carousel information, so the call fails.
  if (!out || !entryPoint(b, length) || length < 2 || (b[1] & 0x40) || !fits(length, off, 2))
    return -1;
  *out = static_cast<short>(static_cast<uint16_t>(rd16(b, off)));
  return 0;
}
}  // namespace

int AdditionalAribBxmlInfo_getBmlMajorVersion(DsmPtr b, unsigned int length, short* out) {
  return bmlVersion(b, length, 2, out);
}

int AdditionalAribBxmlInfo_getBmlMinorVersion(DsmPtr b, unsigned int length, short* out) {
  return bmlVersion(b, length, 4, out);
}

int AdditionalAribBxmlInfo_getAdditionalAribCarouselInfo(DsmPtr b, unsigned int length,
                                                         unsigned char* out) {
  unsigned o = 0;
  if (!out || !carouselInfo(b, length, &o) || !fits(length, o, 1)) return -1;
  *out = b[o];
  return 0;
}

int AdditionalAribBxmlInfo_getOndemandRetrievalFlag(DsmPtr b, unsigned int length,
                                                    unsigned char* out) {
  unsigned o = 0;
  // carouselInfo may return an offset at the very end, and this flag is one byte further, in the
  // top bit.
  if (!out || !carouselInfo(b, length, &o) || !fits(length, o + 1, 1)) return -1;
  *out = b[o + 1] >> 7;
  return 0;
}

int AdditionalAribBxmlInfo_getFileStorableFlag(DsmPtr b, unsigned int length, unsigned char* out) {
  unsigned o = 0;
  if (!out || !carouselInfo(b, length, &o) || !fits(length, o + 1, 1)) return -1;
  *out = (b[o + 1] >> 6) & 1;
  return 0;
}

#undef BXML_BYTE1_FLAG
