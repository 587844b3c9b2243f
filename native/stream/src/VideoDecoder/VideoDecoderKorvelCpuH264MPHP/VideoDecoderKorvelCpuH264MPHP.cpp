/*
 * Turns media samples of H.264 bytes into timed pictures in pooled square buffers and passes them
 * to a callback on a thread of its own. Decode splits the bytes into NAL units, feeds each one to
 * the decoder and drains the pictures it completes; each picture is timed, copied and queued for
 * the output thread. mutex_ serialises control and decoding, output_mutex_ guards the queue and
 * thread state, and skip_lock_ guards the skip level alone. Init has to succeed before Decode
 * accepts data, and after CancelDecode samples are dropped until RestartDecode.
 */
#include "native/stream/src/VideoDecoder/VideoDecoderKorvelCpuH264MPHP/VideoDecoderKorvelCpuH264MPHP.h"

#include <chrono>
#include <cstring>
#include <new>

#include "native/stream/src/Stream/CComPtr.h"

using KvlThreadLib::AutoLock;

namespace {

constexpr uint32_t kFailure = video_result::kFailure;
constexpr uint32_t kBadArgument =
    MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeBadArgument);  // 0xC0040004
constexpr uint32_t kDead = video_result::kDecoderDead;                 // 0xC004000A

// Reads a sample's buffer for the length of a call.
class LockedBuffer {
 public:
  // Failure is reported only through locked(), so callers must test it before using data(). The
  // pointer holds good only while this object lives. buffer_ is released after the destructor
  // body, so Unlock still has a buffer to act on.
  explicit LockedBuffer(IMediaSample* sample) {
    if (!MediaSucceeded(sample->GetBuffer(&buffer_)) || !buffer_) return;
    unsigned long max = 0;
    locked_ = MediaSucceeded(buffer_->Lock(&data_, &max, &length_));
  }
  ~LockedBuffer() {
    if (locked_) buffer_->Unlock();
  }
  LockedBuffer(const LockedBuffer&) = delete;
  LockedBuffer& operator=(const LockedBuffer&) = delete;
  bool locked() const { return locked_; }
  const uint8_t* data() const { return data_; }
  uint32_t length() const { return static_cast<uint32_t>(length_); }

 private:
  CComPtr<IMediaBuffer> buffer_;
  unsigned char* data_ = nullptr;
  unsigned long length_ = 0;
  bool locked_ = false;
};

// The result of a call that hands out pictures (Lock).
uint32_t LockStatus(KvlH264HPDecStat stat) {
  // Stricter than H264DecoderStatToStatus: only the exact OK code passes, because ProcessOneFrame
  // goes on to read the picture that Lock filled in.
  if (stat == KVL_H264HPDEC_OK) return video_result::kOk;
  if (stat == KVL_H264HPDEC_E_ARG) return kBadArgument;
  if (stat == KVL_H264HPDEC_E_DEAD) return kDead;
  return kFailure;
}

}  // namespace

VideoDecoderKorvelCpuH264MPHP::VideoDecoderKorvelCpuH264MPHP() { skip_lock_.Initialize(); }

VideoDecoderKorvelCpuH264MPHP::~VideoDecoderKorvelCpuH264MPHP() {
  if (state_ != kNotInitialised) Terminate();
}

uint32_t VideoDecoderKorvelCpuH264MPHP::NALUSeparatorStatToStatus(KvlH264NALUSeparatorStat stat) {
  switch (stat) {
    case 0:
    case 5:
      return video_result::kOk;
    case 1:
      return video_result::kWarning;
    case 6:
      return kBadArgument;
    case 7:
      return kDead;
    default:
      return kFailure;
  }
}

uint32_t VideoDecoderKorvelCpuH264MPHP::H264DecoderStatToStatus(KvlH264HPDecStat stat) {
  if (stat == 0 || stat == 1) return video_result::kOk;
  const uint32_t u = static_cast<uint32_t>(stat);
  // The known error codes are compared as unsigned values and switched on by their offset:
  // 0x80000003 gives 3, a warning, while 0x80000004 falls to the default and fails. Negative codes
  // outside this range also fail, and other positive ones count as success.
  if (u >= 0x80000000u && u <= 0x8000000Cu) {
    switch (u - 0x80000000u) {
      case 1:
        return kBadArgument;
      case 2:
        return kDead;
      case 3:
      case 7:
      case 10:
        return video_result::kWarning;
      default:
        return kFailure;
    }
  }
  return stat < 0 ? kFailure : video_result::kOk;
}

