/*
 * Rebuilds sections from the payloads of one PID. Setting a packet checks it and splits its
 * payload into two ranges that point into the packet: pending for the section under way, held for
 * what starts after the pointer_field. Getting a section copies those ranges into the buffer until
 * one section is whole, and a partial one waits there for the next packet. Callers must get
 * sections until null before setting another packet, or the unread bytes and the partial section
 * are dropped.
 */
#include "section_composer.h"

#include <new>

#include "module_memory.h"
#include "ts_packet.h"

struct SectionComposer {
  MemoryResource memory;
  bool synchronised;
  uint8_t last_cc;         // 255: none
  const uint8_t* pending;  // bytes still to be consumed
  uint32_t pending_len;
  const uint8_t* held;  // the start of a new section, after the pointer_field's bytes
  uint32_t held_len;
  uint8_t buffer[kSectionBufferSize];
  uint32_t fill;
};

namespace {

void DropInput(SectionComposer* c) {
  c->fill = 0;
  c->pending = c->held = nullptr;
  c->pending_len = c->held_len = 0;
}

}  // namespace

uint32_t SectionComposer_getMemorySize() { return ModuleMemorySize<SectionComposer>(); }

SectionComposer* SectionComposer_create(const char*, MemoryResource memory) {
  if (!memory.data || memory.size < SectionComposer_getMemorySize()) return nullptr;
  auto* c = new (ModuleAddress<SectionComposer>(memory.data)) SectionComposer{};
  c->memory = memory;
  c->last_cc = 255;
  return c;
}

void SectionComposer_setTSPacket(SectionComposer* c, const uint8_t* packet, uint32_t len) {
  if (!c) return;
  if (c->pending_len || c->held_len) DropInput(c);  // the previous packet was left unread
  int verdict = -1;
  if (!packet || TS_Packet_checkValidity(packet, len, &verdict) != 0 || verdict != 0) return;
  const uint8_t* payload = nullptr;
  uint32_t n = 0;
  // Leaves before last_cc is updated, so a packet without payload does not count in the counter
  // sequence.
  if (TS_Packet_getPayload(packet, len, &payload, &n) != 0 || n == 0) return;
  const uint8_t* field = nullptr;
  uint32_t field_size = 0;
  uint8_t discontinuity = 0;
  if (TS_Packet_getAdaptationField(packet, len, &field, &field_size) == 0) {
    if (AdaptationField_checkValidity(field, field_size, &verdict) != 0 || verdict != 0) return;
    AdaptationField_getDiscontinuityIndicator(field, field_size, &discontinuity);
  }
  uint8_t cc = 0, start = 0;
  TS_Packet_getContinuityCounter(packet, len, &cc);
  TS_Packet_getPayloadUnitStartIndicator(packet, len, &start);
  // A counter of 0 is due after 15. Any other value, even a repeat, drops the partial section,
  // because its bytes would no longer join up.
  if (discontinuity || (c->last_cc != 255 && cc != ((c->last_cc + 1) & 0x0F))) c->fill = 0;
  c->last_cc = cc;

  if (start) {
    const uint32_t pointer = payload[0];
    // The new section needs at least one byte in this packet: with 184 payload bytes the pointer
    // may be at most 182.
    if (pointer + 1 >= n) return;
    c->synchronised = true;
    // The pointer_field's bytes finish a section under way; with none under way they
    // belong to a section whose start was missed.
    c->pending = payload + 1;
    c->pending_len = c->fill ? pointer : 0;
    c->held = payload + 1 + pointer;
    c->held_len = n - 1 - pointer;
  } else if (c->synchronised) {
    c->pending = payload;
    c->pending_len = n;
  }
}

const uint8_t* SectionComposer_getSection(SectionComposer* c, uint32_t* length) {
  if (!length) return nullptr;
  *length = 0;
  if (!c) return nullptr;
  for (;;) {
    if (c->pending_len == 0) {
      if (c->held_len == 0) return nullptr;
      c->fill = 0;  // a new section starts: an unfinished one is dropped
      c->pending = c->held;
      c->pending_len = c->held_len;
      c->held = nullptr;
      c->held_len = 0;
    }
    // Between sections, 0xFF where a table_id would stand is stuffing.
    if (c->fill == 0) {
      while (c->pending_len && *c->pending == 0xFF) {
        ++c->pending;
        --c->pending_len;
      }
      if (c->pending_len == 0) continue;
    }
    const auto take = [c](uint32_t want) {
      const uint32_t n = want < c->pending_len ? want : c->pending_len;
      for (uint32_t i = 0; i < n; ++i) c->buffer[c->fill + i] = c->pending[i];
      c->fill += n;
      c->pending += n;
      c->pending_len -= n;
    };
    // The length sits in the first three bytes, which may themselves be split between packets.
    if (c->fill < 3) {
      take(3 - c->fill);
      if (c->fill < 3) continue;
    }
    const uint32_t section_length = ((c->buffer[1] & 0x0Fu) << 8) | c->buffer[2];
    // 4093 plus the 3 header bytes is exactly the 4096 bytes of the buffer.
    if (section_length > 4093) {
      DropInput(c);
      return nullptr;
    }
    // Bytes 0xB1 0xF1 give 0x1F1 = 497, so the section takes 500 bytes.
    const uint32_t total = section_length + 3;
    take(total - c->fill);
    if (c->fill < total) continue;
    // Only the count is reset. The bytes stay readable until the next call, which goes on with
    // what is left in pending.
    c->fill = 0;
    *length = total;
    return c->buffer;
  }
}

void SectionComposer_clear(SectionComposer* c) {
  if (!c) return;
  DropInput(c);
  c->synchronised = false;
  c->last_cc = 255;
}

void SectionComposer_delete(SectionComposer* c) {
  if (!c) return;
  const MemoryResource memory = c->memory;
  c->~SectionComposer();
  MemoryResource_release(memory);
}
