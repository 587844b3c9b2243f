// Sample memory of decoded pictures: one buffer per frame, with views of the
// frame and of its two fields over the same planes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "KVLDSL.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/large_alloc.h"

namespace kvl_h264hp {

struct StorablePicture;

// Margin of samples left and right of every plane row.
constexpr int32_t kImageMargin = 32;

struct ImageView {
  uint8_t* y = nullptr;
  int32_t yWidth = 0, yHeight = 0, yPitch = 0;
  uint8_t* cb = nullptr;
  int32_t cbWidth = 0, cbHeight = 0, cbPitch = 0;
  uint8_t* cr = nullptr;
  int32_t crWidth = 0, crHeight = 0, crPitch = 0;
};

// View indices of an image buffer.
constexpr int32_t kViewFrame = 0;
constexpr int32_t kViewTop = 1;
constexpr int32_t kViewBottom = 2;

struct ImageBuffer {
  ImageView views[3];
  StorablePicture* users[3] = {};
  int32_t useCount = 0;
  LargeBlock samples;  // the Y, Cb and Cr planes, one after the other
  int32_t sizeChanged = 0;
};

// A plain mutex of the thread layer, usable with std::lock_guard.
class KvlMutex {
 public:
  KvlMutex() : handle_(KVLDSL_MUTEX_Create()) {}
  ~KvlMutex() { KVLDSL_MUTEX_Delete(handle_); }
  KvlMutex(const KvlMutex&) = delete;
  KvlMutex& operator=(const KvlMutex&) = delete;
  bool valid() const { return handle_ != nullptr; }
  void lock() { KVLDSL_MUTEX_Lock(handle_); }
  void unlock() { KVLDSL_MUTEX_Unlock(handle_); }

 private:
  KVLDSL_MUTEX_HANDLE handle_;
};

struct ImageBufferManager {
  std::vector<std::unique_ptr<ImageBuffer>> buffers;  // room for 16 at first, doubles
  int32_t width = 0, height = 0;                      // luma samples of a frame
  KvlMutex mutex;
};

// Null without memory.
// An empty manager; null without memory.
std::unique_ptr<ImageBufferManager> AllocateImageBufferManger();
int32_t IsSameSizeImage(const ImageBufferManager* manager, int32_t width, int32_t height);
// 1, or 0 without memory: unused buffers are remade at the new size, used ones
// are remade when they come free.
int32_t SetImageSize(ImageBufferManager* manager, int32_t width, int32_t height);
// The view a picture decodes into (sharing the buffer of its frame or other
// field where it has one), or null without memory.
ImageView* GetImageForPicture(ImageBufferManager* manager, StorablePicture* picture);
void ReturnImageForPicture(ImageBufferManager* manager, StorablePicture* picture);

// Bytes of the luma and of each chroma allocation for a w x h frame.
size_t LumaAllocationBytes(int32_t width, int32_t height);
size_t ChromaAllocationBytes(int32_t width, int32_t height);

}  // namespace kvl_h264hp
