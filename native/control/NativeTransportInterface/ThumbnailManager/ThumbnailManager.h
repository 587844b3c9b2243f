// Recording thumbnails: the first decoded picture of a recording, scaled,
// converted to RGB and stored as a JPEG file beside the recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Converts and encodes one frame at a fixed thumbnail size.
class ThumbnailBuilder {
 public:
  ThumbnailBuilder(int width, int height) : width_(width), height_(height) {}
  virtual ~ThumbnailBuilder() = default;

  // Frame: YUV 4:2:0, height rows of luma then height / 2 rows of chroma
  // (Cb then Cr halves), each row stride bytes, stored bottom row first.
  // Writes the JPEG bytes to out. 0, or -1 (out length 0) when the frame is
  // smaller than the thumbnail or its bytes do not cover it.
  int ConvertImage(const uint8_t* frame, size_t size, int width, int height, int stride,
                   bool fullWidth, std::vector<uint8_t>* out, size_t* outLength) const;

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
};

// Nearest-neighbour reduction of a bottom-up 4:2:0 frame to tw x th RGB
// pixels (BT.709 limited range). The RGB rows come out top-down.
// False when the frame's size does not cover width, height and stride.
bool ConvertYuv420ToReducedBitmap(const uint8_t* frame, size_t size, int width, int height,
                                  int stride, int tw, int th, uint8_t* rgb);

// Encodes width x height 24-bit RGB pixels as a JPEG at the highest quality.
// 0, or -1 when the encoder fails.
int createThumbnail(int width, int height, const uint8_t* rgb, std::vector<uint8_t>* out,
                    size_t* outLength);

class ThumbnailManager {
 public:
  static ThumbnailManager& sharedInstance();

  // The longest thumbnail path remembered.
  static constexpr size_t kMaxPathLength = 4096;

  // Remembers the thumbnail path of the recording being made; a null path
  // changes nothing, an over-long one forgets the previous path.
  void setRecInfo(const char* path, size_t length);
  // Makes and stores the thumbnail once per registered path. The frame is
  // top-down as decoded.
  void createThumbnail(const uint8_t* frame, size_t size, int width, int height, int stride);
  // Writes the bytes to the registered path, replacing the file. -1 when it
  // cannot be written.
  int saveThumbnail(const uint8_t* bytes, size_t length);

  // The whole file, or nothing when it cannot be opened or read whole.
  static std::optional<std::vector<uint8_t>> getThumbnail(const char* path);
  // The thumbnail of recording programNo in folder ("/rec<n>.dat"); empty when
  // there is none.
  static std::vector<uint8_t> getThumbnailOfRecording(const char* folder, int64_t programNo);

  std::string registeredPath() const;

  // For NativeTransportImpl::setRecInfoHook: registers the path with the
  // shared manager.
  static void recInfoHook(void* context, const char* path, uint32_t length);

 private:
  ThumbnailManager() = default;
  int saveLocked(const uint8_t* bytes, size_t length, bool onlyIfAbsent);

  mutable std::mutex mutex_;
  std::string path_;
};

// Entry of the video decoder: the first decoded picture while recording.
extern "C" void YUVDataFrom_vantor_lt_kv_stream(const unsigned char* data, unsigned int size,
                                                int width, int height, int stride);