bool VideoDecoderKorvelCpuH264MPHP::IsH264DecoderStatError(KvlH264HPDecStat stat) {
  return !IsStreamSuccess(H264DecoderStatToStatus(stat));
}

// Calling this on a running decoder tears the old session down first. Terminate locks mutex_
// again, so the mutex has to be re-entrant. The failure paths can use Terminate on a half-built
// object because it tests each handle before freeing it.
uint32_t VideoDecoderKorvelCpuH264MPHP::Init(VideoDecoderInitInfo* info) {
  AutoLock main(mutex_);
  if (!info) return kBadArgument;
  if (state_ != kNotInitialised) Terminate();
  const KvlH264NALUSeparatorStat s = KvlH264NALUSeparator_CreateHandle(&separator_);
  if (s != 0 && s != 1 && s != 5) {
    separator_ = nullptr;
    return NALUSeparatorStatToStatus(s);
  }
  const KvlH264HPDecStat d = KvlH264HPDec_CreateHandle(&decoder_);
  if (d != 0 && d != KVL_H264HPDEC_E_UNSUPPORTED && d != KVL_H264HPDEC_E_PARAMETER_SET &&
      d != KVL_H264HPDEC_E_DAMAGED) {
    Terminate();
    return d == KVL_H264HPDEC_E_ARG ? kBadArgument : d == KVL_H264HPDEC_E_DEAD ? kDead : kFailure;
  }
  timestamps_.reset(new (std::nothrow) TimestampManager);
  if (!timestamps_) {
    Terminate();
    return kDead;
  }
  if (!MediaSucceeded(CreateMediaAllocator(&allocator_, "video dec"))) {
    allocator_ = nullptr;
    Terminate();
    return kDead;
  }
  // The output thread reads the callbacks.
  frame_callback_ = info->frame_callback;
  frame_context_ = info->frame_context;
  event_callback_ = info->event_callback;
  event_context_ = info->event_context;
  {
    std::lock_guard lock(output_mutex_);
    // Must be 1 before the thread enters its loop, which exits on any other value. A thread that
    // cannot be started throws, and the joinable() test below turns that into a failure.
    thread_state_ = 1;
    try {
      output_thread_ = std::thread([this] { DecodeCallbackThreadImpl(); });
    } catch (const std::exception&) {
      thread_state_ = 0;
    }
  }
  if (!output_thread_.joinable()) {
    Terminate();
    return kFailure;
  }
  SetSkipLevel(kSkipNone);
  const uint32_t r = VideoDecoder::Init(info);
  if (!IsStreamSuccess(r)) return r;
  // Set last, because Decode refuses samples while the state is kNotInitialised.
  state_ = kInitialised;
  return video_result::kOk;
}

// Moves thread_state_ from 1 (running) through 2 (asked to stop) to 0 (stopped). The join happens
// without output_mutex_, since the thread needs that mutex to leave its loop, and a callback in
// progress is waited for. It must therefore not run on the output thread. Samples still queued are
// released undelivered.
void VideoDecoderKorvelCpuH264MPHP::StopOutput() {
  {
    std::lock_guard lock(output_mutex_);
    if (thread_state_ == 1) thread_state_ = 2;
  }
  output_cond_.notify_all();
  if (output_thread_.joinable()) output_thread_.join();
  std::lock_guard lock(output_mutex_);
  thread_state_ = 0;
  for (IMediaSample* s : output_) s->Release();
  output_.clear();
}

uint32_t VideoDecoderKorvelCpuH264MPHP::Terminate() {
  AutoLock main(mutex_);
  // Goes first so that no callback is running and the queued samples have given up their buffers
  // before the allocator is decommitted. Pictures still inside the decoder are discarded, not
  // flushed.
  StopOutput();
  if (separator_) KvlH264NALUSeparator_DestroyHandle(separator_);
  separator_ = nullptr;
  if (decoder_) KvlH264HPDec_DestroyHandle(decoder_);
  decoder_ = nullptr;
  timestamps_.reset();
  if (allocator_) {
    if (committed_) allocator_->Decommit();
    committed_ = false;
    allocator_->Release();
    allocator_ = nullptr;
  }
  delimiters_ = 0;
  time_pending_ = false;
  pending_time_ = 0;
  // Makes the first picture of the next session allocate buffers even if its size is the same as
  // before.
  geometry_known_ = false;
  aspect_flag_ = 1;
  state_ = kNotInitialised;
  return VideoDecoder::Terminate();
}

