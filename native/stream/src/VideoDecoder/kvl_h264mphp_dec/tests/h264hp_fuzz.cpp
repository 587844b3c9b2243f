// Fuzz target: whole streams through the NAL unit separator and the NAL
// dispatch (parameter sets, SEI, slice headers, pictures, reference lists, DPB,
// output list, end of stream, macroblocks, reconstruction). Half the inputs start from a fresh
// decoder, half continue on the state earlier inputs left.
#include <cstddef>
#include <cstdint>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decode_controller.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_NALUSeparator/kvl_h264_NALUSeparator.h"
#include "tools/h264-decode/order/picture_order.h"

namespace {

// Feeds every unit of the input to a long-lived handle, taking pictures out as
// they become ready.
void FeedPersistent(const uint8_t* data, size_t size) {
  using namespace kvl_h264hp;
  static DispatchHandle* handle = [] {
    auto* h = new DispatchHandle();
    h->context = std::make_unique<DecoderContext>();
    return h;
  }();
  if (handle->dead) {
    handle->~DispatchHandle();
    new (handle) DispatchHandle();
    handle->context = std::make_unique<DecoderContext>();
  }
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
  DecoderContext& ctx = *handle->context;
  while (KvlH264NALUSeparator_Lock(sep, &p, &len, &type) == 0) {
    int32_t status = 0;
    ProcessNALU(*handle, p, len, &status);
    KvlH264NALUSeparator_Unlock(sep);
    if (handle->dead || !ctx.pictures) continue;
    PictureContext& pc = Pics(ctx);
    while (GetHeadPicture(ctx, pc.outputList) && RemoveHeadPicture(ctx, pc.outputList)) {
    }
  }
  KvlH264NALUSeparator_DestroyHandle(sep);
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
