#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_info.h"

#include <numeric>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture.h"

namespace kvl_h264hp {

namespace {

struct SarEntry {
  int32_t w, h;
};

// Table E-1 of H.264, aspect_ratio_idc 1 to 16.
constexpr SarEntry kSar[17] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                               {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                               {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// Sample aspects that make these frame sizes exactly 4:3 or 16:9.
struct ExactEntry {
  int32_t idc, w, h;
  SarEntry sar;
};
constexpr ExactEntry kExact[] = {
    {2, 720, 576, {16, 15}}, {3, 720, 480, {8, 9}},   {4, 720, 576, {64, 45}},
    {5, 720, 480, {32, 27}}, {6, 480, 576, {32, 15}}, {7, 480, 480, {16, 9}},
    {10, 480, 576, {8, 5}},  {11, 480, 480, {4, 3}},
};

bool HasPicStruct(const StorablePicture& p) {
  return p.picTimingPresent && p.picTiming.pic_struct_present_flag;
}

}  // namespace

void DisplayAspect(int32_t idc, int32_t sarWidth, int32_t sarHeight, int32_t w, int32_t h,
                   uint32_t* x, uint32_t* y) {
  SarEntry sar{1, 1};
  if (idc == 255) {
    sar = {sarWidth, sarHeight};
  } else {
    bool found = false;
    for (const auto& e : kExact) {
      if (e.idc == idc && e.w == w && e.h == h) {
        sar = e.sar;
        found = true;
      }
    }
    if (!found && idc >= 1 && idc <= 16) sar = kSar[idc];
  }
  uint32_t ax = 0, ay = 0;
  if (w == 0 || h == 0) {
    ax = 4;
    ay = 3;
  } else if (sar.w == 0 || sar.h == 0) {
    ax = static_cast<uint32_t>(w);
    ay = static_cast<uint32_t>(h);
  } else {
    ax = static_cast<uint32_t>(sar.w) * static_cast<uint32_t>(w);
    ay = static_cast<uint32_t>(sar.h) * static_cast<uint32_t>(h);
  }
  const uint32_t g = std::gcd(ax, ay);
  *x = g ? ax / g : ax;
  *y = g ? ay / g : ay;
}

PictureDescription DescribePicture(const StorablePicture& p) {
  PictureDescription d;
  d.aud_count = p.aud_count;
  d.chroma_format_idc = p.chroma_format_idc;
  d.idr_flag = p.idr_flag;
  d.frame_poc = p.frame_poc;
  d.top_poc = p.top_poc;
  d.bottom_poc = p.bottom_poc;
  d.codedAsFrame = p.codedAsFrame;
  d.is_skipped = p.is_skipped;
  d.is_broken = p.is_broken;
  d.pic_struct = HasPicStruct(p) ? p.picTiming.pic_struct : -1;
  if (p.codedAsFrame) {
    static constexpr int32_t kFromPicStruct[9] = {0, -1, -1, 1, 2, 3, 4, 5, 6};
    const int32_t mapped = d.pic_struct >= 0 ? kFromPicStruct[d.pic_struct] : -1;
    if (mapped >= 0) {
      d.frame_structure = mapped;
    } else if (p.mbaffFlag) {
      d.frame_structure = p.top_poc > p.bottom_poc ? 2 : 1;
    } else {
      d.frame_structure = 0;
    }
    d.first_field_type = d.second_field_type = p.codingType;
  } else {
    const bool bottomFirst = p.top_poc > p.bottom_poc;
    d.frame_structure = bottomFirst ? 2 : 1;
    const StorablePicture* first = bottomFirst ? p.bottomField : p.topField;
    const StorablePicture* second = bottomFirst ? p.topField : p.bottomField;
    d.first_field_type = first ? first->codingType : p.codingType;
    d.second_field_type = second ? second->codingType : p.codingType;
  }
  const CropValues& c = p.crop;
  if (c.flag) {
    d.crop_left = c.left;
    d.crop_right = c.right;
    d.crop_top = c.top;
    d.crop_bottom = c.bottom;
  }
  d.width = p.width - d.crop_left - d.crop_right;
  d.height = p.height - d.crop_top - d.crop_bottom;
  if (p.panScan.present) {
    d.pan_scan_left = p.panScan.left;
    d.pan_scan_right = p.panScan.right;
    d.pan_scan_top = p.panScan.top;
    d.pan_scan_bottom = p.panScan.bottom;
  }
  DisplayAspect(p.vui.aspect_ratio_idc, p.vui.sar_width, p.vui.sar_height, d.width, d.height,
                &d.aspect_x, &d.aspect_y);
  if (p.timing.valid) {
    d.timing_valid = 1;
    d.timing_fixed_rate = p.timing.fixedRate;
    d.num_units_in_tick = p.vui.num_units_in_tick;
    d.time_scale = p.vui.time_scale;
  }
  d.view_id = p.mvc.view_id;
  d.view_order_index = p.mvc.view_order_index;
  return d;
}

int32_t OutputClock::Advance(const StorablePicture& p) {
  if (!p.timing.valid) return 0;
  int32_t delta = 0;
  if (p.timing.fixedRate) {
    delta = fieldsKnown_ ? prevFields_ : 0;
    int32_t fields = 2;
    if (HasPicStruct(p)) {
      const int32_t ps = p.picTiming.pic_struct;
      fields = ps == 5 || ps == 6 ? 3 : ps == 7 ? 4 : ps == 8 ? 6 : 2;
    }
    prevFields_ = fields;
    fieldsKnown_ = 1;
    delayKnown_ = 0;
    return delta;
  }
  const int32_t n = p.timing.bufferingPeriodCounter, d = p.timing.delay;
  if (delayKnown_) {
    const int64_t diff = n == prevCounter_ ? int64_t{d} - prevDelay_
                                           : int64_t{p.timing.cpbRemovalDelay} + d - prevDelay_;
    delta = static_cast<int32_t>(diff);
  }
  prevCounter_ = n;
  prevDelay_ = d;
  delayKnown_ = 1;
  fieldsKnown_ = 0;
  return delta;
}

}  // namespace kvl_h264hp
