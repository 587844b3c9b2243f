#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/output_list.h"

#include <mutex>
#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"

namespace kvl_h264hp {

namespace {

bool IsOpenFor(const StorablePicture* listed, const StorablePicture* incoming) {
  return listed->outputOrderState == kOutputOpen ||
         (listed->outputOrderState == kOutputClosedForView &&
          listed->mvc.view_id != incoming->mvc.view_id);
}

bool Released(const StorablePicture* p) { return p->releasedForOutput || p->outputImmediately; }

}  // namespace

void InsertOutputList(DecoderContext& ctx, OutputList& list, StorablePicture* picture) {
  if (!picture || picture->notForOutput) return;
  auto& v = list.pictures;
  size_t at = v.size();
  for (size_t i = 0; i < v.size(); ++i) {
    const StorablePicture* p = v[i];
    if (!IsOpenFor(p, picture)) continue;
    if (p->poc > picture->poc ||
        (p->poc == picture->poc && p->mvc.view_order_index > picture->mvc.view_order_index)) {
      at = i;
      break;
    }
  }
  try {
    if (v.size() == v.capacity()) {
      size_t cap = 8;
      while (cap <= v.size()) cap *= 2;
      v.reserve(cap);
    }
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), picture);
  } catch (const std::bad_alloc&) {
    RaiseError(&ctx.errorCode, kErrNoMemory);
  }
  for (StorablePicture* p : {picture, picture->topField, picture->bottomField}) {
    if (!p) continue;
    {
      // Workers read the flag when they drop a picture's last reference.
      std::lock_guard<KvlMutex> lock(Pics(ctx).referenceCountMutex);
      p->inOutputList = 1;
    }
    AddRefToStorablePicture(ctx, p);
  }
}

void FixOutputOrder(OutputList& list, int32_t view_id, int32_t all) {
  for (StorablePicture* p : list.pictures) {
    if (all || view_id == -1) {
      p->outputOrderState = kOutputClosed;
    } else if (p->mvc.view_id == view_id && p->outputOrderState != kOutputClosed) {
      p->outputOrderState = kOutputClosedForView;
    }
  }
}

int32_t IsLockable(DecoderContext& ctx, StorablePicture* picture) {
  return picture && Released(picture) && IsPictureReconstructed(ctx, picture);
}

int32_t GetOutputSize(DecoderContext& ctx, OutputList& list) {
  int32_t n = 0;
  for (StorablePicture* p : list.pictures) {
    if (!IsLockable(ctx, p)) break;
    ++n;
  }
  return n;
}

StorablePicture* GetHeadPicture(DecoderContext& ctx, OutputList& list) {
  if (list.pictures.empty()) return nullptr;
  StorablePicture* head = list.pictures.front();
  return IsLockable(ctx, head) ? head : nullptr;
}

int32_t RemoveHeadPicture(DecoderContext& ctx, OutputList& list) {
  StorablePicture* head = GetHeadPicture(ctx, list);
  if (!head) return 0;
  list.pictures.erase(list.pictures.begin());
  reduceReference(ctx, head);
  return 1;
}

int32_t WaitHeadPicture(OutputList& list, int32_t* failed) {
  if (list.pictures.empty()) return 0;
  StorablePicture* head = list.pictures.front();
  if (!Released(head)) return 0;
  if (KVLDSL_SEMAPHORE_WaitOne(head->reconstructSemaphore) != 0) {
    if (failed) *failed = 1;
  } else {
    KVLDSL_SEMAPHORE_Release(head->reconstructSemaphore);
  }
  return 1;
}

int32_t RemoveDPBPicture(DecoderContext& ctx, OutputList& list, StorablePicture* picture) {
  if (!picture || Released(picture)) return 0;
  for (size_t i = 0; i < list.pictures.size(); ++i) {
    if (list.pictures[i] != picture) continue;
    list.pictures.erase(list.pictures.begin() + static_cast<std::ptrdiff_t>(i));
    reduceReference(ctx, picture);
    return 1;
  }
  return 0;
}

void ClearOutputList(DecoderContext& ctx, OutputList& list) {
  std::vector<StorablePicture*> pictures;
  pictures.swap(list.pictures);
  for (StorablePicture* p : pictures) reduceReference(ctx, p);
}

void reduceReference(DecoderContext& ctx, StorablePicture* picture) {
  if (!picture) return;
  StorablePicture* top = picture->topField;
  StorablePicture* bottom = picture->bottomField;
  {
    std::lock_guard<KvlMutex> lock(Pics(ctx).referenceCountMutex);
    for (StorablePicture* p : {picture, top, bottom}) {
      if (p) p->inOutputList = 0;
    }
  }
  ReleaseStorablePicture(ctx, top);
  ReleaseStorablePicture(ctx, bottom);
  ReleaseStorablePicture(ctx, picture);
}

}  // namespace kvl_h264hp