// Input and decoder state are dropped, but pictures already queued still reach the callback.
// Decode then returns kOk without reading its samples.
uint32_t VideoDecoderKorvelCpuH264MPHP::CancelDecode() {
  AutoLock main(mutex_);
  if (state_ == kNotInitialised) return video_result::kOk;
  ResetDecoder();
  state_ = kCancelled;
  return video_result::kOk;
}

uint32_t VideoDecoderKorvelCpuH264MPHP::RestartDecode() {
  AutoLock main(mutex_);
  if (state_ == kCancelled) state_ = kInitialised;
  return video_result::kOk;
}

// Moves one step at a time between no skipping, skipping B pictures and keeping only intra
// pictures, and stays put at either end. It takes skip_lock_ and not mutex_, so it can be called
// while Decode is busy; ProcessOneNalu reads the level for each unit, so a change applies from the
// next one.
void VideoDecoderKorvelCpuH264MPHP::ChangeDecodeSkipLevel(bool raise) {
  AutoLock skip(skip_lock_);
  switch (skip_level_) {
    case kSkipNone:
      if (raise) skip_level_ = kSkipB;
      break;
    case kSkipB:
      skip_level_ = raise ? kSkipAllButIntra : kSkipNone;
      break;
    case kSkipAllButIntra:
      if (!raise) skip_level_ = kSkipB;
      break;
  }
}

void VideoDecoderKorvelCpuH264MPHP::SetSkipLevel(DecodeSkipLevel level) {
  AutoLock skip(skip_lock_);
  skip_level_ = level;
}

VideoDecoderKorvelCpuH264MPHP::DecodeSkipLevel VideoDecoderKorvelCpuH264MPHP::GetSkipLevel() {
  AutoLock skip(skip_lock_);
  return skip_level_;
}

void VideoDecoderKorvelCpuH264MPHP::ResetTimestamp() {
  AutoLock main(mutex_);
  // delimiters_ is left alone here: the decoder is not reset, and its count has to stay in step
  // with ours.
  if (timestamps_) timestamps_->Clear();
}

uint32_t VideoDecoderKorvelCpuH264MPHP::GetFrameSize(uint32_t* width, uint32_t* height) {
  if (!width || !height) return kBadArgument;
  *width = width_;
  *height = height_;
  return video_result::kOk;
}

bool VideoDecoderKorvelCpuH264MPHP::IsFrameSizeChanged(uint32_t width, uint32_t height) const {
  return !geometry_known_ || width != width_ || height != height_;
}

uint32_t VideoDecoderKorvelCpuH264MPHP::Decode(IMediaSample* sample, bool last) {
  AutoLock main(mutex_);
  if (!sample) return kBadArgument;
  if (state_ == kNotInitialised) return video_result::kNotInitialised;
  if (state_ == kCancelled) return video_result::kOk;
  long long time = 0;
  // The time waits here until ProcessOneNalu meets the next delimiter. If another timed sample
  // arrives before that, the newer time replaces it.
  if (MediaSucceeded(sample->GetSampleTime(&time))) {
    pending_time_ = time;
    time_pending_ = true;
  }
  bool discontinuity = false;
  if (!MediaSucceeded(sample->GetDiscontinuity(&discontinuity))) discontinuity = false;
  LockedBuffer buffer(sample);
  if (!buffer.locked()) return kFailure;
  const uint8_t* bytes = buffer.data();
  uint32_t n = buffer.length();
  uint32_t has_pes = 0;
  if (MediaSucceeded(sample->GetUint32(kHasPesHeader, &has_pes)) && has_pes != 0) {
    // A PES without video payload still carries its discontinuity.
    const uint32_t p = GetPayload(buffer.data(), buffer.length(), &bytes, &n);
    if (p == 1) n = 0;
    if (p != 0 && p != 1) return kFailure;
  }
  if (discontinuity) {
    // The sample's own time stays pending across the reset.
    const int64_t keep = pending_time_;
    const bool kept = time_pending_;
    // Finishing first lets pictures from before the break leave with times from the old timeline.
    // The pending time was copied beforehand because a delimiter flushed here clears time_pending_
    // and ResetDecoder zeroes both fields.
    FinishDecode();
    ResetDecoder();
    // Needed although Clear also sets the flag, because ResetDecoder returns early, without
    // clearing, when nothing has been decoded since the last reset.
    timestamps_->SetDiscontinuity();
    pending_time_ = keep;
    time_pending_ = kept;
  }
  const uint32_t r = DecodeCore(bytes, n);
  if (!IsStreamSuccess(r)) return r;
  // The last flag changes only the return value. Pictures the decoder still holds come out through
  // FinishDecode.
  return last ? video_result::kEndOfStream : video_result::kOk;
}

