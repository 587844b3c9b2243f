// The inner baseline decoder: NAL unit dispatch, slices, pictures,
// reference marking and the output list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/parameter_sets.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/picture.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/sei.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/slice/slice_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/stream/nalu.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/kvl_h264bdec.h"

namespace zeph::h264b {

// Inner result codes.
enum InnerResult {
  kInnerNone = 0,
  kInnerReady = 1,
  kInnerSpsStored = 2,
  kInnerReadyDamaged = 4,
  kInnerBadArgument = -1000,
  kInnerNeedMore = -1001,
  kInnerNoMemory = -1004,
  kInnerFailed = -8000,
};

// Waiting output pictures beyond this count are dropped, oldest first, so a
// caller that does not fetch cannot make the decoder grow without bound.
inline constexpr size_t kMaxWaitingOutput = 32;

class BaselineDecoder {
 public:
  // analyze_type 0: streaming input, output delayed by the reference window;
  // 1 and 2: complete NAL units per call; 2 also ends the picture with every
  // call and releases it at once.
  explicit BaselineDecoder(int analyze_type = 1);
  ~BaselineDecoder();
  BaselineDecoder(const BaselineDecoder&) = delete;
  BaselineDecoder& operator=(const BaselineDecoder&) = delete;

  int Decode(const uint8_t* data, size_t size, bool analysis);

  // Output list.
  size_t WaitingCount() const { return output_.size(); }
  const Picture* NextOutput() const { return output_.empty() ? nullptr : output_.front(); }
  // Writes the oldest waiting picture and removes it from the list.
  void WriteNext(uint8_t* dst, int stride, int32_t* number);
  void DropNext();

  // Description of the stream from the last stored sequence parameter set
  // and the SEI messages waiting for the next picture (which it consumes).
  bool LatestInfo(KvH264BDecPictureInfo* info);

  int analyze_type() const { return analyze_type_; }
  // Re-creates the input path and the picture store for another analyse type.
  void SetAnalyzeType(int type);

  int colour_space = 0;
  int64_t maximum_size = 1048576;
  int bg_type = 0;
  int deblocking_mode = 0;
  void SetBackground(int type);

 private:
  int DecodeNalu(Nalu& n, bool analysis);
  int DecodeSlice(Nalu& n);
  int ParseSliceHeader(BitReader& r, const Nalu& n, SliceHeader* sh);
  bool IsNewPicture(const SliceHeader& prev, const SliceHeader& sh) const;
  int StartPicture(SliceHeader& sh);
  void ComputePoc(const SliceHeader& sh, Picture* p);
  void BuildRefList(SliceHeader& sh);
  void DecodeSliceData(SliceHeader& sh, BitReader& r);
  void FinishPicture();
  void MarkReference(Picture* p, const SliceHeader& sh);
  void FillFrameNumGap(const SliceHeader& sh);
  void SlidingWindow(int max_refs, int frame_num, int max_frame_num);
  void Unmark(Picture* p);
  void ReleaseAllForOutput();
  void Release(Picture* p);
  void Emit(Picture* p);
  Picture* Acquire(int w_mbs, int h_mbs);
  void ResetPictureStore();
  const Sps* LatestSps() const { return latest_sps_.get(); }

  int analyze_type_;
  std::unique_ptr<NaluSplitter> splitter_;
  std::shared_ptr<Sps> sps_[32];
  std::shared_ptr<Pps> pps_[256];
  std::shared_ptr<Sps> latest_sps_;
  SeiManager sei_;
  uint8_t bg_y_ = 0, bg_cb_ = 128, bg_cr_ = 128;

  // Pictures.
  std::vector<std::unique_ptr<Picture>> pictures_;
  std::vector<Picture*> free_;
  std::vector<Picture*> dpb_;     // reference pictures in decoding order
  std::deque<Picture*> delayed_;  // analyse type 0: pictures not yet released
  std::deque<Picture*> output_;   // released, waiting to be written
  Picture* cur_ = nullptr;
  Picture* last_ = nullptr;  // most recently finished picture
  uint32_t serial_ = 0;
  int picture_counter_ = 0;
  int max_long_term_idx_ = -1;  // -1: no long-term frame indices
  std::shared_ptr<const Sps> active_sps_;

  // Slices of the current picture.
  std::vector<std::unique_ptr<SliceHeader>> headers_;
  std::vector<MbState> mbs_;
  int mb_w_ = 0, mb_h_ = 0;
  int slice_count_ = 0;

  // Order-count and frame-number history.
  int prev_ref_poc_msb_ = 0, prev_ref_poc_lsb_ = 0;
  bool prev_ref_mmco5_ = false;
  int prev_ref_top_poc_ = 0;
  int prev_frame_num_ = 0, prev_frame_num_offset_ = 0;
  bool prev_mmco5_ = false;
  int prev_ref_frame_num_ = -1;  // -1: none since the last IDR or clear
  int cur_frame_num_offset_ = 0;
};

}  // namespace zeph::h264b
