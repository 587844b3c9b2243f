// H.264 compression session: pictures in, length-prefixed access units out on a worker
// thread of the session. Back end: libx264.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeph::videoenc {

enum Status : int32_t {
  kOk = 0,
  kErrorArgument = -1,  // bad size, null buffer, property out of range
  kErrorState = -2,     // property change after encoding started, session invalidated
  kErrorEncoder = -3,   // the encoder refused its settings or a picture
  kErrorNoMemory = -4,
};

// Three-plane 4:2:0 picture of the session's size (planes Y, Cb, Cr).
class PixelBuffer {
 public:
  PixelBuffer(int width, int height, int row_alignment);
  uint8_t* plane(int i) { return planes_[i]; }
  int bytesPerRow(int i) const { return rows_[i]; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  std::vector<uint8_t> memory_;
  uint8_t* planes_[3] = {};
  int rows_[3] = {};
};

// A pool of pixel buffers; a buffer goes back to the pool when its last holder lets go.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
 public:
  PixelBufferPool(int width, int height, int row_alignment)
      : width_(width), height_(height), alignment_(row_alignment) {}
  std::shared_ptr<PixelBuffer> createPixelBuffer();

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PixelBuffer>> free_;
  int width_, height_, alignment_;
};

// Parameter sets and framing of the session's output.
struct FormatDescription {
  std::vector<std::vector<uint8_t>> parameter_sets;  // SPS (without VUI), then PPS
  int nal_length_size = 4;
  bool has_pixel_aspect = false;
  int pixel_aspect_h = 1, pixel_aspect_v = 1;
};

struct EncodedFrame {
  int32_t status = kOk;
  bool sync = false;              // an IDR access unit
  const uint8_t* data = nullptr;  // NAL units, each after a big-endian length field
  size_t size = 0;
  std::shared_ptr<const FormatDescription> format;
  int64_t pts = 0;  // output presentation time in time_scale units
  int64_t dts = 0;
  int32_t time_scale = 0;
};

using OutputCallback = std::function<void(const EncodedFrame&)>;

enum class Profile { kH264Main31 };
enum class EntropyMode { kCABAC, kCAVLC };

class CompressionSession {
 public:
  // The session for pictures of width x height; outputs arrive on `callback` from the
  // session's own thread. Null with *status set when the size is unusable.
  static std::unique_ptr<CompressionSession> create(int width, int height, int row_alignment,
                                                    OutputCallback callback, int32_t* status);
  ~CompressionSession();
  CompressionSession(const CompressionSession&) = delete;
  CompressionSession& operator=(const CompressionSession&) = delete;

  // Properties: taken until the first picture is submitted (kErrorState afterwards).
  int32_t setRealTime(bool on);
  int32_t setAllowFrameReordering(bool on);
  int32_t setExpectedFrameRate(double fps);
  int32_t setPixelAspectRatio(int horizontal, int vertical);
  int32_t setProfileLevel(Profile profile);
  int32_t setEntropyMode(EntropyMode mode);
  int32_t setAverageBitRate(int64_t bits_per_second);
  int32_t setMaxKeyFrameInterval(int frames);
  int32_t setPreset(const std::string& preset);  // an x264 preset name, default "veryfast"
  int32_t setThreads(int threads);               // 0: the encoder decides

  std::shared_ptr<PixelBufferPool> pixelBufferPool() { return pool_; }

  // Queues a picture with its presentation time (pts / time_scale seconds). The session holds
  // the buffer until it has been encoded; it then goes back to its pool.
  int32_t encodeFrame(std::shared_ptr<PixelBuffer> picture, int64_t pts, int32_t time_scale);
  // Encodes everything submitted and returns once every output callback has run. A later
  // picture starts a new coded stream (beginning with a sync frame).
  int32_t completeFrames();
  // Drops pending pictures and stops the session; every later call answers kErrorState.
  void invalidate();

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Job {
    std::shared_ptr<PixelBuffer> picture;  // null: flush marker
    int64_t pts = 0;
    int32_t time_scale = 0;
    uint64_t ticket = 0;
  };
  class Encoder;

  CompressionSession(int width, int height, int row_alignment, OutputCallback callback);
  void run();
  int32_t checkConfigurable();

  const int width_, height_;
  OutputCallback callback_;
  std::shared_ptr<PixelBufferPool> pool_;

  // Settings.
  bool real_time_ = false;
  bool reordering_ = true;
  double fps_ = 30000.0 / 1001.0;
  int par_h_ = 0, par_v_ = 0;
  bool cabac_ = true;
  int64_t bit_rate_ = 0;
  int keyint_ = 15;
  std::string preset_ = "veryfast";
  int threads_ = 0;

  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job> jobs_;
  bool started_ = false;
  bool stopping_ = false;
  bool invalid_ = false;
  uint64_t next_ticket_ = 1;
  uint64_t finished_ticket_ = 0;
  int32_t error_ = kOk;
  std::unique_ptr<Encoder> encoder_;  // used by the worker only
  std::thread worker_;
};

// NAL payload without emulation-prevention bytes, and back.
std::vector<uint8_t> NalToRbsp(const uint8_t* nal, size_t size);
std::vector<uint8_t> RbspToNal(const uint8_t* rbsp, size_t size);
// Bit position (from the start of the NAL header byte, in the RBSP) of an SPS's
// vui_parameters_present_flag; false when the SPS does not parse.
bool FindSPSVUIFlag(const uint8_t* rbsp, size_t size, size_t* bit_position);

// The SPS with its VUI removed: vui_parameters_present_flag cleared and the rest of the
// payload cut off. Empty when the SPS does not parse.
std::vector<uint8_t> StripSPSVUI(const uint8_t* sps, size_t size);

}  // namespace zeph::videoenc