uint32_t VideoDecoderKorvelCpuH264MPHP::DecodeCore(const uint8_t* bytes, uint32_t n) {
  // Set before parsing, so that a later ResetDecoder does its work even if this input fails
  // halfway. Empty input sets the state and nothing more.
  state_ = kDecoding;
  uint32_t units = 0;
  if (n > 0) {
    const KvlH264NALUSeparatorStat s = KvlH264NALUSeparator_Parse(separator_, bytes, n, &units);
    const uint32_t r = NALUSeparatorStatToStatus(s);
    if (!IsStreamSuccess(r)) return r;
  }
  for (uint32_t i = 0; i < units; ++i) {
    const uint32_t r = ProcessOneNalu();
    if (!IsStreamSuccess(r)) return r;
  }
  return video_result::kOk;
}

// Takes one unit from the separator. After a successful Lock every path reaches the Unlock at the
// end, so errors are carried in result instead of returned early.
uint32_t VideoDecoderKorvelCpuH264MPHP::ProcessOneNalu() {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  int32_t type = 0;
  uint32_t result =
      NALUSeparatorStatToStatus(KvlH264NALUSeparator_Lock(separator_, &bytes, &length, &type));
  if (!IsStreamSuccess(result)) return result;
  // Type 9 is the H.264 access unit delimiter. Each one is counted, with or without a time: if
  // delimiters_ goes from 7 to 8 while a time is pending, the time is saved under 8 and the
  // picture reporting aud_count 8 receives it.
  if (type == 9) {
    ++delimiters_;
    if (time_pending_) {
      if (!timestamps_->Map().SaveOutputTiming(delimiters_, {pending_time_})) result = kDead;
      time_pending_ = false;
    }
  }
  // A delimiter goes to the decoder too: it counts them for its pictures.
  if (IsStreamSuccess(result)) {
    int32_t ready = 0;
    const KvlH264HPDecStat d =
        KvlH264HPDec_Decode(decoder_, bytes, static_cast<int32_t>(length), &ready, GetSkipLevel());
    result = H264DecoderStatToStatus(d);
    // One unit can complete several pictures or none. They are taken out before the next unit is
    // fed in, and the first failure stops the loop.
    for (int32_t i = 0; i < ready && IsStreamSuccess(result); ++i) {
      const uint32_t r = ProcessOneFrame();
      if (!IsStreamSuccess(r)) result = r;
    }
  }
  const uint32_t unlocked = NALUSeparatorStatToStatus(KvlH264NALUSeparator_Unlock(separator_));
  if (IsStreamSuccess(result) && !IsStreamSuccess(unlocked)) result = unlocked;
  return result;
}

uint32_t VideoDecoderKorvelCpuH264MPHP::ProcessOneFrame() {
  KvlH264HPDecPictureInfo info{};
  uint32_t result = LockStatus(KvlH264HPDec_Lock(decoder_, &info));
  if (!IsStreamSuccess(result)) return result;
  // Must precede DeliverFrame, which relies on the committed buffers and on side_ and
  // buffer_size_. The plane pointers in info are used only between Lock and Unlock, so the copy is
  // made in here.
  result = ProcessPresentInfo(info);
  if (IsStreamSuccess(result)) result = DeliverFrame(info);
  const uint32_t unlocked = H264DecoderStatToStatus(KvlH264HPDec_Unlock(decoder_));
  if (IsStreamSuccess(result) && !IsStreamSuccess(unlocked)) result = unlocked;
  return result;
}

