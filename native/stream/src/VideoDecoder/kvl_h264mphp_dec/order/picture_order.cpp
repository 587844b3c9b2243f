/*
 * Decodes a stream and lists its pictures in output order, each with its description, tick delta
 * and position in decoding order. Chunks go through the separator, each unit through ProcessNALU,
 * and after each unit Drain empties the output list. Pictures are numbered as they are set up, and
 * those numbers become ranks at the end. This relies on keys[i] belonging to out.pictures[i]
 * throughout.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/order/picture_order.h"

#include <algorithm>
#include <map>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decode_controller.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_NALUSeparator/kvl_h264_NALUSeparator.h"

namespace kvl_h264hp {

namespace {

class Separator {
 public:
  Separator() { KvlH264NALUSeparator_CreateHandle(&h_); }
  ~Separator() { KvlH264NALUSeparator_DestroyHandle(h_); }
  Separator(const Separator&) = delete;
  Separator& operator=(const Separator&) = delete;
  KvlH264NALUSeparatorHandle get() const { return h_; }

 private:
  KvlH264NALUSeparatorHandle h_ = nullptr;
};

// Creation number of each picture set up by the dispatch, by record.
using Created = std::map<const StorablePicture*, int64_t>;

// A head without its own entry takes the earlier number of its fields: 4 and 5 give 4. With no
// entry at all it gets INT64_MAX and ranks last.
int64_t CreationOf(const Created& created, const StorablePicture* p) {
  auto it = created.find(p);
  if (it != created.end()) return it->second;
  int64_t best = INT64_MAX;
  for (const StorablePicture* f : {p->topField, p->bottomField}) {
    auto fit = f ? created.find(f) : created.end();
    if (fit != created.end()) best = std::min(best, fit->second);
  }
  return best;
}

void Drain(DispatchHandle& handle, OutputClock& clock, const Created& created,
           std::vector<int64_t>& keys, PictureOrder& out) {
  DecoderContext& ctx = *handle.context;
  if (!ctx.pictures) return;
  PictureContext& pc = Pics(ctx);
  while (StorablePicture* head = GetHeadPicture(ctx, pc.outputList)) {
    OrderedPicture p;
    p.info = DescribePicture(*head);
    p.tickDelta = clock.Advance(*head);
    out.pictures.push_back(p);
    keys.push_back(CreationOf(created, head));
    // If removal fails, the same head would come back forever, so the loop stops.
    if (!RemoveHeadPicture(ctx, pc.outputList)) break;
  }
}

void Count(int32_t status, PictureOrder& out) {
  ++out.units;
  if (status < 0) ++out.failedUnits;
  if (status == kStatusDamaged) ++out.damagedUnits;
}

}  // namespace

PictureOrder DecodePictureOrder(const uint8_t* data, size_t size, size_t chunk) {
  PictureOrder out;
  DispatchHandle handle;
  handle.context = std::make_unique<DecoderContext>();
  OutputClock clock;
  Created created;
  int64_t seq = 0;
  std::vector<int64_t> keys;
  Separator sep;
  if (!sep.get()) return out;
  auto feedUnits = [&]() {
    const uint8_t* p = nullptr;
    uint32_t len = 0;
    int32_t type = 0;
    // The unit's bytes are lent, so Unlock comes after ProcessNALU. Once the handle is dead,
    // remaining units are left in the queue.
    while (!handle.dead && KvlH264NALUSeparator_Lock(sep.get(), &p, &len, &type) == 0) {
      int32_t status = 0;
      ProcessNALU(handle, p, len, &status);
      Count(status, out);
      // Assignment replaces a number left by an earlier picture at the same address.
      if (status == kStatusNewPicture && handle.context->currentPicture)
        created[handle.context->currentPicture] = seq++;
      if (handle.dead) out.dead = 1;
      KvlH264NALUSeparator_Unlock(sep.get());
      Drain(handle, clock, created, keys, out);
    }
  };
  // A chunk of 0 feeds everything at once; the minimum of 1 keeps the step from being zero.
  const size_t step = chunk ? chunk : std::max<size_t>(size, 1);
  for (size_t off = 0; off < size; off += step) {
    uint32_t count = 0;
    const size_t n = std::min(step, size - off);
    KvlH264NALUSeparator_Parse(sep.get(), data + off, static_cast<uint32_t>(n), &count);
    feedUnits();
  }
  uint32_t count = 0;
  KvlH264NALUSeparator_InterruptParse(sep.get(), &count);
  feedUnits();
  // End of stream can release further pictures, so the list is drained once more.
  if (!handle.dead) {
    int32_t status = 0;
    ProcessEOS(handle, &status);
    if (status < 0) ++out.failedUnits;
    Drain(handle, clock, created, keys, out);
  }
  // Decoding positions: the ranks of the creation numbers.
  std::vector<int64_t> sorted = keys;
  // Keys 0, 3, 1 sort to 0, 1, 3 and give decode positions 0, 2, 1. Equal keys share a position.
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < keys.size(); ++i)
    out.pictures[i].decodeIndex = static_cast<int32_t>(
        std::lower_bound(sorted.begin(), sorted.end(), keys[i]) - sorted.begin());
  return out;
}

}  // namespace kvl_h264hp
