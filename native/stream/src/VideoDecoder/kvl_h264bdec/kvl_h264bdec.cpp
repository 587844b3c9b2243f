// The handle interface of the baseline decoder.
#include "native/stream/src/VideoDecoder/kvl_h264bdec/kvl_h264bdec.h"

#include <cstdint>
#include <memory>
#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/H264BaselineDec.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/cc/colour.h"

namespace {

using zeph::h264b::BaselineDecoder;

// The handle: a cell that holds the inner decoder (empty after a failed clear).
struct Cell {
  std::unique_ptr<BaselineDecoder> dec;
};

Cell* CellOf(KvlH264BDecHandler h) { return static_cast<Cell*>(h); }

// Gives null both for a null handle and for a cell left without a decoder, so callers answer -2 in
// either case.
BaselineDecoder* Dec(KvlH264BDecHandler h) {
  Cell* c = CellOf(h);
  return c ? c->dec.get() : nullptr;
}

// The two codes for a ready picture have no case here; KvH264BDec_Decode handles them before it
// gets this far.
int32_t MapInner(int rc) {
  switch (rc) {
    case zeph::h264b::kInnerNone:
    case zeph::h264b::kInnerNeedMore:
      return 0;
    case zeph::h264b::kInnerSpsStored:
      return 3;
    case zeph::h264b::kInnerBadArgument:
      return -2;
    case zeph::h264b::kInnerNoMemory:
      return -4;
    default:
      return -1;
  }
}

// Measures the picture after cropping, in the colour space set at the time of the call, so
// changing the colour space between decoding and fetching changes the size.
size_t SizeOf(const BaselineDecoder& d, const zeph::h264b::Picture& p, int stride) {
  const int w = p.width - p.crop_left - p.crop_right;
  const int h = p.height - p.crop_top - p.crop_bottom;
  return zeph::h264b::OutputSize(d.colour_space, w, h, stride);
}

int32_t WriteOutput(KvlH264BDecHandler handle, uint8_t* buffer, size_t capacity, int32_t stride,
                    int32_t* number) {
  // Cleared before any check, so every early return leaves 0 in *number.
  if (number) *number = 0;
  BaselineDecoder* d = Dec(handle);
  if (!d) return -2;
  // Looked up before the buffer is checked: with no picture waiting the result is 0 even for a
  // null or misaligned buffer.
  const zeph::h264b::Picture* p = d->NextOutput();
  if (!p) return 0;
  if (!buffer || reinterpret_cast<uintptr_t>(buffer) % 16 != 0 || stride < 0) return -2;
  const int w = p->width - p->crop_left - p->crop_right;
  // A stride of 0 skips this check; a positive one must hold at least a full row of the cropped
  // width.
  if (stride > 0 && stride < zeph::h264b::ColourSpaceStride(d->colour_space, w)) return -2;
  if (SizeOf(*d, *p, stride) > capacity) return -3;
  d->WriteNext(buffer, stride, number);
  return d->WaitingCount() > 0 ? 1 : 0;
}

std::unique_ptr<BaselineDecoder> MakeInner(int analyze_type) {
  // nothrow covers only the allocation of the object itself. A bad_alloc thrown inside the
  // constructor still gets out, which is why callers both test for null and catch.
  auto d = std::unique_ptr<BaselineDecoder>(new (std::nothrow) BaselineDecoder(analyze_type));
  return d;
}

}  // namespace

