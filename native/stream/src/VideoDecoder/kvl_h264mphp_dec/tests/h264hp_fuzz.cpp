// Fuzz target: whole streams through the NAL unit separator and the decoder
// (parameter sets, SEI, slice headers, pictures, reference lists, DPB, output
// list, end of stream, macroblocks, motion, reconstruction). Half the inputs
// go to a long-lived KvlH264HPDec_ handle (with one worker, a skip level and
// a deblocking behaviour taken from the input, Lock and Unlock of every ready
// picture, a drain at the end), half to a fresh decoder of the picture-order
// driver.
#include <cstddef>
#include <cstdint>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/kvl_h264_HPDecoder.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_NALUSeparator/kvl_h264_NALUSeparator.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_processor_info/kvl_processor_info.h"
#include "tools/h264-decode/order/picture_order.h"

namespace {

void Take(KvlH264HPDecHandle* h, int32_t ready) {
  for (int32_t i = 0; i < ready; ++i) {
    KvlH264HPDecPictureInfo info;
    if (KvlH264HPDec_Lock(h, &info) != 0) return;
    // Touch the first and last sample of each plane the record describes.
    volatile uint8_t sink = 0;
    if (info.y_plane && info.y_width > 0 && info.y_height > 0)
      sink = sink + info.y_plane[0] +
             info.y_plane[ptrdiff_t(info.y_height - 1) * info.y_stride + info.y_width - 1];
    if (info.u_plane && info.u_width > 0 && info.u_height > 0)
      sink = sink + info.v_plane[ptrdiff_t(info.v_height - 1) * info.v_stride + info.v_width - 1];
    KvlH264HPDec_Unlock(h);
  }
}

void FeedPersistent(const uint8_t* data, size_t size) {
  static KvlH264HPDecHandle* handle = [] {
    zeph::kvl::setProcessorCountOverride(1);
    KvlH264HPDecHandle* h = nullptr;
    KvlH264HPDec_CreateHandle(&h);
    return h;
  }();
  if (!handle) return;
  const int32_t skip = size > 1 ? data[1] % 6 : 0;
  KvlH264HPDec_SetBehaviors(handle, {size > 2 ? data[2] % 3 : 0, 0});
  KvlH264NALUSeparatorHandle sep = nullptr;
  if (KvlH264NALUSeparator_CreateHandle(&sep) != 0) return;
  uint32_t count = 0;
  const size_t split = size / 3;
  KvlH264NALUSeparator_Parse(sep, data, static_cast<uint32_t>(split), &count);
  KvlH264NALUSeparator_Parse(sep, data + split, static_cast<uint32_t>(size - split), &count);
  KvlH264NALUSeparator_InterruptParse(sep, &count);
  const uint8_t* p = nullptr;
  uint32_t len = 0;
  int32_t type = 0;
  bool dead = false;
  while (!dead && KvlH264NALUSeparator_Lock(sep, &p, &len, &type) == 0) {
    int32_t ready = 0;
    dead = KvlH264HPDec_Decode(handle, p, static_cast<int32_t>(len), &ready, skip) ==
           KVL_H264HPDEC_E_DEAD;
    KvlH264NALUSeparator_Unlock(sep);
    Take(handle, ready);
  }
  KvlH264NALUSeparator_DestroyHandle(sep);
  // Every other input ends with a drain.
  for (int32_t ready = 1; !dead && size > 3 && (data[3] & 1) && ready > 0;) {
    dead = KvlH264HPDec_FinishDecode(handle, 0, &ready) == KVL_H264HPDEC_E_DEAD;
    Take(handle, ready);
  }
  if (dead) {
    KvlH264HPDec_DestroyHandle(handle);
    handle = nullptr;
    KvlH264HPDec_CreateHandle(&handle);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && (data[0] & 1)) {
    FeedPersistent(data, size);
  } else {
    kvl_h264hp::DecodePictureOrder(data, size, size / 3 + 1, true);
  }
  return 0;
}
