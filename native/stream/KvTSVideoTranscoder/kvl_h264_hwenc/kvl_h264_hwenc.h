// H.264 encoder of the frame transcoder: planar 4:2:0 pictures in, one self-contained Annex B
// access unit per callback out (delimiter, parameter sets with a VUI on sync units, slices).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct KvlH264HWEncCompressedData {
  void* owner;
  uint8_t* data;  // owned by the receiver until ReleaseCompressedStream
  uint32_t size;
};

typedef void (*KvlH264HWEncCallback)(KvlH264HWEncCompressedData* data);

struct KvlH264HWEncInitParam {
  void* owner;
  KvlH264HWEncCallback callback;
  int32_t width;
  int32_t height;
  int32_t aspect_x;
  int32_t aspect_y;
  int32_t stride;      // line stride of the source picture buffer in bytes
  int32_t time_scale;  // time units per second (30000 for 29.97 Hz)
  int32_t frame_tick;  // time units per frame (1001)
  int32_t spare;
  int64_t bit_rate;  // average, bit/s
};

class KvlH264HWEnc {
 public:
  virtual ~KvlH264HWEnc() = default;
  virtual int Initialize(const KvlH264HWEncInitParam* param) = 0;
  // Encodes everything submitted; every callback has run when it returns.
  virtual int Finalize() = 0;
  // picture: luma rows at the stride, then from row `height` half-height rows holding the
  // half-width Cb samples followed by the half-width Cr samples. Copied before returning.
  virtual int Encode(const uint8_t* picture, int64_t presentation_time, bool key_frame) = 0;
  virtual int ReleaseCompressedData(KvlH264HWEncCompressedData* data) = 0;
  virtual int ReleaseCompressedStream(uint8_t* bytes) = 0;
};

// The encoder object, also stored through `out` when it is not null; null when no memory.
// The caller deletes it.
extern "C" KvlH264HWEnc* CreateKvlH264HWEnc(KvlH264HWEnc** out);

namespace zeph::hwenc {

// level_idc of every sequence parameter set the encoder writes (Main profile, level 3.1).
constexpr uint32_t kEncodedLevel = 31;

// Encoder speed settings of the process (x264 preset and threads; 0 threads: automatic).
void setEncoderOptions(const std::string& preset, int threads);

// Pixel aspect (horizontal : vertical spacing) of a picture size shown at aspect_x:aspect_y.
void PixelAspectRatio(int width, int height, int aspect_x, int aspect_y, int* horizontal,
                      int* vertical);

// One encoded sample: NAL units with big-endian length fields of length_size bytes.
struct Sample {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int length_size = 4;
  const std::vector<std::vector<uint8_t>>* parameter_sets = nullptr;
  bool sync = false;
  int sar_h = 1, sar_v = 1;
  uint32_t num_units_in_tick = 1001;
  uint32_t time_scale = 60000;  // of the VUI: two fields per frame tick
};

// Annex B form of a sample; empty when a length field runs past the data or the SPS does
// not parse.
std::vector<uint8_t> CopySampleBufferToAnnexBStream(const Sample& sample);

// The SPS (NAL header included) with its VUI replaced by the transcoder's; empty when it does
// not parse.
std::vector<uint8_t> RewriteSPS(const uint8_t* sps, size_t size, int sar_h, int sar_v,
                                uint32_t num_units_in_tick, uint32_t time_scale);

}  // namespace zeph::hwenc
