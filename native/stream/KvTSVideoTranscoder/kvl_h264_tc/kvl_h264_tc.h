// Frame transcoder: MPEG-2 pictures decoded at half the source's width and height, scaled to
// the encoder's size when it differs, and encoded as H.264; encoded access units wait in a
// queue until collected.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "native/stream/KvTSVideoTranscoder/kvl_h264_hwenc/kvl_h264_hwenc.h"

class KvlH264TC {
 public:
  struct DecodeParam {
    int32_t codec_type;
    int32_t width;  // input (source) size; 0: taken from the first sequence header
    int32_t height;
    int32_t horizontal_divisor;
    int32_t vertical_divisor;
  };
  struct EncodeParam {
    int32_t codec_type;
    int32_t width;
    int32_t height;
    int32_t aspect_x;
    int32_t aspect_y;
    int32_t profile = 100;
    int32_t level = 41;
    int32_t option = 1;
    int32_t bit_rate;       // bit/s
    int32_t peak_bit_rate;  // bit/s, not used by the encoder
    int32_t frame_rate;     // frames per second x 1000
  };
  struct TranscodeParam {
    DecodeParam decode;
    EncodeParam encode;
  };
  struct OutBuf {
    uint8_t* data;
    uint32_t size;
  };

  KvlH264TC();
  ~KvlH264TC();
  KvlH264TC(const KvlH264TC&) = delete;
  KvlH264TC& operator=(const KvlH264TC&) = delete;

  // 0, -5 when already initialised, -1 when the encoder cannot be set up.
  int Initialize(const TranscodeParam& param);
  // Decodes the bytes and encodes every picture they complete; 0 or -3.
  int Transcode(const uint8_t* data, uint32_t length, uint32_t* count);
  uint32_t GetNumOfTranscodedFrames();
  // Oldest queued access unit (size 0 when none); the caller owns it until ReleaseFrame.
  int GetFrame(uint8_t** data, uint32_t* size);
  int ReleaseFrame(uint8_t* data);
  // Drains the decoder and the encoder; *count = queued access units. Not initialised after.
  int Finalize(uint32_t* count);

  static bool IsDecSucceeded(uint32_t result) { return result == 0 || result == 1; }
  // Timing pair (time scale, 1001) of a frame rate in thousandths.
  static int32_t TimeScaleOf(int32_t frame_rate);

 private:
  static void PostEncode(KvlH264HWEncCompressedData* data);
  int SetUpDecoder(int32_t source_width, int32_t source_height);
  int EncodePicture();
  int DrainDecoder(uint32_t* count);
  void DestroyHandles();

  std::recursive_mutex mutex_;  // decoding and encoding against teardown
  std::mutex queue_mutex_;      // the output queue, shared with the encoder's thread
  std::deque<OutBuf> queue_;
  void* decoder_ = nullptr;
  std::unique_ptr<KvlH264HWEnc> encoder_;
  TranscodeParam param_{};
  bool initialised_ = false;
  bool decoder_ready_ = false;
  int32_t decode_width_ = 0, decode_height_ = 0, source_width_ = 0;
  std::vector<uint8_t> picture_;  // decoder output
  int32_t stride_ = 0;
  std::vector<uint8_t> scaled_;  // encoder input when the sizes differ
  int32_t scaled_stride_ = 0;
  std::vector<uint8_t> pending_;  // input held until a sequence header gives the source size
};
