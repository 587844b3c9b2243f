// Buffering period, picture timing and pan-scan rectangle SEI messages held
// for the next picture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/parameter_sets.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/stream/bit_reader.h"

namespace zeph::h264b {

struct BufferingPeriod {
  int sps_id = 0;
};

struct PictureTiming {
  uint32_t cpb_removal_delay = 0;
  uint32_t dpb_output_delay = 0;
  int pic_struct = 0;
};

struct PanScanRect {
  int id = 0;
  int cancel = 0;
  int left = 0, right = 0, top = 0, bottom = 0;
  int repetition_period = 0;
};

struct SeiMessages {
  std::unique_ptr<BufferingPeriod> buffering_period;
  std::unique_ptr<PictureTiming> picture_timing;
  std::unique_ptr<PanScanRect> pan_scan;
};

class SeiManager {
 public:
  using SpsById = std::function<const Sps*(int id)>;
  using LatestSps = std::function<const Sps*()>;
  SeiManager(SpsById by_id, LatestSps latest)
      : by_id_(std::move(by_id)), latest_(std::move(latest)) {}

  // Parses one SEI NAL unit; its messages join those held for the next picture.
  int Parse(BitReader& r);
  // Hands the held messages over; afterwards none is held.
  SeiMessages Take() { return std::move(held_); }
  void Clear() { held_ = SeiMessages(); }

 private:
  int ParsePayload(BitReader& r, int type, uint32_t size);

  SpsById by_id_;
  LatestSps latest_;
  SeiMessages held_;
};

}  // namespace zeph::h264b
