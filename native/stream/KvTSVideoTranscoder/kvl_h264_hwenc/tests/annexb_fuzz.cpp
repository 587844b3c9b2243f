// Annex B conversion and SPS rewrite on arbitrary samples.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvl_h264_hwenc.h"

// Cuts the input into two control bytes, an SPS of at most data[1] bytes and a sample from what
// remains, then runs the Annex B conversion and the SPS rewrite on them. Low bits 0, 1, 2, 3 of
// the first byte select length sizes 1, 1, 2, 4.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int length_size = (data[0] & 3) == 3 ? 4 : (data[0] & 3) == 0 ? 1 : (data[0] & 3);
  const size_t sps_size = data[1] < size - 2 ? data[1] : size - 2;
  std::vector<std::vector<uint8_t>> params;
  params.emplace_back(data + 2, data + 2 + sps_size);
  params.push_back({0x68, 0xCE, 0x38, 0x80});
  zeph::hwenc::Sample s;
  s.data = data + 2 + sps_size;
  s.size = size - 2 - sps_size;
  s.length_size = length_size;
  s.parameter_sets = &params;
  s.sync = (data[0] & 4) != 0;
  s.sar_h = data[0];
  s.sar_v = data[1] | 1;
  (void)zeph::hwenc::CopySampleBufferToAnnexBStream(s);
  (void)zeph::hwenc::RewriteSPS(data + 2, sps_size, 1, 1, 1001, 60000);
  return 0;
}
