// Fuzz target: arbitrary bytes as a transport stream through the GOP data container (with its
// table manager and section reassemblers), the PMT rewriting and the input manager.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Controller/InputTSDataManager.h"
#include "GOPManager/GOPDataContainer.h"
#include "TableManager/PSIRewriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace TSV_LIB;
  // Every 188th byte is made a sync byte so the packets reach the deeper stages.
  std::vector<uint8_t> ts(data, data + size);
  ts.resize((size + 187) / 188 * 188, 0xFF);
  for (size_t i = 0; i < ts.size(); i += 188) ts[i] = 0x47;
  for (uint8_t pickup = 0; pickup < 2; ++pickup) {
    CGOPDataContainer c;
    c.audio_pickup = pickup;
    CPMTDataManager pmt;
    _stChangeVideoInfo info{};
    info.output_stream_type = 0x1B;
    const size_t n = ts.size() / 188;
    for (size_t i = 0; i < n; ++i) {
      if (c.InputData(ts.data() + i * 188, 188, i + 1 == n) != 0) break;
      _stGOPInformation g;
      const std::vector<uint64_t>* offsets = nullptr;
      c.GetGOPData(&g, &offsets);
      if (!g.gop_valid) continue;
      uint64_t sum = 0;
      for (uint64_t o : *offsets) sum += o <= g.video_es_length ? o : 0;
      (void)sum;
      pmt.Initialize(g.pmt_pid, g.video_pid, info, (i & 1) != 0);
      uint8_t changed = 0;
      if (g.pmt_section != nullptr)
        pmt.SetOriginalPMTData(g.pmt_section, g.pmt_section_length, &changed, (i & 2) != 0);
    }
    c.InputData(nullptr, 0, true);
    _stGOPInformation g;
    c.GetGOPData(&g);
  }
  CInputTSDataManager input;
  input.InputData(data, size, true);
  input.GetTSPacketList();
  return 0;
}
