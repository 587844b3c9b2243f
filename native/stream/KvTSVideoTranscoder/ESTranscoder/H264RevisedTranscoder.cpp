/*
 * Turns MPEG-2 video into H.264 through KvlH264TC and groups the resulting units into records, one
 * per output GOP. Initialize must succeed before InputESData, which feeds the frame transcoder and
 * lets PostTranscode fetch its finished units. A unit that IsGOPStart accepts opens a new record,
 * and Append adds units to the newest one. In pass-through mode the input chunks are grouped the
 * same way without transcoding. The newest record may still grow, so it is withheld until another
 * one opens or the stage is flushed.
 */
#include "ESTranscoder/H264RevisedTranscoder.h"

#include <sched.h>

#include "Common/TSVResult.h"
#include "native/stream/KvTSVideoTranscoder/kvl_h264_tc/kvl_h264_tc.h"

namespace TSV_LIB {

H264RevisedTranscoder::H264RevisedTranscoder() = default;
// Defined here because the header only forward-declares KvlH264TC, and unique_ptr needs the
// complete type to delete it.
H264RevisedTranscoder::~H264RevisedTranscoder() = default;

bool H264RevisedTranscoder::IsGOPStart(const uint8_t* d, uint64_t n, uint32_t type) {
  if (!d || n < 7) return false;
  if (type == 1) {
    size_t zeros = 0;
    while (zeros < 4 && d[zeros] == 0) ++zeros;
    // With at most four zeros, the furthest byte read below is d[6], which the n < 7 test has
    // covered.
    if (zeros < 2 || zeros > 4 || d[zeros] != 1) return false;
    return (d[zeros + 1] & 0x1F) == 9 && d[zeros + 1] == 0x09 && d[zeros + 2] < 32;
  }
  return d[0] == 0 && d[1] == 0 && d[2] == 1 && (d[3] == 0xB3 || d[3] == 0xB8);
}

// Replaces tc_ and empties records_, so a caller that wants to keep finished GOPs must move them
// aside first.
int H264RevisedTranscoder::SetUpFrameTranscoder() {
  tc_ = std::make_unique<KvlH264TC>();
  records_.clear();
  if (params_.source_is_h264) return TSV_ERR_VIDEO_STAGE;
  KvlH264TC::TranscodeParam p{};
  // The source size comes from the stream's own sequence header.
  p.decode = {0, 0, 0, 2, 2};
  p.encode.codec_type = 0;
  p.encode.width = params_.width / 2;
  p.encode.height = params_.height / 2;
  p.encode.aspect_x = 1;
  p.encode.aspect_y = 1;
  // Codes 1 and 2 become 4:3 and 16:9; other codes, and square pixels, keep the 1:1 set above.
  if (!params_.square_pixels && params_.aspect_ratio == 1) {
    p.encode.aspect_x = 4;
    p.encode.aspect_y = 3;
  } else if (!params_.square_pixels && params_.aspect_ratio == 2) {
    p.encode.aspect_x = 16;
    p.encode.aspect_y = 9;
  }
  p.encode.profile = int32_t(params_.video_profile);
  p.encode.level = int32_t(params_.h264_level);
  p.encode.option = int32_t(params_.encoder_option);
  // Scaled by 1000 for the encoder, so 8000 becomes 8000000. The result has to fit in 32 signed
  // bits.
  p.encode.bit_rate = int32_t(params_.average_bit_rate * 1000);
  p.encode.peak_bit_rate = int32_t(params_.max_bit_rate * 1000);
  p.encode.frame_rate = int32_t(params_.frame_rate);
  if (tc_->Initialize(p) != 0) return TSV_ERR_VIDEO_STAGE;
  return TSV_OK;
}

// Repeating the call on a running stage with the same PID, or with PID 0, changes nothing, and the
// new parameters are ignored.
int H264RevisedTranscoder::Initialize(const _stVideoTranscodeParams* params, uint16_t pid,
                                      bool pass_through) {
  if (!params) return TSV_ERR_VIDEO_STAGE;
  // A stage first set up with PID 0 adopts the first real PID here, so the next test finds them
  // equal and does not restart it.
  if (pid_ == 0 && pid != 0) pid_ = pid;
  // A stage that was flushed (a break, or the end) starts anew with these parameters.
  if (initialised_ && !flushed_ && (pid == pid_ || pid == 0)) return TSV_OK;
  if (pid != 0) pid_ = pid;
  params_ = *params;
  flushed_ = false;
  if (pass_through) {
    initialised_ = true;
    pass_through_ = true;
    return TSV_OK;
  }
  // Cleared before the setup so that after a failure InputESData refuses input instead of using a
  // half-built transcoder.
  initialised_ = false;
  if (int r = SetUpFrameTranscoder()) return r;
  initialised_ = true;
  pass_through_ = false;
  return TSV_OK;
}

int H264RevisedTranscoder::Append(const uint8_t* data, uint64_t length) {
  // Units that come before the first GOP start have no record to go to and are dropped without an
  // error.
  if (records_.empty()) return TSV_OK;
  if (int r = records_.back()->es.SetData(data, length, true)) return r;
  // Recorded only after the bytes are stored, so the sizes add up to the content of es.
  records_.back()->sizes.push_back(length);
  return TSV_OK;
}

int H264RevisedTranscoder::InputESData(const uint8_t* data, uint64_t length, uint8_t last,
                                       uint64_t) {
  if (!initialised_) return TSV_ERR_VIDEO_STAGE;
  if (pass_through_) {
    if (!data || length == 0) return TSV_OK;
    if (IsGOPStart(data, length, params_.output_video_type))
      records_.push_back(std::make_unique<_stTranscodeGOPData>());
    return Append(data, length);
  }
  if (flushed_) {
    // Input after the end of a flushed run: a new frame transcoder, keeping ready records.
    auto kept = std::move(records_);
    if (int r = SetUpFrameTranscoder()) return r;
    records_ = std::move(kept);
    flushed_ = false;
  }
  if (data && length > 0) {
    uint32_t count = 0;
    if (tc_->Transcode(data, uint32_t(length), &count) != 0) return TSV_ERR_VIDEO_STAGE;
    if (int r = PostTranscode(tc_->GetNumOfTranscodedFrames())) return r;
  }
  // Set before Finalize, so even if that fails, the next input begins with a new frame transcoder.
  flushed_ = last == 1;
  if (last == 1) {
    uint32_t count = 0;
    if (tc_->Finalize(&count) != 0) return TSV_ERR_VIDEO_STAGE;
    if (int r = PostTranscode(count)) return r;
  }
  return TSV_OK;
}

// A unit belongs to tc_ until ReleaseFrame, so its bytes are appended to a record first.
int H264RevisedTranscoder::PostTranscode(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* unit = nullptr;
    uint32_t size = 0;
    if (tc_->GetFrame(&unit, &size) != 0) return TSV_ERR_VIDEO_STAGE;
    if (size != 0) {
      if (IsGOPStart(unit, size, 1)) records_.push_back(std::make_unique<_stTranscodeGOPData>());
      int r = TSV_OK;
      // A failed allocation becomes an error code here, so the unit is still released before
      // returning.
      try {
        r = Append(unit, size);
      } catch (const std::bad_alloc&) {
        r = TSV_ERR_NO_MEMORY;
      }
      if (r != TSV_OK) {
        tc_->ReleaseFrame(unit);
        return r;
      }
    }
    if (tc_->ReleaseFrame(unit) != 0) return TSV_ERR_VIDEO_STAGE;
    sched_yield();
  }
  return TSV_OK;
}

// With three records this gives 2 while input is running and 3 after a flush.
uint64_t H264RevisedTranscoder::GetTranscodedGOPNum() {
  if (flushed_) return records_.size();
  return records_.size() < 2 ? 0 : records_.size() - 1;
}

int H264RevisedTranscoder::GetTranscodedGOPData(_stTranscodeGOPData** gop) {
  if (!gop) return TSV_OK;
  *gop = nullptr;
  if (GetTranscodedGOPNum() == 0) return TSV_OK;
  *gop = records_.front().release();
  // The slot is already null after release(), so this removes it without deleting the GOP just
  // handed out.
  records_.pop_front();
  return TSV_OK;
}

int H264RevisedTranscoder::DestroyTranscodedGOPData(_stTranscodeGOPData* gop) {
  delete gop;  // handed out by GetTranscodedGOPData
  return TSV_OK;
}

}  // namespace TSV_LIB
