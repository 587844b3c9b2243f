// Annex B conversion of encoded samples and the SPS rewrite with the transcoder's VUI.
#include <numeric>

#include "kvl_h264_hwenc.h"
#include "platform/videoenc/compression_session.h"

namespace zeph::hwenc {

namespace {

// Turns an encoded sample, whose NAL units carry length fields, into an Annex B access unit with
// start codes. CopySampleBufferToAnnexBStream checks the lengths and looks for B slices through
// SliceType, then writes the delimiter, the parameter sets on sync samples, and the NAL units. An
// SPS goes through RewriteSPS, which keeps the bits before the VUI flag and adds a new VUI with
// BitWriter. PixelAspectRatio stands apart and derives the pixel spacing from picture size and
// display aspect. No state is kept between calls.
class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void bit(uint32_t b) {
    // A zero byte is added at each eighth bit, so only ones need setting and an unfinished last
    // byte is already zero-padded.
    if (count_ % 8 == 0) bytes.push_back(0);
    if (b) bytes.back() |= uint8_t(0x80 >> (count_ % 8));
    ++count_;
  }
  std::vector<uint8_t> bytes;

 private:
  size_t count_ = 0;
};

// slice_type of a slice NAL (first bytes after the header); -1 when it does not read.
int SliceType(const uint8_t* nal, size_t size) {
  // Only the two leading Exp-Golomb fields are read, so a short prefix saves unescaping the whole
  // slice.
  const size_t take = size < 16 ? size : 16;
  std::vector<uint8_t> r = videoenc::NalToRbsp(nal, take);
  size_t pos = 8;
  // Counts zeros up to the first one bit, then reads that many more bits: 00101 has two zeros and
  // the bits 01, so 3 + 1 = 4. Running out of data or a 32nd zero gives -1.
  auto ue = [&]() -> int64_t {
    int zeros = 0;
    while (pos < r.size() * 8 && !((r[pos / 8] >> (7 - pos % 8)) & 1)) {
      ++pos;
      if (++zeros > 31) return -1;
    }
    if (pos >= r.size() * 8) return -1;
    ++pos;
    uint64_t v = 0;
    for (int i = 0; i < zeros; ++i, ++pos) {
      if (pos >= r.size() * 8) return -1;
      v = (v << 1) | ((r[pos / 8] >> (7 - pos % 8)) & 1);
    }
    return int64_t((uint64_t(1) << zeros) - 1 + v);
  };
  if (ue() < 0) return -1;
  const int64_t type = ue();
  // Values 5 to 9 repeat the types 0 to 4, so 6 becomes 1, a B slice.
  return type < 0 ? -1 : int(type % 5);
}

}  // namespace

void PixelAspectRatio(int width, int height, int aspect_x, int aspect_y, int* horizontal,
                      int* vertical) {
  struct Entry {
    int w, h, ax, ay, ph, pv;
  };
  static const Entry kTable[] = {
      {360, 240, 4, 3, 10, 11},  {360, 240, 16, 9, 40, 33}, {720, 480, 4, 3, 10, 11},
      {720, 480, 16, 9, 40, 33}, {720, 576, 4, 3, 12, 11},  {720, 576, 16, 9, 16, 11},
      {480, 480, 4, 3, 15, 11},  {480, 480, 16, 9, 20, 11}, {480, 576, 4, 3, 18, 11},
      {1920, 1088, 16, 9, 1, 1},
  };
  // Reduced first, so that 32:18 also finds the 16:9 rows; zero or negative values count as 1.
  int64_t ax = aspect_x > 0 ? aspect_x : 1, ay = aspect_y > 0 ? aspect_y : 1;
  const int64_t g = std::gcd(ax, ay);
  ax /= g;
  ay /= g;
  // A square display aspect stands for square pixels.
  if (ax == ay) {
    *horizontal = *vertical = 1;
    return;
  }
  for (const Entry& e : kTable) {
    if (e.w == width && e.h == height && e.ax == ax && e.ay == ay) {
      *horizontal = e.ph;
      *vertical = e.pv;
      return;
    }
  }
  // Sizes outside the table: 1440x1080 at 16:9 gives 16 x 1080 : 9 x 1440 = 17280:12960, reduced
  // to 4:3.
  int64_t h = ax * (height > 0 ? height : 1), v = ay * (width > 0 ? width : 1);
  const int64_t d = std::gcd(h, v);
  h /= d;
  v /= d;
  // sar_width and sar_height are 16-bit fields.
  while (h > 65535 || v > 65535) {
    // Rounding up keeps either side from reaching 0, at the cost of a slightly changed ratio.
    h = (h + 1) / 2;
    v = (v + 1) / 2;
  }
  *horizontal = int(h);
  *vertical = int(v);
}

