/*
 * Lends sample memory to pictures from a pool of reusable buffers. A buffer is one block holding
 * three planes, seen through a frame view and two field views, so a frame and its fields can share
 * the same samples. GetImageForPicture picks the buffer and counts the use, ReturnImageForPicture
 * takes the use back, and a count of 0 makes the buffer available again. A size change remakes
 * idle buffers at once and leaves busy ones until they are next taken. The pool helpers take no
 * lock themselves; their callers hold the manager's mutex.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image_buffer.h"

#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture.h"

namespace kvl_h264hp {

namespace {

// Gives a 32-byte aligned address 32 to 63 bytes past base, which leaves room for the left margin
// of the first row: base 0 gives 32, base 1 gives 64. The 64 spare bytes per plane in MakePlanes
// cover this shift.
uint8_t* Aligned(uint8_t* base) {
  const auto a = reinterpret_cast<uintptr_t>(base);
  return reinterpret_cast<uint8_t*>((a + 63) & ~uintptr_t{31});
}

void ClearViews(ImageBuffer& b) {
  for (auto& v : b.views) v = ImageView();
}

// Allocates the three planes for w x h in one block and lays out the frame and
// field views.
bool MakePlanes(ImageBuffer& b, int32_t w, int32_t h) {
  b.samples.reset();
  ClearViews(b);
  // An empty size succeeds without memory; GetImageForPicture later refuses such a buffer because
  // it has no samples.
  if (w <= 0 || h <= 0) return true;
  // Each plane's allocation size and the room to align it.
  const size_t luma = LumaAllocationBytes(w, h) + 64;
  const size_t chroma = ChromaAllocationBytes(w, h) + 64;
  // Cleared: samples a damaged or partly decoded picture leaves unwritten must not show
  // whatever the memory held before.
  if (!b.samples.allocate(luma + 2 * chroma)) return false;
  // The pitch includes both margins: a width of 1920 gives 1984 for luma and 1024 for chroma.
  const int32_t yPitch = w + 2 * kImageMargin;
  const int32_t cPitch = w / 2 + 2 * kImageMargin;
  uint8_t* y = Aligned(b.samples.get());
  uint8_t* cb = Aligned(b.samples.get() + luma);
  uint8_t* cr = Aligned(b.samples.get() + luma + chroma);
  ImageView& f = b.views[kViewFrame];
  f = {y, w, h, yPitch, cb, w / 2, h / 2, cPitch, cr, w / 2, h / 2, cPitch};
  ImageView& t = b.views[kViewTop];
  // The field views cover the frame's own memory with half the lines and twice the pitch; the
  // bottom field starts one frame row lower.
  t = {y, w, h / 2, 2 * yPitch, cb, w / 2, h / 4, 2 * cPitch, cr, w / 2, h / 4, 2 * cPitch};
  ImageView& bo = b.views[kViewBottom];
  bo = {y + yPitch, w,          h / 2,       2 * yPitch, cb + cPitch, w / 2,
        h / 4,      2 * cPitch, cr + cPitch, w / 2,      h / 4,       2 * cPitch};
  return true;
}

ImageBuffer* getNewImage(ImageBufferManager& m) {
  for (auto& b : m.buffers) {
    if (b->useCount != 0) continue;
    // This buffer was in use when the size changed, so its planes are remade now that nobody holds
    // them.
    if (b->sizeChanged) {
      if (!MakePlanes(*b, m.width, m.height)) return nullptr;
      b->sizeChanged = 0;
    }
    return b.get();
  }
  auto b = std::unique_ptr<ImageBuffer>(new (std::nothrow) ImageBuffer());
  if (!b || !MakePlanes(*b, m.width, m.height)) return nullptr;
  try {
    // Growing the vector moves only the owning pointers, so the view addresses held by pictures
    // stay valid.
    if (m.buffers.size() == m.buffers.capacity())
      m.buffers.reserve(m.buffers.empty() ? 16 : m.buffers.size() * 2);
    m.buffers.push_back(std::move(b));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return m.buffers.back().get();
}

// The structure of a picture must be the same on return as when its image was taken, or the wrong
// users slot is looked at.
int32_t ViewOf(const StorablePicture* p) {
  return p->structure == kTopField      ? kViewTop
         : p->structure == kBottomField ? kViewBottom
                                        : kViewFrame;
}

// Finds the owner by comparing view addresses, as a picture stores only a pointer to its view.
ImageBuffer* BufferOf(ImageBufferManager& m, const StorablePicture* p) {
  if (!p || !p->image) return nullptr;
  for (auto& b : m.buffers) {
    for (auto& v : b->views) {
      if (&v == p->image) return b.get();
    }
  }
  return nullptr;
}

}  // namespace

size_t LumaAllocationBytes(int32_t width, int32_t height) {
  const size_t pitch = size_t(width) + 2 * kImageMargin;
  size_t bytes = size_t(height) * pitch + 32;
  // Room for the rows ExpandPictureHP adds below 16-line pictures. A field of a 32-line frame
  // needs the most: 5 rows for each parity, which makes 10 frame rows.
  if (height <= 32) bytes += 10 * pitch;
  return bytes;
}

size_t ChromaAllocationBytes(int32_t width, int32_t height) {
  return (size_t(width) / 2 + 2 * kImageMargin) * (size_t(height) / 2) + 32;
}

std::unique_ptr<ImageBufferManager> AllocateImageBufferManger() {
  std::unique_ptr<ImageBufferManager> m(new (std::nothrow) ImageBufferManager());
  if (m && !m->mutex.valid()) return nullptr;
  return m;
}

int32_t IsSameSizeImage(const ImageBufferManager* manager, int32_t width, int32_t height) {
  return manager && manager->width == width && manager->height == height;
}

int32_t SetImageSize(ImageBufferManager* manager, int32_t width, int32_t height) {
  if (!manager) return 0;
  std::lock_guard<KvlMutex> lock(manager->mutex);
  for (auto& b : manager->buffers) {
    if (b->useCount == 0) {
      if (!MakePlanes(*b, width, height)) return 0;
      b->sizeChanged = 0;
    } else {
      // Pictures still use these samples, so the buffer keeps its old planes until getNewImage
      // takes it again.
      b->sizeChanged = 1;
    }
  }
  manager->width = width;
  manager->height = height;
  return 1;
}

ImageView* GetImageForPicture(ImageBufferManager* manager, StorablePicture* picture) {
  if (!manager || !picture) return nullptr;
  std::lock_guard<KvlMutex> lock(manager->mutex);
  // A repeated call returns the same view without counting a second use.
  if (picture->image) return picture->image;
  ImageBuffer* buffer = nullptr;
  if (picture->structure == kFrame) {
    // A frame combined from two fields uses its top field's buffer.
    if (!picture->codedAsFrame || picture->poolNumber == kPoolCombinedFrame)
      buffer = BufferOf(*manager, picture->topField ? picture->topField : picture->bottomField);
    if (!buffer) buffer = getNewImage(*manager);
  } else if (picture->codedAsFrame && picture->frame) {
    // A field of a coded frame must show that frame's samples, so no new buffer is taken: if the
    // frame has no image, the field gets none.
    buffer = BufferOf(*manager, picture->frame);
  } else {
    // The other field is looked up directly or through the common frame, so that the second field
    // lands in the buffer of the first.
    const StorablePicture* other =
        picture->structure == kTopField
            ? (picture->bottomField ? picture->bottomField
                                    : (picture->frame ? picture->frame->bottomField : nullptr))
            : (picture->topField ? picture->topField
                                 : (picture->frame ? picture->frame->topField : nullptr));
    buffer = BufferOf(*manager, other);
    if (!buffer) buffer = getNewImage(*manager);
  }
  if (!buffer || !buffer->samples) return nullptr;
  const int32_t view = ViewOf(picture);
  buffer->users[view] = picture;
  // Views are counted separately: a frame and its two fields make three uses, and the buffer is
  // free only after all three are returned.
  ++buffer->useCount;
  picture->image = &buffer->views[view];
  return picture->image;
}

void ReturnImageForPicture(ImageBufferManager* manager, StorablePicture* picture) {
  if (!manager || !picture || !picture->image) {
    if (picture) picture->image = nullptr;
    return;
  }
  std::lock_guard<KvlMutex> lock(manager->mutex);
  ImageBuffer* b = BufferOf(*manager, picture);
  if (b) {
    const int32_t view = ViewOf(picture);
    // The slot is cleared only if it still names this picture, because another one may have taken
    // the same view since.
    if (b->users[view] == picture) b->users[view] = nullptr;
    if (b->useCount > 0) --b->useCount;  // a size-changed buffer is remade when next taken
  }
  picture->image = nullptr;
}

}  // namespace kvl_h264hp
