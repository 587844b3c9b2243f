/*
 * Cuts successive input buffers into fixed-size units, returning a unit in place when it lies
 * whole in the input and from a carry buffer when it straddles inputs. Set the format first, then
 * for each buffer call TS_PacketComposer_setBuffer and repeat TS_PacketComposer_getTSPacket until
 * it returns null. That last call matters: it moves the unfinished rest into the carry or tail,
 * where the next input continues it. Input is not copied on arrival, so the caller must keep it
 * alive while units from it are in use.
 */
#include "ts_packet_composer.h"

#include <cstring>
#include <new>

#include "module_memory.h"

struct TS_PacketComposer {
  MemoryResource memory;
  int32_t aligned;
  uint32_t size;
  uint32_t sync_offset;
  const uint8_t* input;
  uint32_t remaining;
  // Bytes of an unfinished unit in carry; non-zero means the next input byte continues that unit,
  // so no sync search is made.
  uint32_t carried;
  // Sized for the largest unit format.
  uint8_t carry[204];
  // The last bytes of input dropped for want of a sync byte: the front of a unit whose sync
  // byte opens the next input.
  uint8_t tail[4];
  uint32_t tail_len;
  const char* label;
  uint64_t before_input;  // stream bytes given before the current input
  const uint8_t* input_begin;
  uint32_t input_len;
  uint64_t last_unit;
  uint32_t input_bytes;
  // Counts bytes, not units: 188 for each unit returned, even when units are 192 or 204 bytes.
  uint32_t output_count;
};

namespace {

// Format, alignment mode, label and memory survive a reset.
void Reset(TS_PacketComposer* c) {
  c->input = nullptr;
  c->remaining = 0;
  c->carried = 0;
  c->tail_len = 0;
  c->before_input = 0;
  c->input_begin = nullptr;
  c->input_len = 0;
  c->last_unit = 0;
  c->input_bytes = 0;
  c->output_count = 0;
}

void Advance(TS_PacketComposer* c, uint32_t n) {
  c->input += n;
  c->remaining -= n;
}

// Call only after Advance has passed the unit, as the position is the consumed end minus the size.
// For a unit split over two 100-byte inputs: 100 + 88 - 188 = 0.
const uint8_t* Unit(TS_PacketComposer* c, const uint8_t* unit) {
  c->output_count += 188;
  c->last_unit = c->before_input + static_cast<uint64_t>(c->input - c->input_begin) - c->size;
  return unit;
}

// Drops input up to the next unit start; false when the input holds none. A unit whose front
// lay in the previous (dropped) input is begun in the carry buffer.
bool Synchronise(TS_PacketComposer* c) {
  const uint32_t k = c->sync_offset;
  if (c->remaining > k && c->input[k] == 0x47) {
    c->tail_len = 0;
    return true;
  }
  for (uint32_t i = 0; i < c->remaining; ++i) {
    if (c->input[i] != 0x47) continue;
    // Where the input reaches that far, the next unit must begin with a sync byte too.
    if (i + c->size < c->remaining && c->input[i + c->size] != 0x47) continue;
    if (i >= k) {
      Advance(c, i - k);
      c->tail_len = 0;
      return true;
    }
    // The sync byte lies too near the start for its front to be in this input. With k = 4 and i =
    // 1, three bytes come from the tail, and input[0] and the sync byte follow them as carry[3]
    // and carry[4].
    const uint32_t missing = k - i;
    if (c->tail_len >= missing) {
      std::memcpy(c->carry, c->tail + c->tail_len - missing, missing);
      c->carried = missing;
      c->tail_len = 0;
      return true;
    }
  }
  // None: keep the last bytes seen as the possible front of a unit.
  for (uint32_t i = 0; i < c->remaining && k; ++i) {
    if (c->tail_len == k) {
      std::memmove(c->tail, c->tail + 1, k - 1);
      --c->tail_len;
    }
    c->tail[c->tail_len++] = c->input[i];
  }
  c->remaining = 0;
  return false;
}

}  // namespace

uint32_t TS_PacketComposer_getMemorySize() { return ModuleMemorySize<TS_PacketComposer>(); }

