// Fuzz target: NAL unit separation, then parameter sets, SEI and the start of
// slices of whatever units come out.
#include <cstddef>
#include <cstdint>

#include "h264hp_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* ctx = new kvl_h264hp::DecoderContext();
  // Half the inputs go to a fresh state, half on top of what earlier inputs left.
  if (size > 0 && (data[0] & 1)) {
    kvl_h264hp::ClearParmeterSet(*ctx);
    *ctx = kvl_h264hp::DecoderContext();
  }
  KvlH264NALUSeparatorHandle h = nullptr;
  if (KvlH264NALUSeparator_CreateHandle(&h) != 0) return 0;
  uint32_t count = 0;
  // Feed in two uneven chunks to exercise the carried tail.
  const size_t split = size / 3;
  KvlH264NALUSeparator_Parse(h, data, static_cast<uint32_t>(split), &count);
  KvlH264NALUSeparator_Parse(h, data + split, static_cast<uint32_t>(size - split), &count);
  KvlH264NALUSeparator_InterruptParse(h, &count);
  const uint8_t* p = nullptr;
  uint32_t len = 0;
  int32_t type = 0;
  while (KvlH264NALUSeparator_Lock(h, &p, &len, &type) == 0) {
    h264hp_test::Dispatch(*ctx, p, len);
    KvlH264NALUSeparator_Unlock(h);
  }
  KvlH264NALUSeparator_DestroyHandle(h);
  return 0;
}
