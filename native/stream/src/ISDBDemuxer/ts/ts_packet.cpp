/*
 * Decodes header and adaptation-field bits straight from the caller's bytes, with no state and no
 * copying, so the pointers handed out point into the packet itself. A caller takes start and size
 * from TS_Packet_getAdaptationField and passes them as f and len to the AdaptationField readers.
 * The two validity checks keep two answers apart: the return value tells whether the arguments
 * were usable, the verdict (0 or -1) whether the bytes hold together.
 */
#include "ts_packet.h"

namespace {

// Four bytes are enough for the readers that go through Field, whose highest index is 3; whoever
// reads p[4] must check len again.
bool Header(const uint8_t* p, uint32_t len) { return p && len >= 4 && p[0] == 0x47; }

// Reads one header bit field: (byte index, shift, mask).
int Field(const uint8_t* p, uint32_t len, uint8_t* out, int index, int shift, int mask) {
  if (!out || !Header(p, len)) return -1;
  *out = static_cast<uint8_t>((p[index] >> shift) & mask);
  return 0;
}

// A length byte of 0 means there is no flags byte, so the answer is 1 (not present). That test
// comes before the len < 2 test, or a complete one-byte field would be reported as bad input.
int Flag(const uint8_t* f, uint32_t len, uint8_t* out, uint8_t bit) {
  if (!f || !out || len == 0) return -1;
  if (f[0] == 0) return 1;
  if (len < 2) return -1;
  *out = (f[1] & bit) ? 1 : 0;
  return 0;
}

// Consumes n bytes of the optional parts; false once they run short.
struct Cursor {
  uint32_t left;
  bool Take(uint32_t n) {
    if (n > left) return false;
    left -= n;
    return true;
  }
};

}  // namespace

int TS_Packet_checkValidity(const uint8_t* p, uint32_t len, int* verdict) {
  if (!p || !verdict) return -1;
  int v = -1;
  if (len >= kTsPacketSize && p[0] == 0x47) {
    v = 0;
    if (p[3] & 0x20) {
      // Room for the field with its length byte, keeping one byte back when a payload is flagged.
      // With len 188 that is 183 with payload, so p[4] may be at most 182, and 184 without, so at
      // most 183.
      const uint32_t room = len - 4 - ((p[3] & 0x10) ? 1 : 0);
      if (uint32_t{p[4]} + 1 > room) v = -1;
    }
  }
  *verdict = v;
  return 0;
}

// Unlike the other packet readers this one accepts any first byte, so a caller can look at a wrong
// sync value.
int TS_Packet_getSyncByte(const uint8_t* p, uint32_t len, uint8_t* out) {
  if (!p || !out || len < 4) return -1;
  *out = p[0];
  return 0;
}

int TS_Packet_getTransportErrorIndicator(const uint8_t* p, uint32_t len, uint8_t* out) {
  return Field(p, len, out, 1, 7, 1);
}

int TS_Packet_getPayloadUnitStartIndicator(const uint8_t* p, uint32_t len, uint8_t* out) {
  return Field(p, len, out, 1, 6, 1);
}

// The 13 bits are the low five of byte 1 and all of byte 2: 0x41 0x00 gives 0x100, the upper three
// bits being flags.
int TS_Packet_getPid(const uint8_t* p, uint32_t len, uint16_t* out) {
  if (!out || !Header(p, len)) return -1;
  *out = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  return 0;
}

int TS_Packet_getContinuityCounter(const uint8_t* p, uint32_t len, uint8_t* out) {
  return Field(p, len, out, 3, 0, 0x0F);
}

int TS_Packet_getAdaptationField(const uint8_t* p, uint32_t len, const uint8_t** start,
                                 uint32_t* size) {
  if (!start || !size || !Header(p, len)) return -1;
  if (!(p[3] & 0x20)) return 1;
  if (len < 5 || len < uint32_t{p[4]} + 5) return -1;
  *start = p + 4;
  *size = uint32_t{p[4]} + 1;
  return 0;
}