std::vector<uint8_t> RewriteSPS(const uint8_t* sps, size_t size, int sar_h, int sar_v,
                                uint32_t num_units_in_tick, uint32_t time_scale) {
  std::vector<uint8_t> rbsp = videoenc::NalToRbsp(sps, size);
  size_t flag = 0;
  if (!videoenc::FindSPSVUIFlag(rbsp.data(), rbsp.size(), &flag)) return {};
  BitWriter w;
  // Copies the NAL header and the fields up to the flag; whatever followed it, an old VUI
  // included, is left out.
  for (size_t i = 0; i < flag; ++i) w.bit((rbsp[i / 8] >> (7 - i % 8)) & 1);
  w.bit(1);  // vui_parameters_present_flag
  w.bit(1);  // aspect_ratio_info_present_flag
  // 255 is Extended_SAR, which makes the two 16-bit sizes follow.
  w.put(255, 8);
  w.put(uint32_t(sar_h) & 0xFFFF, 16);
  w.put(uint32_t(sar_v) & 0xFFFF, 16);
  w.bit(0);  // overscan_info_present_flag
  w.bit(0);  // video_signal_type_present_flag
  w.bit(0);  // chroma_loc_info_present_flag
  w.bit(1);  // timing_info_present_flag
  w.put(num_units_in_tick, 32);
  w.put(time_scale, 32);
  w.bit(1);  // fixed_frame_rate_flag
  w.bit(0);  // nal_hrd_parameters_present_flag
  w.bit(0);  // vcl_hrd_parameters_present_flag
  w.bit(0);  // pic_struct_present_flag
  w.bit(0);  // bitstream_restriction_flag
  w.bit(1);  // rbsp_stop_one_bit
  return videoenc::RbspToNal(w.bytes.data(), w.bytes.size());
}

std::vector<uint8_t> CopySampleBufferToAnnexBStream(const Sample& s) {
  if (!s.data || s.size == 0 || (s.length_size != 1 && s.length_size != 2 && s.length_size != 4))
    return {};
  // Walk the NAL units first: lengths must stay inside the data.
  struct Unit {
    size_t offset, size;
  };
  std::vector<Unit> units;
  bool has_b = false;
  for (size_t pos = 0; pos < s.size;) {
    if (s.size - pos < size_t(s.length_size)) return {};
    size_t len = 0;
    for (int i = 0; i < s.length_size; ++i) len = (len << 8) | s.data[pos + i];
    pos += size_t(s.length_size);
    // Compared with the bytes left rather than as pos + len, which could overflow.
    if (len > s.size - pos) return {};
    if (len > 0) {
      units.push_back({pos, len});
      const int type = s.data[pos] & 0x1F;
      if ((type == 1 || type == 5) && SliceType(s.data + pos, len) == 1) has_b = true;
    }
    pos += len;
  }
  std::vector<uint8_t> out;
  out.reserve(s.size + units.size() * 3 + 64);
  // Start code and NAL type 9, the delimiter. Its payload byte holds three type bits, a stop bit
  // and zeros: type 2 is 010 1 0000, or 0x50.
  out.insert(out.end(), {0, 0, 0, 1, 9});
  // primary_pic_type: 0 (I) on sync units, 2 (I, P, B) with B slices, else 1 (I, P).
  out.push_back(s.sync ? 0x10 : has_b ? 0x50 : 0x30);
  if (s.sync && s.parameter_sets) {
    for (const auto& ps : *s.parameter_sets) {
      if (ps.empty()) continue;
      out.insert(out.end(), {0, 0, 0, 1});
      if ((ps[0] & 0x1F) == 7) {
        std::vector<uint8_t> sps =
            RewriteSPS(ps.data(), ps.size(), s.sar_h, s.sar_v, s.num_units_in_tick, s.time_scale);
        if (sps.empty()) return {};
        out.insert(out.end(), sps.begin(), sps.end());
      } else {
        out.insert(out.end(), ps.begin(), ps.end());
      }
    }
  }
  for (const Unit& u : units) {
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), s.data + u.offset, s.data + u.offset + u.size);
  }
  return out;
}

}  // namespace zeph::hwenc
