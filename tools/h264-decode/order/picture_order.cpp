/*
 * Runs a byte stream through the high-profile decoder's unit dispatch and records its pictures in
 * output order. DecodePictureOrder feeds the separator in chunks, passes each queued unit to
 * ProcessNALU and drains the output list after it. Pictures are numbered as the dispatch reports
 * them, and at the end these numbers are ranked into decoding positions. That ranking relies on
 * keys and out.pictures growing together, one entry per picture.
 */
#include "tools/h264-decode/order/picture_order.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decode_controller.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_NALUSeparator/kvl_h264_NALUSeparator.h"

namespace kvl_h264hp {

namespace {

// Owns one separator handle for a scope; copying is deleted so that the handle is destroyed once.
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

// A record without a number of its own takes the smaller one of its fields: fields numbered 6 and
// 7 give 6. If nothing is known, INT64_MAX ranks it last.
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

// The cropped samples of an output picture as I420.
void CopySamples(const StorablePicture& pic, OrderedPicture& out) {
  const ImageView* v = pic.image;
  // Leaves i420 empty, which DecodeHighProfile takes as a picture not to write.
  if (!v || !v->y || pic.is_skipped) return;
  const int32_t left = pic.crop.flag ? pic.crop.left : 0, top = pic.crop.flag ? pic.crop.top : 0;
  const int32_t w = v->yWidth - left - (pic.crop.flag ? pic.crop.right : 0);
  const int32_t h = v->yHeight - top - (pic.crop.flag ? pic.crop.bottom : 0);
  if (w <= 0 || h <= 0) return;
  out.width = w;
  out.height = h;
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  // The 128 fill is the grey chroma that remains when the picture has no chroma planes. For
  // 1920x1080 the size is 2073600 + 2 * 518400 = 3110400 bytes.
  out.i420.assign(size_t(w) * h + 2 * size_t(cw) * ch, 128);
  uint8_t* d = out.i420.data();
  for (int32_t y = 0; y < h; ++y, d += w)
    std::memcpy(d, v->y + ptrdiff_t(top + y) * v->yPitch + left, size_t(w));
  if (pic.chroma_format_idc == 0 || !v->cb || !v->cr) return;
  for (const auto& [plane, pitch] : {std::pair{v->cb, v->cbPitch}, std::pair{v->cr, v->crPitch}}) {
    // d runs on from the luma rows, so Cb and then Cr land right behind them. Crop offsets are
    // halved for the half-size chroma planes.
    for (int32_t y = 0; y < ch; ++y, d += cw)
      std::memcpy(d, plane + ptrdiff_t(top / 2 + y) * pitch + left / 2, size_t(cw));
  }
}

// Takes everything it needs from the head before removing it, and advances the clock once per
// picture in output order.
void Drain(DispatchHandle& handle, OutputClock& clock, const Created& created,
           std::vector<int64_t>& keys, PictureOrder& out, bool samples) {
  DecoderContext& ctx = *handle.context;
  if (!ctx.pictures) return;
  PictureContext& pc = Pics(ctx);
  while (StorablePicture* head = GetHeadPicture(ctx, pc.outputList)) {
    OrderedPicture p;
    p.info = DescribePicture(*head);
    p.tickDelta = clock.Advance(*head);
    if (samples) CopySamples(*head, p);
    out.pictures.push_back(p);
    keys.push_back(CreationOf(created, head));
    // If removal fails the same head could come back for ever, so the loop ends.
    if (!RemoveHeadPicture(ctx, pc.outputList)) break;
  }
}

void Count(int32_t status, PictureOrder& out) {
  ++out.units;
  if (status < 0) ++out.failedUnits;
  if (status == kStatusDamaged) ++out.damagedUnits;
}

}  // namespace

PictureOrder DecodePictureOrder(const uint8_t* data, size_t size, size_t chunk, bool samples) {
  PictureOrder out;
  DispatchHandle handle;
  handle.context = std::make_unique<DecoderContext>();
  handle.context->decodeSamples = samples ? 1 : 0;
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
    while (!handle.dead && KvlH264NALUSeparator_Lock(sep.get(), &p, &len, &type) == 0) {
      int32_t status = 0;
      ProcessNALU(handle, p, len, &status);
      Count(status, out);
      // Must precede Drain, which looks the number up. Assignment replaces the old number when a
      // record is used again for a later picture.
      if (status == kStatusNewPicture && handle.context->currentPicture)
        created[handle.context->currentPicture] = seq++;
      if (handle.dead) out.dead = 1;
      // The unit stays locked until ProcessNALU is done with p.
      KvlH264NALUSeparator_Unlock(sep.get());
      Drain(handle, clock, created, keys, out, samples);
    }
  };
  // A chunk of 0 means the whole input at once. With size 10 and chunk 4 the pieces are 4, 4 and 2
  // bytes.
  const size_t step = chunk ? chunk : std::max<size_t>(size, 1);
  for (size_t off = 0; off < size; off += step) {
    uint32_t count = 0;
    const size_t n = std::min(step, size - off);
    KvlH264NALUSeparator_Parse(sep.get(), data + off, static_cast<uint32_t>(n), &count);
    feedUnits();
  }
  uint32_t count = 0;
  KvlH264NALUSeparator_InterruptParse(sep.get(), &count);
  // Takes the units still queued once the separator knows that the input has ended.
  feedUnits();
  if (!handle.dead) {
    int32_t status = 0;
    // Pictures still held back for reordering come out here, hence one more Drain.
    ProcessEOS(handle, &status);
    if (status < 0) ++out.failedUnits;
    Drain(handle, clock, created, keys, out, samples);
  }
  // Decoding positions: the ranks of the creation numbers.
  std::vector<int64_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // Creation numbers can have gaps, since a second field may take one too. Keys 0, 3, 1 in output
  // order sort to 0, 1, 3 and give the positions 0, 2, 1.
  for (size_t i = 0; i < keys.size(); ++i)
    out.pictures[i].decodeIndex = static_cast<int32_t>(
        std::lower_bound(sorted.begin(), sorted.end(), keys[i]) - sorted.begin());
  return out;
}

}  // namespace kvl_h264hp
