#include "pes_composer.h"

#include <cstring>
#include <new>

#include "module_memory.h"
#include "native/control/tessel/caption/decoder/CaptionDataReaders.h"
#include "ts_packet.h"

struct PES_Composer {
  MemoryResource memory;
  const char* label;
  bool composing;
  uint8_t* out;
  uint32_t out_size;  // bytes after the header
  uint32_t pos;       // PES bytes written after the header
  uint8_t carry[kTsPacketSize];
  int32_t carry_len;
  int32_t head;  // 1: the current output buffer begins at a PES header
  uint8_t last_cc;
  bool header_parsed;
  uint32_t expected;  // PES bytes still due for this PES from the current buffer on; 0 unbounded
  int32_t completed;
  int32_t faults;
  uint64_t start_tag;   // for a PES starting with the next packet
  uint64_t tag;         // of the PES being composed
  uint64_t handed_tag;  // of the PES whose bytes were handed back last
};

namespace {

constexpr uint8_t kNoCounter = 255;

void StartPes(PES_Composer* c) {
  c->tag = c->start_tag;
  c->start_tag = kPesNoTag;
  c->composing = true;
  c->head = 1;
  c->header_parsed = false;
  c->expected = 0;
}

int HandBack(PES_Composer* c, int32_t status, uint32_t* out_length) {
  std::memcpy(c->out, &c->head, 4);
  std::memcpy(c->out + 4, &status, 4);
  c->handed_tag = c->tag;
  *out_length = kPesOutputHeaderSize + c->pos;
  c->out = nullptr;
  c->out_size = 0;
  c->pos = 0;
  return 1;
}

// Reads PES_packet_length once the first 6 bytes are in; false when they do not form a header.
bool ParseHeader(PES_Composer* c) {
  uint16_t length = 0;
  if (PES_getPacketLength(c->out + kPesOutputHeaderSize, c->pos, &length) != 0) return false;
  c->header_parsed = true;
  c->expected = length ? uint32_t{length} + 6 : 0;
  return true;
}

// After bytes were appended: hands the PES back once its declared length is reached.
int CheckLength(PES_Composer* c, uint32_t* out_length) {
  if (c->head && !c->header_parsed) {
    if (c->pos < 6) return 0;
    if (!ParseHeader(c)) {
      c->pos = 0;
      c->composing = false;
      ++c->faults;
      return HandBack(c, kPesFault, out_length);
    }
  }
  if (c->expected == 0 || c->pos < c->expected) return 0;
  if (c->pos == c->expected)
    ++c->completed;
  else
    ++c->faults;  // the extra bytes stay in the buffer
  c->composing = false;
  return HandBack(c, kPesEnded, out_length);
}

// A start packet may carry no payload at all (adaptation field only): its pointer is null.
void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n != 0) std::memcpy(to, from, n);
}

void Carry(PES_Composer* c, const uint8_t* bytes, uint32_t n) {
  CopyBytes(c->carry, bytes, n);
  c->carry_len = static_cast<int32_t>(n);
}

// Appends a continuation (or the start of a PES into an empty buffer).
int Append(PES_Composer* c, const uint8_t* payload, uint32_t n, uint32_t* out_length) {
  const uint32_t room = c->out_size - c->pos;
  if (n <= room) {
    CopyBytes(c->out + kPesOutputHeaderSize + c->pos, payload, n);
    c->pos += n;
    return CheckLength(c, out_length);
  }
  CopyBytes(c->out + kPesOutputHeaderSize + c->pos, payload, room);
  const uint32_t before = c->pos;
  c->pos += room;
  if (c->head && !c->header_parsed && !ParseHeader(c)) {
    c->pos = 0;
    c->composing = false;
    ++c->faults;
    return HandBack(c, kPesFault, out_length);
  }
  if (c->expected != 0 && c->expected <= c->pos) {
    // The PES ends inside this buffer; anything after it is dropped.
    const bool exact = before + n == c->expected;
    c->pos = c->expected;
    c->composing = false;
    if (exact)
      ++c->completed;
    else
      ++c->faults;
    return HandBack(c, exact ? kPesEnded : kPesFault, out_length);
  }
  if (c->expected != 0) c->expected -= c->pos;
  Carry(c, payload + room, n - room);
  const int r = HandBack(c, kPesContinues, out_length);
  c->head = 0;
  return r;
}

}  // namespace

uint32_t PES_Composer_getMemorySize() { return ModuleMemorySize<PES_Composer>(); }

PES_Composer* PES_Composer_create(const char* label, MemoryResource memory) {
  if (!memory.data || memory.size < PES_Composer_getMemorySize()) return nullptr;
  auto* c = new (ModuleAddress<PES_Composer>(memory.data)) PES_Composer{};
  c->memory = memory;
  c->label = label;
  c->head = 1;
  c->last_cc = kNoCounter;
  c->start_tag = c->tag = c->handed_tag = kPesNoTag;
  return c;
}