int TS_Packet_getPayload(const uint8_t* p, uint32_t len, const uint8_t** start, uint32_t* size) {
  if (!start || !size || !Header(p, len)) return -1;
  if (!(p[3] & 0x10)) return 1;
  const bool has_field = p[3] & 0x20;
  if (!has_field && len < 5) return 1;
  // Bytes past 188, such as the last 16 of a 204-byte unit, must not count as payload. Example
  // with len 188 and p[4] = 7: usable is 184, field is 8, so the payload starts at p + 12 and has
  // 176 bytes.
  const uint32_t usable = len <= kTsPacketSize ? len - 4 : kTsPacketSize - 4;
  if (!has_field) {
    *start = p + 4;
    *size = usable;
    return 0;
  }
  if (len < 5) return -1;
  const uint32_t field = uint32_t{p[4]} + 1;
  if (field + 4 >= len || field > usable) return -1;
  *start = p + 4 + field;
  *size = usable - field;
  return 0;
}

int AdaptationField_checkValidity(const uint8_t* f, uint32_t len, int* verdict) {
  if (!f || !verdict || len == 0) return -1;
  *verdict = -1;
  const uint32_t length = f[0];
  if (len < length + 1) return 0;
  if (length == 0) {
    *verdict = 0;
    return 0;
  }
  const uint8_t flags = f[1];
  const uint8_t* q = f + 2;  // the optional parts
  // The flags byte is already counted off. The bytes consumed so far are length - 1 - c.left,
  // which serves below as the index into q.
  Cursor c{length - 1};
  if ((flags & 0x10) && !c.Take(6)) return 0;  // PCR
  if ((flags & 0x08) && !c.Take(6)) return 0;  // OPCR
  if ((flags & 0x04) && !c.Take(1)) return 0;  // splice countdown
  if (flags & 0x02) {                          // transport private data
    if (c.left < 1) return 0;
    // With length 10 and flags 0x12, left starts at 9 and the PCR leaves 3, so the count is read
    // at q[6]; a count of 2 just fits, 3 does not.
    const uint32_t n = q[length - 1 - c.left];
    if (!c.Take(1 + n)) return 0;
  }
  if (flags & 0x01) {  // extension
    if (c.left < 2) return 0;
    const uint8_t* e = q + (length - 1 - c.left);
    const uint32_t ext_length = e[0];
    if (!c.Take(ext_length + 1)) return 0;
    // A second cursor bounds the parts by the extension's own length. An extension length of 0
    // fails at the next step, before e[1] is read.
    Cursor x{ext_length};
    if (!x.Take(1)) return 0;  // the extension's flags
    const uint8_t ext_flags = e[1];
    if ((ext_flags & 0x80) && !x.Take(2)) return 0;  // ltw
    if ((ext_flags & 0x40) && !x.Take(3)) return 0;  // piecewise rate
    if (ext_flags & 0x20) {                          // seamless splice
      const uint8_t* s = e + 1 + (ext_length - x.left);
      if (!x.Take(5)) return 0;
      // The low bit of the first, third and fifth byte is a marker that must be set.
      if (!(s[0] & 1) || !(s[2] & 1) || !(s[4] & 1)) return 0;
    }
  }
  *verdict = 0;
  return 0;
}

int AdaptationField_getAdaptationFieldLength(const uint8_t* f, uint32_t len, uint8_t* out) {
  if (!f || !out || len == 0) return -1;
  *out = f[0];
  return 0;
}

int AdaptationField_getDiscontinuityIndicator(const uint8_t* f, uint32_t len, uint8_t* out) {
  return Flag(f, len, out, 0x80);
}

int AdaptationField_getRandomAccessIndicator(const uint8_t* f, uint32_t len, uint8_t* out) {
  return Flag(f, len, out, 0x40);
}

int AdaptationField_getElementaryStreamPriorityIndicator(const uint8_t* f, uint32_t len,
                                                         uint8_t* out) {
  return Flag(f, len, out, 0x20);
}

// The base has 33 bits, its lowest being the top bit of p[4]; the extension has 9, its highest
// being the low bit of p[4]. With p[4] = 0x81 and p[5] = 0x05 the extension is 261. The six bits
// between are skipped.
int AdaptationField_getPCR(const uint8_t* f, uint32_t len, uint64_t* base, uint16_t* extension) {
  if (!f || !base || !extension || len == 0) return -1;
  if (f[0] == 0) return 1;
  if (len < 2) return -1;
  if (!(f[1] & 0x10)) return 1;
  if (len < 8) return -1;
  const uint8_t* p = f + 2;
  *base = (uint64_t{p[0]} << 25) | (uint64_t{p[1]} << 17) | (uint64_t{p[2]} << 9) |
          (uint64_t{p[3]} << 1) | (p[4] >> 7);
  *extension = static_cast<uint16_t>(((p[4] & 1) << 8) | p[5]);
  return 0;
}