uint32_t VideoDecoderKorvelCpuH264MPHP::ProcessPresentInfo(const KvlH264HPDecPictureInfo& info) {
  const uint32_t w = info.y_width > 0 ? static_cast<uint32_t>(info.y_width) : 0;
  const uint32_t h = info.y_height > 0 ? static_cast<uint32_t>(info.y_height) : 0;
  if (!committed_ || IsFrameSizeChanged(w, h)) {
    // A square of side * side bytes holds the luma rows with the chroma rows below them. For
    // 1920x1080 the side is 2048 and the buffer 4194304 bytes, of which rows 0 to 1079 are luma
    // and 1080 to 1619 chroma.
    const uint32_t side = zeph::video::TextureSide(w, h);
    const uint32_t r = AllocatePictureBuffer(kPictureBuffers, side * side, 16);
    if (!MediaSucceeded(r)) return r;
    // Recorded only after the allocation worked, so a failed attempt is repeated with the next
    // picture.
    width_ = w;
    height_ = h;
    side_ = side;
    buffer_size_ = side * side;
    geometry_known_ = true;
  }
  int32_t flag = zeph::video::AspectFlag(info.aspect_x, info.aspect_y);
  // The event fires on a change only, and on the decoding thread, not the output thread. Terminate
  // puts the flag back to 1, so a wide stream that follows raises no event.
  if (flag != aspect_flag_ && event_callback_) {
    event_callback_(event_context_, kVideoDecodeEventAspectRatio, &flag);
    aspect_flag_ = flag;
  }
  return video_result::kOk;
}

uint32_t VideoDecoderKorvelCpuH264MPHP::DeliverFrame(const KvlH264HPDecPictureInfo& info) {
  TimestampManager::FrameTimingInfo timing;
  timing.delimiter_count = static_cast<uint32_t>(info.aud_count);
  timing.repeat_first_field = IsRepeatFirstField(info.frame_structure);
  timing.timing_present = info.timing_valid != 0;
  timing.num_units_in_tick = info.num_units_in_tick;
  timing.time_scale = info.time_scale;
  timing.tick_count = static_cast<uint32_t>(info.output_tick_delta);
  TimestampManager::TimestampInfo out;
  // Runs even for pictures that are dropped below, because each call moves the base from which the
  // next time is extrapolated.
  timestamps_->GetTimestamp(timing, &out);
  if (info.is_skipped || info.is_broken) {
    // GetTimestamp has just used up the pending discontinuity. It is put back so that the next
    // picture actually delivered carries it.
    if (out.discontinuity) timestamps_->SetDiscontinuity();
    return video_result::kOk;
  }
  CComPtr<IMediaBuffer> buffer;
  uint32_t r = allocator_->GetBuffer(&buffer, true);
  if (!MediaSucceeded(r)) return r;
  unsigned char* data = nullptr;
  unsigned long max = 0, current = 0;
  r = buffer->Lock(&data, &max, &current);
  if (!MediaSucceeded(r)) return r;
  uint32_t result = video_result::kOk;
  // A picture larger than its texture (a size the buffers were not made for) is refused.
  if (max >= buffer_size_ && info.y_width <= static_cast<int32_t>(side_) &&
      static_cast<uint64_t>(info.y_height) * 3 / 2 <= side_) {
    WriteFrameYUV(info, data);
    buffer->SetCurrentLength(buffer_size_);
  } else {
    result = kFailure;
  }
  buffer->Unlock();
  if (!IsStreamSuccess(result)) return result;
  CComPtr<IMediaSample> sample;
  r = CreateMediaSample(&sample, buffer);
  if (!MediaSucceeded(r)) return r;
  sample->SetSampleTime(out.time);
  sample->SetSampleDuration(out.duration);
  if (out.discontinuity) sample->SetDiscontinuity(true);
  // The consumer needs the side as row stride and the height to find the chroma, which starts at
  // row height_.
  sample->SetUint32(kKvlTextureStride, side_);
  sample->SetUint32(kKvlOriginalWidth, width_);
  sample->SetUint32(kKvlWidth, width_);
  sample->SetUint32(kKvlOriginalHeight, height_);
  sample->SetUint32(kKvlHeight, height_);
  try {
    std::lock_guard lock(output_mutex_);
    output_.push_back(sample);
  } catch (const std::bad_alloc&) {
    return kDead;
  }
  sample->AddRef();  // the list's reference
  output_cond_.notify_all();
  return video_result::kOk;
}

void VideoDecoderKorvelCpuH264MPHP::WriteFrameYUV(const KvlH264HPDecPictureInfo& info,
                                                  uint8_t* destination) const {
  const uint32_t w = static_cast<uint32_t>(info.y_width);
  const uint32_t h = static_cast<uint32_t>(info.y_height);
  if (h == 0 || !info.y_plane) return;
  // Rows are copied one by one because the decoder's stride and side_ can differ.
  for (uint32_t row = 0; row < h; ++row)
    std::memcpy(destination + size_t{row} * side_, info.y_plane + size_t{row} * info.y_stride, w);
  if (h < 2) return;
  const uint32_t cw = w / 2;
  for (uint32_t row = 0; row < h / 2; ++row) {
    // U and V sit side by side in each chroma row. For 720x576 with a side of 1024, the first U
    // row starts at byte 576 * 1024 = 589824 and its V row 360 bytes later.
    uint8_t* out = destination + size_t{h + row} * side_;
    if (info.u_plane && info.v_plane) {
      std::memcpy(out, info.u_plane + size_t{row} * info.u_stride, cw);
      std::memcpy(out + cw, info.v_plane + size_t{row} * info.v_stride, cw);
    } else {
      std::memset(out, 128, size_t{cw} * 2);  // a picture without chroma is grey
    }
  }
}

