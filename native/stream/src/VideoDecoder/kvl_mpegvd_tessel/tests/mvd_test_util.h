// Helpers of the decoder tests: whole-stream decoding through the handle, I420 frames, PSNR.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_mpegvd_tessel/MPVdecoder/MVD.h"

namespace mvdtest {

// frames, damaged and coding_types grow together, one entry per picture, so one index serves all
// three.
struct Frames {
  int width = 0, height = 0;  // luma size of each I420 frame
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int> damaged;       // key 38 after each picture
  std::vector<int> coding_types;  // key 34 after each picture
  int errors = 0;                 // results other than 0 and 1
};

// Reads the two 12-bit sizes after the first sequence start code, which lie in the same place in
// MPEG-1 and MPEG-2. The bytes 5A 04 38 give 0x5A0 = 1440 and 0x438 = 1080. Without a header, w
// and h stay as they were.
inline bool sequence_size(const std::vector<uint8_t>& es, int& w, int& h) {
  for (size_t i = 0; i + 7 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3) {
      w = (es[i + 4] << 4) | (es[i + 5] >> 4);
      h = ((es[i + 5] & 15) << 8) | es[i + 6];
      return true;
    }
  return false;
}

struct Options {
  bool half = false;
  // Must not be 0, since decode_all advances by it.
  size_t chunk = 4096;
  int skip_b = 0;
  int pict_type = MVD_PICT_ALL;
};

// Decodes a whole elementary stream as the stream engine does: chunks, drain, end of data.
inline Frames decode_all(const std::vector<uint8_t>& es, const Options& opt = {}) {
  Frames f;
  int w = 0, h = 0;
  // Each failure of the setup returns a result without frames, so callers have to check that there
  // are some.
  if (!sequence_size(es, w, h)) return f;
  MVD_HANDLE dec = nullptr;
  if (MVD_createHandle(&dec) != MVD_OK) return f;
  int32_t eod = MVD_EOD_FLUSH, type = opt.pict_type, format = MVD_FORMAT_YV12_TEXTURE;
  int32_t on = opt.half ? 1 : 0;
  int32_t ow = opt.half ? w / 2 : w, oh = opt.half ? h / 2 : h;
  MVD_setConfigure(dec, MVD_KEY_END_OF_DATA_MODE, &eod, nullptr);
  MVD_setConfigure(dec, MVD_KEY_OUTPUT_PICT_TYPE, &type, nullptr);
  MVD_setConfigure(dec, MVD_KEY_OUTPUT_FORMAT, &format, nullptr);
  MVD_setConfigure(dec, MVD_KEY_HALF_HORIZONTAL, &on, nullptr);
  MVD_setConfigure(dec, MVD_KEY_HALF_VERTICAL, &on, nullptr);
  MVD_setConfigure(dec, MVD_KEY_PICTURE_SIZE, &ow, &oh);
  int32_t skip = opt.skip_b;
  if (skip) MVD_setConfigure(dec, MVD_KEY_SKIP_B, &skip, nullptr);
  // The settings go in before this call, and the buffer size and stride are read after it has
  // accepted them.
  if (MVD_detectConfigure(dec) != MVD_OK) {
    MVD_deleteHandle(dec);
    return f;
  }
  int32_t size = 0, stride = 0;
  MVD_getConfigure(dec, MVD_KEY_OUTPUT_BUFFER_SIZE, &size, nullptr);
  MVD_getConfigure(dec, MVD_KEY_TEXTURE_STRIDE, &stride, nullptr);
  // One texture serves the whole stream. The decoder writes each picture into it, so take has to
  // copy a picture out before the next MVD_decode call.
  std::vector<uint8_t> tex(size_t(size), 0);
  const int pw = ow, ph = opt.half ? h / 2 : h;
  f.width = pw;
  f.height = ph;
  const int cw = pw / 2, ch = ph / 2;
  // At full size Cr starts at half the width rounded up to whole macroblocks: 1440 gives 720,
  // while 100 would give 56 although a chroma row is only 50 wide. At half size it starts at w /
  // 4.
  const int cr_offset = opt.half ? w / 4 : (w + 15) / 16 * 8;
  // Packs one picture from the texture's stride into tight I420. In the texture, the chroma rows
  // follow the oh luma rows, with Cb at the left and Cr at cr_offset of the same row.
  auto take = [&] {
    std::vector<uint8_t> fr(size_t(pw) * ph + 2 * size_t(cw) * ch);
    uint8_t* u = fr.data() + size_t(pw) * ph;
    uint8_t* v = u + size_t(cw) * ch;
    for (int r = 0; r < ph; ++r) std::memcpy(&fr[size_t(r) * pw], &tex[size_t(r) * stride], pw);
    for (int r = 0; r < ch; ++r) {
      const uint8_t* row = &tex[size_t(oh + r) * stride];
      std::memcpy(u + size_t(r) * cw, row, cw);
      std::memcpy(v + size_t(r) * cw, row + cr_offset, cw);
    }
    f.frames.push_back(std::move(fr));
    int32_t dmg = 0, t = 0;
    MVD_getConfigure(dec, MVD_KEY_PICTURE_DAMAGED, &dmg, nullptr);
    MVD_getConfigure(dec, MVD_KEY_PICTURE_CODING_TYPE, &t, nullptr);
    f.damaged.push_back(dmg);
    f.coding_types.push_back(t);
  };
  for (size_t off = 0; off < es.size(); off += opt.chunk) {
    size_t len = std::min(opt.chunk, es.size() - off);
    MVD_RESULT r = MVD_decode(dec, es.data() + off, uint32_t(len), tex.data());
    // One chunk can complete several pictures, so calls with length 0 fetch the rest before new
    // data goes in. Each MVD_OK stands for one picture in the texture.
    while (r == MVD_OK) {
      take();
      r = MVD_decode(dec, es.data() + off, 0, tex.data());
    }
    if (r != MVD_NEED_DATA) ++f.errors;
  }
  // A null pointer with length 0 signals the end of the data and brings out the held-back pictures
  // one by one. The bound stops a decoder that would go on returning MVD_OK.
  for (int guard = 0; guard < 1000; ++guard) {
    MVD_RESULT r = MVD_decode(dec, nullptr, 0, tex.data());
    if (r != MVD_OK) {
      if (r != MVD_NEED_DATA) ++f.errors;
      break;
    }
    take();
  }
  MVD_deleteHandle(dec);
  return f;
}

// Splits raw I420 frames of the given size.
inline std::vector<std::vector<uint8_t>> split_i420(const std::vector<uint8_t>& raw, int w, int h) {
  // 128x96 gives 12288 + 2 * 3072 = 18432 bytes. A size of 0 would keep the loop from advancing,
  // hence the test on fs; an incomplete last frame is dropped.
  size_t fs = size_t(w) * h + 2 * size_t(w / 2) * (h / 2);
  std::vector<std::vector<uint8_t>> out;
  for (size_t off = 0; fs && off + fs <= raw.size(); off += fs)
    out.emplace_back(raw.begin() + long(off), raw.begin() + long(off + fs));
  return out;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // Equal planes would divide by zero, so they get a fixed 99 dB. If every sample is off by one,
  // the result is 48.1 dB; a bar of 50 dB allows a mean squared error of about 0.65.
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Worst PSNR over the three planes of one I420 frame.
inline double frame_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w,
                         int h) {
  size_t ly = size_t(w) * h, lc = size_t(w / 2) * (h / 2);
  double y = psnr(a.data(), b.data(), ly);
  double u = psnr(a.data() + ly, b.data() + ly, lc);
  double v = psnr(a.data() + ly + lc, b.data() + ly + lc, lc);
  // The worst plane counts, so an error in the small chroma planes is not averaged away by good
  // luma.
  return std::min(y, std::min(u, v));
}

// Reduces full-size I420 frames as the half-resolution output does: even lines, horizontal
// pairs averaged, in every plane.
inline std::vector<uint8_t> reduce_half(const std::vector<uint8_t>& fr, int w, int h) {
  std::vector<uint8_t> out;
  // The average rounds up, so 10 and 13 give 12. An odd last column has no partner and is left
  // out.
  auto plane = [&](const uint8_t* p, int pw, int ph) {
    for (int y = 0; y + 1 < ph + 1 && y < ph; y += 2)
      for (int x = 0; x + 1 < pw; x += 2)
        out.push_back(uint8_t((p[size_t(y) * pw + x] + p[size_t(y) * pw + x + 1] + 1) >> 1));
  };
  plane(fr.data(), w, h);
  plane(fr.data() + size_t(w) * h, w / 2, h / 2);
  plane(fr.data() + size_t(w) * h + size_t(w / 2) * (h / 2), w / 2, h / 2);
  return out;
}

}  // namespace mvdtest
