// Fuzz target: arbitrary packets as system packets and video packets through the multiplexer,
// then its output and the raw input through the source packetizer and its scheduler. One input
// is the packets of one transcoded stream: it is multiplexed twice (without and with an audio
// input), handed over in groups of 64 packets, as the owners hand over a GOP's packets at once.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BufferingWatcher/TSPacketMultiplexer.h"
#include "SourcePacketizer/SourcePacketizer.h"

namespace {

TSV_LIB::CBufferManager& InputFor(TSV_LIB::CTSPacketMultiplexer& mux, const uint8_t* p,
                                  bool with_audio) {
  const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  if (pid == 0x111) return mux.VideoInput();
  if (pid == 0x112 && with_audio) return mux.DefaultAudioInput();
  return mux.SystemInput();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace TSV_LIB;
  std::vector<uint8_t> ts(data, data + size);
  ts.resize((size + 187) / 188 * 188, 0xFF);
  for (size_t i = 0; i < ts.size(); i += 188) ts[i] = 0x47;
  const size_t n = ts.size() / 188;
  for (int with_audio = 0; with_audio < 2; ++with_audio) {
    CTSPacketMultiplexer mux;
    CSourcePacketizer packetizer;
    mux.InitSystemTSPacketStream(0x1F0, with_audio != 0);
    mux.InitVideoTSPacketStream(1, 0x111, 1, 0, 41);
    mux.InitDefaultAudioTSPacketStream(0x112, 2);
    for (size_t group = 0; group < n; group += 64) {
      const size_t end = group + 64 < n ? group + 64 : n;
      // Consecutive packets of one input go in with one append.
      for (size_t i = group; i < end;) {
        CBufferManager& in = InputFor(mux, ts.data() + i * 188, with_audio != 0);
        size_t j = i + 1;
        while (j < end && &InputFor(mux, ts.data() + j * 188, with_audio != 0) == &in) ++j;
        in.SetData(ts.data() + i * 188, (j - i) * 188, true);
        i = j;
      }
      const bool last = end == n;
      const uint8_t* out = nullptr;
      uint64_t out_length = 0;
      if (mux.MuxData(&out, &out_length, last, (group & 128) != 0, 376) != 0) break;
      const uint8_t* sp = nullptr;
      uint64_t sp_length = 0;
      packetizer.PacketizeData(out, out_length, &sp, &sp_length, nullptr, last);
    }
  }
  // The raw input as 188-byte packets and as 192-byte source packets.
  for (size_t unit : {size_t{188}, size_t{192}}) {
    CSourcePacketizer p;
    const size_t whole = size / unit * unit;
    const uint8_t* out = nullptr;
    uint64_t out_length = 0;
    p.PacketizeData(data, whole / 2 / unit * unit, &out, &out_length, nullptr, false);
    p.PacketizeData(data + whole / 2 / unit * unit, whole - whole / 2 / unit * unit, &out,
                    &out_length, nullptr, true);
  }
  return 0;
}