// Flushes in two stages: the separator gives up the unit it was still collecting, then the decoder
// is asked repeatedly until it has no more pictures. The second stage runs even if the first
// failed, and the earlier error is still returned. It takes no lock itself; Decode calls it with
// mutex_ held.
uint32_t VideoDecoderKorvelCpuH264MPHP::FinishDecode() {
  if (!separator_ || !decoder_) return video_result::kOk;
  uint32_t units = 0;
  uint32_t result =
      NALUSeparatorStatToStatus(KvlH264NALUSeparator_InterruptParse(separator_, &units));
  for (uint32_t i = 0; i < units && IsStreamSuccess(result); ++i) result = ProcessOneNalu();
  for (;;) {
    int32_t ready = 0;
    const uint32_t r = H264DecoderStatToStatus(KvlH264HPDec_FinishDecode(decoder_, 0, &ready));
    if (!IsStreamSuccess(r)) return IsStreamSuccess(result) ? r : result;
    if (ready <= 0) break;
    for (int32_t i = 0; i < ready; ++i) {
      const uint32_t f = ProcessOneFrame();
      if (!IsStreamSuccess(f)) return f;
    }
  }
  return result;
}

uint32_t VideoDecoderKorvelCpuH264MPHP::ResetDecoder() {
  // Nothing has been fed in these states, so there is nothing to clear. Callers must rule out
  // kNotInitialised themselves, as the handles are used below without a test.
  if (state_ == kInitialised || state_ == kCancelled) return video_result::kOk;
  KvlH264NALUSeparator_Reset(separator_);
  KvlH264HPDec_Clear(decoder_);
  if (timestamps_) timestamps_->Clear();
  // Has to restart together with the emptied map: an entry left under count 1 would make
  // SaveOutputTiming refuse the first new time.
  delimiters_ = 0;
  time_pending_ = false;
  pending_time_ = 0;
  state_ = kInitialised;
  return video_result::kOk;
}

uint32_t VideoDecoderKorvelCpuH264MPHP::AllocatePictureBuffer(unsigned long count,
                                                              unsigned long size,
                                                              unsigned long alignment) {
  if (!allocator_) return kFailure;
  if (committed_) {
    // The pool cannot be resized while committed. Thirty retries of 33 ms wait about one second at
    // most, and the output thread, which needs only output_mutex_, can go on delivering and
    // releasing samples meanwhile.
    uint32_t r = allocator_->Decommit();
    // Buffers still out with the renderer come back shortly.
    for (int retry = 0; !MediaSucceeded(r) && retry < 30; ++retry) {
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
      r = allocator_->Decommit();
    }
    if (!MediaSucceeded(r)) return r;
    // Cleared at once, so that if SetProperties or Commit fails, the next picture allocates again
    // and Terminate does not decommit a second time.
    committed_ = false;
  }
  uint32_t r = allocator_->SetProperties(count, size, alignment);
  if (!MediaSucceeded(r)) return r;
  r = allocator_->Commit();
  committed_ = MediaSucceeded(r);
  return r;
}

void VideoDecoderKorvelCpuH264MPHP::DecodeCallbackThreadImpl() {
  std::unique_lock lock(output_mutex_);
  while (thread_state_ == 1) {
    output_cond_.wait(lock, [&] { return !output_.empty() || thread_state_ != 1; });
    // A stop request wins over samples still queued; StopOutput releases those.
    if (thread_state_ != 1) break;
    IMediaSample* sample = output_.front();
    output_.pop_front();
    // The callback runs unlocked, so a slow one does not block DeliverFrame from queuing or
    // StopOutput from changing the state. The sample is only lent: a callback that keeps it after
    // returning must take its own reference.
    lock.unlock();
    if (frame_callback_) frame_callback_(frame_context_, sample);
    sample->Release();
    lock.lock();
  }
}