void PES_Composer_setStartTag(PES_Composer* c, uint64_t tag) {
  if (c) c->start_tag = tag;
}

uint64_t PES_Composer_getHandedBackTag(const PES_Composer* c) {
  return c ? c->handed_tag : kPesNoTag;
}

int PES_Composer_setOutputBuffer(PES_Composer* c, uint8_t* buffer, uint32_t size) {
  if (!c || !buffer || size < kPesOutputMinSize || c->out) return -1;
  c->out = buffer;
  c->out_size = size - kPesOutputHeaderSize;
  c->pos = 0;
  return 0;
}

int PES_Composer_compose(PES_Composer* c, const uint8_t* packet, uint32_t len,
                         uint32_t* out_length) {
  if (!c || !out_length || !c->out || len > kTsPacketSize) return -1;
  if (!packet || len == 0) {
    if (c->carry_len == 0) return 0;
    if (!c->composing || c->pos != 0) return -1;
    std::memcpy(c->out + kPesOutputHeaderSize, c->carry, c->carry_len);
    c->pos = static_cast<uint32_t>(c->carry_len);
    c->carry_len = 0;
    return CheckLength(c, out_length);
  }
  if (c->carry_len != 0) return -1;

  int verdict = -1;
  if (TS_Packet_checkValidity(packet, len, &verdict) != 0 || verdict != 0) return 0;
  uint8_t cc = 0, start = 0;
  const uint8_t* payload = nullptr;
  uint32_t n = 0;
  const bool has_payload = TS_Packet_getPayload(packet, len, &payload, &n) == 0;
  const bool has_cc = TS_Packet_getContinuityCounter(packet, len, &cc) == 0;
  TS_Packet_getPayloadUnitStartIndicator(packet, len, &start);
  if (!has_payload) n = 0;

  if (!c->composing) {
    if (!start) {
      if (c->last_cc == kNoCounter) return 0;
      // A continuation after the PES was handed back: report the fault once.
      c->head = 1;
      c->last_cc = kNoCounter;
      ++c->faults;
      return HandBack(c, kPesFault, out_length);
    }
    StartPes(c);
    const bool gap = c->last_cc != kNoCounter && cc != ((c->last_cc + 1) & 0x0F);
    c->last_cc = cc;
    if (gap) {
      Carry(c, payload, n);
      ++c->faults;
      return HandBack(c, kPesFault, out_length);
    }
    return Append(c, payload, n, out_length);
  }

  if (!has_payload || !has_cc) return 0;
  if (cc != ((c->last_cc + 1) & 0x0F)) {
    ++c->faults;
    const int r = HandBack(c, kPesFault, out_length);
    if (start) {
      Carry(c, payload, n);
      c->last_cc = cc;
      StartPes(c);
    } else {
      c->composing = false;
      c->last_cc = kNoCounter;
    }
    return r;
  }
  c->last_cc = cc;
  if (start) {
    // The PES in the buffer ends here.
    bool whole = !(c->head && !c->header_parsed && !ParseHeader(c));
    if (whole && c->expected != 0 && c->pos < c->expected) whole = false;
    if (whole)
      ++c->completed;
    else
      ++c->faults;
    const int r = HandBack(c, whole ? kPesEnded : kPesFault, out_length);
    Carry(c, payload, n);
    StartPes(c);
    return r;
  }
  return Append(c, payload, n, out_length);
}

int PES_Composer_releaseOutputBuffer(PES_Composer* c, int* out_length) {
  if (!c || !out_length || !c->out) return -1;
  if (c->carry_len != 0) {
    if (c->pos != 0) return -1;
    std::memcpy(c->out + kPesOutputHeaderSize, c->carry, c->carry_len);
    c->pos = static_cast<uint32_t>(c->carry_len);
    c->carry_len = 0;
  }
  uint32_t length = 0;
  HandBack(c, kPesFault, &length);
  *out_length = static_cast<int>(length);
  PES_Composer_clear(c);
  c->last_cc = kNoCounter;
  return 1;
}

void PES_Composer_clear(PES_Composer* c) {
  if (!c) return;
  c->composing = false;
  c->pos = 0;
  c->carry_len = 0;
  c->head = 1;
  c->header_parsed = false;
  c->expected = 0;
  c->completed = 0;
  c->faults = 0;
}

int PES_Composer_getStatistics(PES_Composer* c, int* completed, uint32_t* faults) {
  if (!c || !completed || !faults) return -1;
  *completed = c->completed;
  *faults = static_cast<uint32_t>(c->faults);
  return 0;
}

void PES_Composer_delete(PES_Composer* c) {
  if (!c) return;
  const MemoryResource memory = c->memory;
  c->~PES_Composer();
  MemoryResource_release(memory);
}
