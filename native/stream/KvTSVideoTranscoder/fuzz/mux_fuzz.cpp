// Fuzz target: arbitrary packets as system packets and video packets through the multiplexer,
// then its output and the raw input through the source packetizer and its scheduler.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BufferingWatcher/TSPacketMultiplexer.h"
#include "SourcePacketizer/SourcePacketizer.h"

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
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = ts.data() + i * 188;
      const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
      CBufferManager& in = pid == 0x111                 ? mux.VideoInput()
                           : pid == 0x112 && with_audio ? mux.DefaultAudioInput()
                                                        : mux.SystemInput();
      in.SetData(p, 188, true);
      const bool last = i + 1 == n;
      if (!last && i % 64 != 63) continue;
      const uint8_t* out = nullptr;
      uint64_t out_length = 0;
      if (mux.MuxData(&out, &out_length, last, (i & 128) != 0, 376) != 0) break;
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
