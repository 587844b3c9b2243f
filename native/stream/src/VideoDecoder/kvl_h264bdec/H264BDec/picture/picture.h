// Decoded pictures: padded sample planes and the values that reference
// marking and output need.
#pragma once

#include <cstdint>
#include <memory>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/kvl_h264bdec.h"

namespace zeph::h264b {

inline constexpr int kLumaPad = 32;    // allocated border of the luma plane
inline constexpr int kChromaPad = 16;  // allocated border of the chroma planes
inline constexpr int kLumaEdge = 28;   // samples replicated around a finished picture
inline constexpr int kChromaEdge = 14;

struct Picture {
  // Samples.
  int width_mbs = 0, height_mbs = 0;
  int width = 0, height = 0;  // 16 x size in macroblocks
  int stride = 0;             // luma; chroma uses stride / 2
  std::unique_ptr<uint8_t[]> buffer;
  size_t buffer_size = 0;
  uint8_t* y = nullptr;
  uint8_t* cb = nullptr;
  uint8_t* cr = nullptr;
  bool reused = false;  // the last allocation kept the buffer of the same size

  // Cropping in luma samples.
  int crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;

  // Identity and order.
  uint32_t serial = 0;  // unique per picture made, to tell reference pictures apart
  int number = 0;       // decode-order number
  int frame_num = 0;
  int frame_num_wrap = 0;
  int top_poc = 0, bottom_poc = 0, poc = 0;
  bool idr = false;
  bool is_reference = false;  // nal_ref_idc != 0
  bool mmco5 = false;

  // Marking.
  bool short_term = false;
  bool long_term = false;
  int long_term_idx = 0;
  bool non_existing = false;  // stands in for a frame_num gap

  // State.
  bool finished = false;
  bool waiting_output = false;  // released and not yet handed out
  bool damaged = false;
  KvH264BDecPictureInfo info{};

  bool IsRef() const { return short_term || long_term; }
  int CStride() const { return stride / 2; }

  // (Re)allocates the planes for a size in macroblocks; false when memory ran out.
  bool Allocate(int w_mbs, int h_mbs);
  // Fills the visible area with one colour.
  void Fill(uint8_t yv, uint8_t cbv, uint8_t crv);
  // Replicates the edge samples into the border.
  void ExpandEdges();
  // Copies the visible samples of another picture of the same size.
  void CopySamples(const Picture& from);
};

}  // namespace zeph::h264b
