/*
 * Manages the sample memory of a decoded picture: one zeroed buffer holds the three planes, each
 * with a border around the visible area. Allocate must succeed before the other methods run, since
 * they work through the plane pointers it sets. ExpandEdges writes the border from the visible
 * samples, so it has to run again after those change.
 */
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/picture.h"

#include <cstring>
#include <new>

namespace zeph::h264b {

bool Picture::Allocate(int w_mbs, int h_mbs) {
  if (buffer && w_mbs == width_mbs && h_mbs == height_mbs) {
    reused = true;
    return true;
  }
  // A buffer of the same size was kept above with its old samples; only a new one is cleared. For
  // 352 x 288 the stride is 416, luma takes 146432 bytes and each chroma plane 36608.
  reused = false;
  buffer.reset();
  width_mbs = w_mbs;
  height_mbs = h_mbs;
  width = w_mbs * 16;
  height = h_mbs * 16;
  stride = width + 2 * kLumaPad;
  const size_t luma = size_t(stride) * size_t(height + 2 * kLumaPad);
  const size_t chroma = size_t(stride / 2) * size_t(height / 2 + 2 * kChromaPad);
  buffer_size = luma + 2 * chroma + 64;
  buffer.reset(new (std::nothrow) uint8_t[buffer_size]);
  if (!buffer) {
    width_mbs = height_mbs = 0;
    return false;
  }
  std::memset(buffer.get(), 0, buffer_size);
  uint8_t* base = buffer.get();
  // Moves up by at most 15 bytes, covered by the 64 spare ones, so that each luma row starts on a
  // 16-byte boundary.
  base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
  y = base + size_t(kLumaPad) * stride + kLumaPad;
  uint8_t* cb_plane = base + luma;
  uint8_t* cr_plane = cb_plane + chroma;
  cb = cb_plane + size_t(kChromaPad) * (stride / 2) + kChromaPad;
  cr = cr_plane + size_t(kChromaPad) * (stride / 2) + kChromaPad;
  return true;
}

void Picture::Fill(uint8_t yv, uint8_t cbv, uint8_t crv) {
  for (int r = 0; r < height; ++r) std::memset(y + r * stride, yv, width);
  for (int r = 0; r < height / 2; ++r) {
    std::memset(cb + r * CStride(), cbv, width / 2);
    std::memset(cr + r * CStride(), crv, width / 2);
  }
}

namespace {

// m must not exceed the allocated padding: luma uses 28 of 32, chroma 14 of 16.
void ExpandPlane(uint8_t* origin, int stride, int w, int h, int m) {
  for (int r = 0; r < h; ++r) {
    uint8_t* row = origin + r * stride;
    std::memset(row - m, row[0], m);
    std::memset(row + w, row[w - 1], m);
  }
  // Runs after the sides are filled and copies the widened rows, which also fills the corners.
  for (int r = 1; r <= m; ++r) {
    std::memcpy(origin - r * stride - m, origin - m, w + 2 * m);
    std::memcpy(origin + (h - 1 + r) * stride - m, origin + (h - 1) * stride - m, w + 2 * m);
  }
}

}  // namespace

void Picture::ExpandEdges() {
  ExpandPlane(y, stride, width, height, kLumaEdge);
  ExpandPlane(cb, CStride(), width / 2, height / 2, kChromaEdge);
  ExpandPlane(cr, CStride(), width / 2, height / 2, kChromaEdge);
}

void Picture::CopySamples(const Picture& from) {
  if (from.width != width || from.height != height) return;
  for (int r = 0; r < height; ++r) std::memcpy(y + r * stride, from.y + r * from.stride, width);
  for (int r = 0; r < height / 2; ++r) {
    std::memcpy(cb + r * CStride(), from.cb + r * from.CStride(), width / 2);
    std::memcpy(cr + r * CStride(), from.cr + r * from.CStride(), width / 2);
  }
}

}  // namespace zeph::h264b
