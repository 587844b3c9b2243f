// The re-cutter feeding the dispatcher, with a PES and a section reassembler behind it. The
// first byte picks the packet format and the chunk size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/stream/src/ISDBDemuxer/ts/pes_composer.h"
#include "native/stream/src/ISDBDemuxer/ts/pid_filter.h"
#include "native/stream/src/ISDBDemuxer/ts/section_composer.h"
#include "native/stream/src/ISDBDemuxer/ts/ts_packet_composer.h"

namespace {

// The context given to both handlers. It also owns the buffer lent to the PES composer, so it must
// outlive that composer's use of it.
struct Modules {
  PES_Composer* pes;
  SectionComposer* sections;
  uint8_t out[1024];
  size_t bytes = 0;
};

void OnPes(const uint8_t* packet, void* context) {
  auto* m = static_cast<Modules*>(context);
  uint32_t length = 0;
  int r = PES_Composer_compose(m->pes, packet, 188, &length);
  // A result of 1 takes the buffer away, so it is set again before the null packet flushes carried
  // payload. That flush can itself fill or end a PES, hence the loop.
  while (r == 1) {
    m->bytes += length;
    if (PES_Composer_setOutputBuffer(m->pes, m->out, sizeof m->out) != 0) return;
    r = PES_Composer_compose(m->pes, nullptr, 0, &length);
  }
}

void OnSection(const uint8_t* packet, void* context) {
  auto* m = static_cast<Modules*>(context);
  SectionComposer_setTSPacket(m->sections, packet, 188);
  uint32_t length = 0;
  // Drains the packet before the handler returns, since the composer still points into it.
  while (const uint8_t* s = SectionComposer_getSection(m->sections, &length))
    m->bytes += s[0] + length;
}

// Blocks have exactly the size asked for, so a write past a module's state leaves the allocation,
// where a memory checker can see it.
std::vector<uint8_t> Block(uint32_t size) { return std::vector<uint8_t>(size); }
MemoryResource Resource(std::vector<uint8_t>& b) {
  return {b.data(), static_cast<uint32_t>(b.size()), nullptr, nullptr};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The low two bits choose the format, the upper six the chunk size.
  const uint8_t control = data[0];
  ++data;
  --size;
  // 192 appears twice: format 1 has the sync byte first, format 2 has it after four leading bytes.
  static const uint32_t kSizes[] = {188, 192, 192, 204};
  const uint32_t format = control & 3;
  auto mf = Block(PID_Filter_getMemorySize());
  auto mc = Block(TS_PacketComposer_getMemorySize());
  auto mp = Block(PES_Composer_getMemorySize());
  auto ms = Block(SectionComposer_getMemorySize());
  PID_Filter* filter = PID_Filter_create(Resource(mf));
  TS_PacketComposer* cutter = TS_PacketComposer_create("fuzz", Resource(mc));
  Modules m;
  m.pes = PES_Composer_create("fuzz", Resource(mp));
  m.sections = SectionComposer_create("fuzz", Resource(ms));
  PES_Composer_setOutputBuffer(m.pes, m.out, sizeof m.out);
  TS_PacketComposer_setTsPacketFormat(cutter, kSizes[format], format == 2 ? 4 : 0);
  // Every PID below 0x40 goes to the section reassembler, the rest of a few to the PES one.
  for (uint16_t pid = 0; pid < 0x40; ++pid) PID_Filter_addHandler(filter, pid, OnSection, &m, "s");
  for (uint16_t pid : {0x100, 0x111, 0x112, 0x130, 0x1FF})
    PID_Filter_addHandler(filter, pid, OnPes, &m, "p");
  // Runs from 1 to 1 + 63 * 13 = 820 bytes, so chunks can be shorter than a packet or hold
  // several.
  const size_t chunk = 1 + (control >> 2) * 13;
  const uint32_t offset = format == 2 ? 4 : 0;
  for (size_t pos = 0; pos < size; pos += chunk) {
    const size_t n = size - pos < chunk ? size - pos : chunk;
    // Each chunk is a separate allocation freed at the end of its pass, so a pointer kept into an
    // old chunk would read freed memory.
    std::vector<uint8_t> piece(data + pos, data + pos + n);
    TS_PacketComposer_setBuffer(cutter, piece.data(), static_cast<uint32_t>(n));
    // The offset skips the leading bytes of format 2, so the filter sees the sync byte first.
    while (const uint8_t* unit = TS_PacketComposer_getTSPacket(cutter))
      PID_Filter_setTSPacket(filter, unit + offset, 188);
  }
  int length = 0;
  PES_Composer_releaseOutputBuffer(m.pes, &length);
  PES_Composer_delete(m.pes);
  SectionComposer_delete(m.sections);
  TS_PacketComposer_delete(cutter);
  PID_Filter_delete(filter);
  // The mask makes the result 0, the value libFuzzer expects, while the sum still uses what the
  // handlers read.
  return static_cast<int>(m.bytes & 0);
}