extern "C" {

int32_t KvH264BDec_CreateHandle(KvlH264BDecHandler* handle) {
  if (!handle) return -2;
  try {
    // The cell is owned here until release, so a failure on the way frees it and leaves *handle
    // unwritten.
    auto cell = std::make_unique<Cell>();
    cell->dec = MakeInner(2);
    if (!cell->dec) return -1;
    cell->dec->maximum_size = KvH264BDecDefaultMaxSize;
    cell->dec->colour_space = 0;
    *handle = cell.release();
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t KvH264BDec_DestroyHandle(KvlH264BDecHandler handle) {
  if (!handle) return -2;
  delete CellOf(handle);
  return 0;
}

int32_t KvH264BDec_Decode(KvlH264BDecHandler handle, const uint8_t* bytes, uint32_t length,
                          KvH264BDecPictureInfo* info) {
  BaselineDecoder* d = Dec(handle);
  if (!d) return -2;
  // Null bytes are accepted with length 0. The fuzz target makes such empty calls after each fetch
  // to reach the pictures still waiting.
  if (!bytes && length) return -2;
  const int rc = d->Decode(bytes, length, false);
  if (rc == zeph::h264b::kInnerReady || rc == zeph::h264b::kInnerReadyDamaged) {
    const zeph::h264b::Picture* p = d->NextOutput();
    const size_t size = SizeOf(*d, *p, 0);
    // Compared as signed values, so a negative maximum refuses every picture.
    if (static_cast<int64_t>(size) <= d->maximum_size) {
      if (info) {
        *info = p->info;
        // Computed for stride 0; a caller that passes a wider stride has to size its buffer for
        // that itself.
        info->outputBytes = static_cast<int32_t>(size);
      }
      return rc == zeph::h264b::kInnerReady ? 1 : 2;
    }
    // An oversized picture is discarded and reported as none, so it cannot be fetched by raising
    // the maximum afterwards.
    d->DropNext();
    return 0;
  }
  return MapInner(rc);
}

int32_t KvH264BDec_GetOutputBufferWithStride(KvlH264BDecHandler handle, uint8_t* buffer,
                                             int32_t stride, int32_t* pictureNumber) {
  BaselineDecoder* d = Dec(handle);
  if (!d) {
    if (pictureNumber) *pictureNumber = 0;
    return -2;
  }
  // A negative maximum would turn into a huge size_t in the cast below; as 0 it lets nothing
  // through.
  const int64_t cap = d->maximum_size < 0 ? 0 : d->maximum_size;
  return WriteOutput(handle, buffer, static_cast<size_t>(cap), stride, pictureNumber);
}

int32_t KvH264BDec_GetOutputBuffer(KvlH264BDecHandler handle, uint8_t* buffer,
                                   int32_t* pictureNumber) {
  return KvH264BDec_GetOutputBufferWithStride(handle, buffer, 0, pictureNumber);
}

int32_t KvH264BDec_GetOutputBufferWithSize(KvlH264BDecHandler handle, uint8_t* buffer,
                                           size_t bufferSize, int32_t stride,
                                           int32_t* pictureNumber) {
  // Only bufferSize limits the write here; the configured maximum is not consulted.
  return WriteOutput(handle, buffer, bufferSize, stride, pictureNumber);
}

int32_t KvH264BDec_SetConfiguration(KvlH264BDecHandler handle, int32_t key, int32_t value) {
  BaselineDecoder* d = Dec(handle);
  if (!d) return -2;
  switch (key) {
    case KvH264BDecKeyColorSpace:
      // The cast folds both bounds into one test: -1 becomes 4294967295 and is refused like 7.
      if (static_cast<uint32_t>(value) > 6) return -2;
      d->colour_space = value;
      return 0;
    case KvH264BDecKeyMaximumSize:
      d->maximum_size = value;
      return 0;
    case KvH264BDecKeyBackgroundColor:
      d->SetBackground(value);
      return 0;
    case KvH264BDecKeyDeblocking:
      d->deblocking_mode = value;
      return 0;
    case KvH264BDecKeyAnalyzeType:
      try {
        d->SetAnalyzeType(value == 0 ? 0 : 2);
      } catch (const std::bad_alloc&) {
        return -4;
      }
      return 0;
    default:
      // Unknown keys are ignored and still report success.
      return 0;
  }
}

// Resets by building a new decoder and carrying the five settings over, so the handle stays valid
// while the stream state is lost.
int32_t KvH264BDec_Clear(KvlH264BDecHandler handle) {
  Cell* c = CellOf(handle);
  if (!c) return -2;
  int64_t max_size = KvH264BDecDefaultMaxSize;
  int type = 2, cs = 0, bg = 0, deblock = 0;
  const bool had = c->dec != nullptr;
  if (had) {
    max_size = c->dec->maximum_size;
    type = c->dec->analyze_type();
    cs = c->dec->colour_space;
    bg = c->dec->bg_type;
    deblock = c->dec->deblocking_mode;
  }
  // Destroyed before its successor is built, so the two never take up memory together. If building
  // fails the cell stays empty, and calls that need a decoder return -2 until a later clear
  // succeeds.
  c->dec.reset();
  try {
    c->dec = MakeInner(type);
  } catch (const std::bad_alloc&) {
    c->dec.reset();
  }
  if (!c->dec) return -4;
  c->dec->maximum_size = max_size;
  c->dec->colour_space = cs;
  c->dec->SetBackground(bg);
  c->dec->deblocking_mode = deblock;
  // After an earlier failed clear the decoder is back with default settings, and -1 tells the
  // caller that its own were lost.
  return had ? 0 : -1;
}

int32_t KvH264BDec_SetKvH264BDecPictureInfo(KvlH264BDecHandler handle, const uint8_t* bytes,
                                            uint32_t length) {
  BaselineDecoder* d = Dec(handle);
  if (!d) return -2;
  // Unlike KvH264BDec_Decode, this refuses null bytes even when length is 0.
  if (!bytes) return -2;
  return MapInner(d->Decode(bytes, length, true));
}

int32_t KvH264BDec_GetKvH264BDecPictureInfo(KvlH264BDecHandler handle,
                                            KvH264BDecPictureInfo* info) {
  BaselineDecoder* d = Dec(handle);
  if (!d || !info) return -2;
  return d->LatestInfo(info) ? 3 : 0;
}

int32_t KvH264BDec_GetVersion(void) { return 0x06000101; }

int32_t ConvertPictureInfosToKvH264BDecPictureInfo(const KvH264BDecPictureInfo* source,
                                                   KvH264BDecPictureInfo* destination,
                                                   int32_t byteCount) {
  if (!source || !destination) return -2;
  *destination = *source;
  destination->outputBytes = byteCount;
  return 0;
}

}  // extern "C"