TS_PacketComposer* TS_PacketComposer_create(const char* label, MemoryResource memory) {
  if (!memory.data || memory.size < TS_PacketComposer_getMemorySize()) return nullptr;
  auto* c = new (ModuleAddress<TS_PacketComposer>(memory.data)) TS_PacketComposer{};
  c->memory = memory;
  c->size = 188;
  c->label = label;
  return c;
}

// Arguments are checked before anything changes, so a refused format leaves the current one and
// its carry in place.
int TS_PacketComposer_setTsPacketFormat(TS_PacketComposer* c, uint32_t size, uint32_t sync_offset) {
  if (!c || (size != 188 && size != 192 && size != 204)) return -1;
  if (sync_offset != 0 && !(sync_offset == 4 && size == 192)) return -1;
  c->size = size;
  c->sync_offset = sync_offset;
  Reset(c);
  return 0;
}

int TS_PacketComposer_setTsPacketSize(TS_PacketComposer* c, uint32_t size) {
  return TS_PacketComposer_setTsPacketFormat(c, size, 0);
}

void TS_PacketComposer_setBuffer(TS_PacketComposer* c, const uint8_t* data, uint32_t len) {
  if (!c) return;
  c->input_bytes += len;
  if (!data) len = 0;
  // Adds the whole previous input, whether or not it was drained, so positions stay relative to
  // the stream.
  c->before_input += c->input_len;
  c->input_begin = data;
  c->input_len = len;
  // A buffer that continues a carried unit starts mid-unit, so it is exempt from this check. For
  // null data len is 0, and the first comparison keeps data from being read.
  if (c->aligned && c->carried == 0 && (len <= c->sync_offset || data[c->sync_offset] != 0x47))
    return;
  c->input = data;
  c->remaining = len;
}

const uint8_t* TS_PacketComposer_getTSPacket(TS_PacketComposer* c) {
  if (!c || c->remaining == 0) return nullptr;
  if (c->carried == 0) {
    if (c->aligned) {
      if (c->remaining <= c->sync_offset || c->input[c->sync_offset] != 0x47) {
        c->remaining = 0;
        return nullptr;
      }
    } else if (!Synchronise(c)) {
      return nullptr;
    }
  }
  // Tested again because Synchronise may have begun a unit in the carry.
  if (c->carried == 0) {
    if (c->remaining >= c->size) {
      const uint8_t* unit = c->input;
      Advance(c, c->size);
      return Unit(c, unit);
    }
    std::memcpy(c->carry, c->input, c->remaining);
    c->carried = c->remaining;
    c->remaining = 0;
    return nullptr;
  }
  const uint32_t need = c->size - c->carried;
  const uint32_t n = need < c->remaining ? need : c->remaining;
  std::memcpy(c->carry + c->carried, c->input, n);
  c->carried += n;
  Advance(c, n);
  if (c->carried < c->size) return nullptr;
  // Only the count is cleared; the bytes stay intact for the caller until a later call refills the
  // carry.
  c->carried = 0;
  if (c->aligned && c->remaining > c->sync_offset && c->input[c->sync_offset] != 0x47)
    c->remaining = 0;
  return Unit(c, c->carry);
}

int TS_PacketComposer_getUnitPosition(TS_PacketComposer* c, uint64_t* offset) {
  if (!c || !offset) return -1;
  *offset = c->last_unit;
  return 0;
}

void TS_PacketComposer_assumeAlignment(TS_PacketComposer* c, int flag) {
  if (c) c->aligned = flag ? 1 : 0;
}

void TS_PacketComposer_clear(TS_PacketComposer* c) {
  if (c) Reset(c);
}

int TS_PacketComposer_getStatistics(TS_PacketComposer* c, int* input_bytes, int* output_count) {
  if (!c || !input_bytes || !output_count) return -1;
  *input_bytes = static_cast<int>(c->input_bytes);
  *output_count = static_cast<int>(c->output_count);
  return 0;
}

void TS_PacketComposer_delete(TS_PacketComposer* c) {
  if (!c) return;
  // Copied out first, because the record is itself a member of the object being destroyed.
  const MemoryResource memory = c->memory;
  c->~TS_PacketComposer();
  MemoryResource_release(memory);
}
