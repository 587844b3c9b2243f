/*
 * Turns MPEG-2 and H.264 samples into pictures in allocator buffers and delivers them through a
 * frame callback on a thread of its own. Decode picks the path: MPEG-2 bytes go through a
 * splitter, header parsing, picture skipping and a time table before the decoder; H.264 bytes are
 * queued as units that DecodeH264Core then works off. Both paths end in Append, which feeds
 * OutputLoop. mutex_ guards the general state and is the outer lock wherever decoder_lock_,
 * skip_lock_ or output_mutex_ is taken along with it. Init must succeed before decoding, and
 * Terminate stops the thread before it frees codecs and buffers.
 */
#include "VideoDecoderKorvelCpu.h"

#include <chrono>
#include <cstring>
#include <new>
#include <numeric>
#include <thread>
#include <vector>

#include "native/control/NativeTransportInterface/ThumbnailManager/ThumbnailManager.h"
#include "native/stream/src/Stream/CComPtr.h"
#include "native/stream/src/Stream/StreamTypes.h"

using KvlThreadLib::AutoLock;

// Numerator and denominator of the frame rate, indexed by the MPEG-2 frame_rate_code.
// ConfigMpeg2VideoDecoder also falls back on entry 0 for a code outside the table.
const int32_t VideoDecoderKorvelCpu::kFrameRateTable[9][2] = {{1, 1},  {24000, 1001}, {24, 1},
                                                              {25, 1}, {30000, 1001}, {30, 1},
                                                              {50, 1}, {60000, 1001}, {60, 1}};

namespace {

constexpr uint32_t kScratchBytes = VideoDecoderKorvelCpu::kH264MaxPictureBytes + 16;

// Reads a sample's buffer and strips its PES header when it has one.
class Payload {
 public:
  explicit Payload(IMediaSample* sample) {
    if (!MediaSucceeded(sample->GetBuffer(&buffer_)) || !buffer_) return;
    unsigned long max = 0;
    if (!MediaSucceeded(buffer_->Lock(&data_, &max, &length_))) {
      buffer_.Release();
      return;
    }
    locked_ = true;
  }
  // The buffer stays locked for the life of this object, so bytes handed out by Get must not be
  // used after it is gone. buffer_ is released after this body has run, so the unlock still has a
  // valid pointer.
  ~Payload() {
    if (locked_) buffer_->Unlock();
  }
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;
  // False when the buffer cannot be read or the PES header is bad.
  bool Get(bool strip, const uint8_t** bytes, uint32_t* n) const {
    if (!locked_) return false;
    if (!strip) {
      *bytes = data_;
      *n = static_cast<uint32_t>(length_);
      return true;
    }
    return VideoDecoder::GetPayload(data_, static_cast<uint32_t>(length_), bytes, n) == 0;
  }

 private:
  CComPtr<IMediaBuffer> buffer_;
  unsigned char* data_ = nullptr;
  unsigned long length_ = 0;
  bool locked_ = false;
};

bool HasPesHeader(IMediaSample* sample) {
  // Starting at 1 makes a PES header the default: stripping is off only when the attribute reads
  // 0.
  uint32_t flag = 1;
  sample->GetUint32(kHasPesHeader, &flag);
  return flag != 0;
}

void SetTextureAttributes(IMediaSample* s, int64_t time, bool have_stride, uint32_t stride,
                          uint32_t original_width, uint32_t original_height, uint32_t width,
                          uint32_t height) {
  s->SetSampleTime(time);
  if (have_stride) s->SetUint32(kKvlTextureStride, stride);
  s->SetUint32(kKvlOriginalWidth, original_width);
  s->SetUint32(kKvlOriginalHeight, original_height);
  s->SetUint32(kKvlWidth, width);
  s->SetUint32(kKvlHeight, height);
}

}  // namespace

VideoDecoderKorvelCpu::VideoDecoderKorvelCpu() : limited_device_(IsLimitedDevice()) {
  decoder_lock_.Initialize();
  skip_lock_.Initialize();
}

VideoDecoderKorvelCpu::~VideoDecoderKorvelCpu() { Terminate(); }

uint32_t VideoDecoderKorvelCpu::Init(VideoDecoderInitInfo* info) {
  AutoLock main(mutex_);
  if (!info) return video_result::kBadArgument;
  {
    AutoLock skip(skip_lock_);
    skip_level_ = 0;
    // Makes the MPEG-2 path wait for a GOP header before it decodes again.
    resync_ = true;
    anchors_ = 0;
  }
  {
    AutoLock decoder(decoder_lock_);
    if (info->decode_type == kVideoDecodeH264) {
      // An H.264 handle survives a repeated Init and is just cleared, whereas the MPEG-2 one below
      // is deleted and created anew. Either way the old reference pictures are gone, so H.264 then
      // waits for a random access unit and MPEG-2 for a new configuration.
      if (h264_) {
        KvH264BDec_Clear(h264_);
      } else {
        if (KvH264BDec_CreateHandle(&h264_) != 0) {
          h264_ = nullptr;
          return video_result::kFailure;
        }
        if (KvH264BDec_SetConfiguration(h264_, KvH264BDecKeyMaximumSize, kH264MaxPictureBytes) !=
                0 ||
            KvH264BDec_SetConfiguration(h264_, KvH264BDecKeyDeblocking, player_order_ ? 0 : 1) != 0)
          return video_result::kFailure;
      }
      waiting_for_idr_ = true;
    } else if (info->decode_type == kVideoDecodeMpeg2) {
      if (mpeg2_) {
        MVD_releaseConfigure(mpeg2_);
        MVD_deleteHandle(mpeg2_);
        mpeg2_ = nullptr;
      }
      configured_ = false;
      if (MVD_createHandle(&mpeg2_) != MVD_OK) {
        mpeg2_ = nullptr;
        return video_result::kFailure;
      }
      splitter_.reset(Mpeg2BufferManager::CreateInstance(kMpeg2UnitSize));
      time_table_.reset(new (std::nothrow) TimeStampManager);
      if (!splitter_ || !splitter_->valid() || !time_table_) return video_result::kNoMemory;
      // With the parameters zeroed, the next sequence header counts as a change, and with saved_
      // false the next picture start takes the time of its own sample.
      param_ = {};
      saved_ = false;
    } else {
      return video_result::kBadArgument;
    }
  }
  if (!allocator_) {
    if (!MediaSucceeded(CreateMediaAllocator(&allocator_, "video dec"))) {
      allocator_ = nullptr;
      return video_result::kNoMemory;
    }
  }
  {
    std::unique_lock lock(output_mutex_);
    // The output thread of an earlier Init may be handing a picture over: it reads the callback
    // under this lock.
    frame_callback_ = info->frame_callback;
    frame_context_ = info->frame_context;
    // A thread left from an earlier Init is kept and just sees the new callback. After StopOutput
    // there is none, and output_state_ must go back to 0 first or the new loop would end at once.
    if (!output_thread_.joinable()) {
      output_state_ = 0;
      try {
        output_thread_ = std::thread([this] { OutputLoop(); });
      } catch (const std::exception&) {
        output_state_ = 2;
        return video_result::kFailure;
      }
    }
  }
  event_callback_ = info->event_callback;
  event_context_ = info->event_context;
  cancel_ = false;
  return VideoDecoder::Init(info);
}

void VideoDecoderKorvelCpu::StopOutput() {
  {
    // State 2 is set under the mutex so that OutputLoop cannot miss it between testing its
    // condition and going to sleep. After the join no other thread takes from output_, and the
    // samples left there are released without reaching the callback.
    std::lock_guard lock(output_mutex_);
    output_state_ = 2;
  }
  output_cond_.notify_all();
  if (output_thread_.joinable()) output_thread_.join();
  std::lock_guard lock(output_mutex_);
  for (IMediaSample* s : output_) s->Release();
  output_.clear();
}

void VideoDecoderKorvelCpu::ReleaseCodecs() {
  AutoLock decoder(decoder_lock_);
  if (mpeg2_) {
    MVD_releaseConfigure(mpeg2_);
    MVD_deleteHandle(mpeg2_);
    mpeg2_ = nullptr;
  }
  configured_ = false;
  splitter_.reset();
  time_table_.reset();
  param_ = {};
  if (h264_) {
    KvH264BDec_DestroyHandle(h264_);
    h264_ = nullptr;
  }
  scratch_.reset();
  scratch_aligned_ = nullptr;
}

uint32_t VideoDecoderKorvelCpu::Terminate() {
  AutoLock main(mutex_);
  // The order matters: ending the output thread first releases the queued samples, and with them
  // the buffers that FreePictureBuffer waits to get back.
  StopOutput();
  ReleaseCodecs();
  if (allocator_) {
    if (committed_) FreePictureBuffer();
    allocator_->Release();
    allocator_ = nullptr;
  }
  return VideoDecoder::Terminate();
}

uint32_t VideoDecoderKorvelCpu::CancelDecode() {
  // No lock is taken, so a cancel does not wait for a decode that holds mutex_. DecodeH264Core
  // looks at the flag before and after each unit.
  cancel_ = true;
  return video_result::kOk;
}

uint32_t VideoDecoderKorvelCpu::RestartDecode() {
  cancel_ = false;
  return video_result::kOk;
}

// Level 0 drops nothing by type, 1 drops B pictures and 2 drops P pictures as well. Going from 1
// to 0 needs no resync, because no other MPEG-2 picture refers to a B picture.
void VideoDecoderKorvelCpu::ChangeDecodeSkipLevel(bool raise) {
  AutoLock skip(skip_lock_);
  if (raise) {
    if (skip_level_ < 2) ++skip_level_;
  } else if (skip_level_ == 2) {
    // P pictures were dropped: wait for the next GOP header.
    skip_level_ = 1;
    resync_ = true;
  } else if (skip_level_ == 1) {
    skip_level_ = 0;
  }
}

int32_t VideoDecoderKorvelCpu::skipLevel() {
  AutoLock skip(skip_lock_);
  return skip_level_;
}

uint32_t VideoDecoderKorvelCpu::SetPlayerOrder(bool order) {
  AutoLock main(mutex_);
  player_order_ = order;
  AutoLock decoder(decoder_lock_);
  if (h264_ && KvH264BDec_SetConfiguration(h264_, KvH264BDecKeyDeblocking, order ? 0 : 1) != 0)
    return video_result::kFailure;
  return video_result::kOk;
}

void VideoDecoderKorvelCpu::SetRecordState(bool on) {
  AutoLock main(mutex_);
  record_state_ = on;
  // Rearms the thumbnail, so that each recording yields one at most.
  if (!on) thumbnail_taken_ = false;
}

uint32_t VideoDecoderKorvelCpu::Decode(IMediaSample* sample, bool) {
  int32_t type;
  {
    AutoLock main(mutex_);  // Init sets it
    type = decodeType();
  }
  switch (type) {
    case kVideoDecodeMpeg2:
      return DecodeMPEG2(sample);
    case kVideoDecodeH264:
      return DecodeH264(sample);
    default:
      return video_result::kOk;
  }
}

// ---- output

void VideoDecoderKorvelCpu::Append(IMediaSample* sample) {
  // This reference belongs to the queue; OutputLoop gives it back after the callback, or
  // StopOutput does for samples that were not delivered.
  sample->AddRef();
  {
    std::lock_guard lock(output_mutex_);
    output_.push_back(sample);
  }
  output_cond_.notify_all();
}

void VideoDecoderKorvelCpu::OutputLoop() {
  std::unique_lock lock(output_mutex_);
  while (output_state_ != 2) {
    output_cond_.wait(lock, [&] { return !output_.empty() || output_state_ == 2; });
    if (output_state_ == 2) break;
    IMediaSample* sample = output_.front();
    output_.pop_front();
    const VideoDecoderFrameCallback callback = frame_callback_;
    void* const context = frame_context_;
    // The callback runs without the mutex, so decoding can go on appending while a picture is
    // handed over. The sample is released right after it, so a callback that wants to keep it
    // needs a reference of its own.
    lock.unlock();
    if (callback) callback(context, sample);
    sample->Release();
    lock.lock();
  }
}

uint32_t VideoDecoderKorvelCpu::AllocatePictureBuffer(unsigned long count, unsigned long size,
                                                      unsigned long alignment) {
  if (!allocator_) return video_result::kNoDecoder;
  // The same buffers serve again: renewing them would wait for every picture still queued for
  // display (a decoder started afresh after a gap in the stream).
  if (committed_ && count == committed_count_ && size == committed_size_ &&
      alignment == committed_alignment_)
    return MEDIA_S_OK;
  if (committed_) {
    const uint32_t r = FreePictureBuffer();
    if (!MediaSucceeded(r)) return r;
  }
  uint32_t r = allocator_->SetProperties(count, size, alignment);
  if (!MediaSucceeded(r)) return r;
  r = allocator_->Commit();
  committed_ = MediaSucceeded(r);
  committed_count_ = count;
  committed_size_ = size;
  committed_alignment_ = alignment;
  return r;
}

uint32_t VideoDecoderKorvelCpu::FreePictureBuffer() {
  // Tries for about 3.3 seconds at most (100 waits of 33 ms) and answers the last Decommit result.
  // The callers hold mutex_ meanwhile, so other calls that need it wait too.
  uint32_t r = MEDIA_S_OK;
  // Buffers still out with the renderer come back shortly.
  for (int attempt = 0; attempt < 100; ++attempt) {
    r = allocator_->Decommit();
    if (MediaSucceeded(r)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  committed_ = false;
  return r;
}

// ---- MPEG-2

bool VideoDecoderKorvelCpu::SetMpeg2VideoPictureParam(const SequenceHeader& sequence,
                                                      const SequenceExtension& extension,
                                                      const SequenceDisplayExtension& display) {
  if (!sequence.present) return false;
  bool changed = false;
  auto update = [&](uint32_t& field, uint32_t value) {
    if (field != value) {
      field = value;
      changed = true;
    }
  };
  uint32_t width = static_cast<uint32_t>(sequence.horizontal_size);
  uint32_t height = static_cast<uint32_t>(sequence.vertical_size);
  if (extension.present) {
    // The header carries the low 12 bits of a size and the extension the bits above them: 0 with
    // an extension of 1 gives 4096.
    width |= static_cast<uint32_t>(extension.horizontal_size_extension) << 12;
    height |= static_cast<uint32_t>(extension.vertical_size_extension) << 12;
  }
  update(param_.width, width);
  update(param_.height, height);
  update(param_.display_width,
         display.present ? static_cast<uint32_t>(display.display_horizontal_size) : width);
  update(param_.display_height,
         display.present ? static_cast<uint32_t>(display.display_vertical_size) : height);

  uint32_t flag = 1;
  if (param_.width && param_.height && param_.display_width && param_.display_height) {
    // The frame's own shape: the display aspect scaled by coded over display size.
    const bool four_three = sequence.aspect_ratio_information == 2;
    // Only a frame of exactly 4:3 gives flag 0. A 4:3 display 540 wide in a 720 wide frame of
    // equal height gives 4*720 / (3*540) = 16/9, so the flag is 1. The zero checks above keep den
    // and g from being 0.
    uint64_t num = uint64_t{four_three ? 4u : 16u} * param_.width * param_.display_height;
    uint64_t den = uint64_t{four_three ? 3u : 9u} * param_.display_width * param_.height;
    const uint64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    flag = (num == 4 && den == 3) ? 0 : 1;
  }
  if (flag != param_.aspect_flag) {
    param_.aspect_flag = flag;
    changed = true;
    int32_t value = static_cast<int32_t>(flag);
    if (event_callback_) event_callback_(event_context_, kVideoDecodeEventAspectRatio, &value);
  }
  const int64_t code = sequence.frame_rate_code;
  if (code >= 0 && code < 9 && static_cast<uint32_t>(code) != param_.frame_rate_code) {
    param_.frame_rate_code = static_cast<uint32_t>(code);
    changed = true;
  }
  return changed;
}

uint32_t VideoDecoderKorvelCpu::ConfigMpeg2VideoDecoder() {
  if (!mpeg2_) return video_result::kNoDecoder;
  // Released whether or not it was configured: a resync asks for a fresh decoder too.
  MVD_releaseConfigure(mpeg2_);
  configured_ = false;
  // Half width only where the device is limited and a recording runs at the same time.
  half_width_ = param_.width >= 1280 && limited_device_ && record_state_;
  int32_t eod = MVD_EOD_NO_FLUSH, order = MVD_PICT_ALL, format = MVD_FORMAT_YV12_TEXTURE;
  // The picture comes out at half height in either case, and at half width only under the
  // condition above: 1920x1080 becomes 1920x540 or 960x540. DecodeMpeg2Picture computes the same
  // sizes again for the sample attributes, so the two must change together.
  int32_t half_h = half_width_ ? 1 : 0, half_v = 1;
  int32_t width = static_cast<int32_t>(half_width_ ? param_.width >> 1 : param_.width);
  int32_t height = static_cast<int32_t>(param_.height / 2);
  if (MVD_setConfigure(mpeg2_, MVD_KEY_END_OF_DATA_MODE, &eod, nullptr) != MVD_OK ||
      MVD_setConfigure(mpeg2_, MVD_KEY_OUTPUT_PICT_TYPE, &order, nullptr) != MVD_OK ||
      MVD_setConfigure(mpeg2_, MVD_KEY_OUTPUT_FORMAT, &format, nullptr) != MVD_OK ||
      MVD_setConfigure(mpeg2_, MVD_KEY_HALF_HORIZONTAL, &half_h, nullptr) != MVD_OK ||
      MVD_setConfigure(mpeg2_, MVD_KEY_HALF_VERTICAL, &half_v, nullptr) != MVD_OK ||
      MVD_setConfigure(mpeg2_, MVD_KEY_PICTURE_SIZE, &width, &height) != MVD_OK ||
      MVD_detectConfigure(mpeg2_) != MVD_OK)
    return video_result::kFailure;
  const int32_t* rate = kFrameRateTable[param_.frame_rate_code < 9 ? param_.frame_rate_code : 0];
  // The division comes out even for each numerator in the table, so nothing is lost by doing it
  // first: code 4 gives 27000000 / 30000 = 900, times 1001 = 900900 units of 1/27000000 second.
  time_table_->SetAvgTimePerFrame(
      static_cast<int64_t>(static_cast<int32_t>(27000000 / rate[0]) * rate[1]));
  // Set last, so that a configuration that failed halfway is tried again with the next picture.
  configured_ = true;
  return video_result::kOk;
}

bool VideoDecoderKorvelCpu::SkipMpeg2Picture(const PictureHeader& picture, const GopHeader& gop) {
  AutoLock skip(skip_lock_);
  // Types 1, 2 and 3 are I, P and B pictures; 0 marks a missing header, and such a picture is not
  // dropped for its type.
  const int64_t type = picture.present ? picture.picture_coding_type : 0;
  if (type == 3 && skip_level_ >= 1) return true;
  if (type == 2 && skip_level_ == 2) return true;
  if (resync_) {
    if (!gop.present) return true;
    resync_ = false;
    anchors_ = 0;
    time_table_->ClearTable();
    // The decoder still holds pictures from before the resync, whose times are gone with the
    // table: start it afresh.
    configured_ = false;
  }
  // A B picture refers to two anchors, and after a resync the earlier one may be lost. In the
  // coded order I B B P B B, the first two B pictures are dropped with anchors_ at 1; the P
  // picture raises it to 2, so the later ones are kept.
  if (type == 1 || type == 2) ++anchors_;
  return type == 3 && anchors_ < 2;
}

uint32_t VideoDecoderKorvelCpu::DecodeMPEG2(IMediaSample* sample) {
  AutoLock main(mutex_);
  if (!sample) return video_result::kBadArgument;
  if (!splitter_ || !time_table_ || !mpeg2_) return video_result::kNoDecoder;
  long long time = 0;
  current_valid_ = MediaSucceeded(sample->GetSampleTime(&time));
  current_time_ = time;
  bool discontinuity = false;
  sample->GetDiscontinuity(&discontinuity);
  if (discontinuity) {
    AutoLock skip(skip_lock_);
    resync_ = true;
  }
  Payload payload(sample);
  const uint8_t* bytes = nullptr;
  uint32_t n = 0;
  if (!payload.Get(HasPesHeader(sample), &bytes, &n)) return video_result::kFailure;
  if (n > 0) {
    if (splitter_->lock(bytes, n) == 0)
      splitter_->unlock();
    else
      splitter_->flush();
  }
  const uint8_t* picture = nullptr;
  uint32_t length = 0;
  int status = 0;
  if (splitter_->getPicture(&picture, &length, &status) != 0) {
    splitter_->flush();
    return video_result::kOk;
  }
  // A picture may be completed by a later sample, so its time must come from the sample where it
  // began. If picture A starts with time 100 and the sample with time 200 completes it, A gets 100
  // and 200 is kept for the picture after it.
  if ((status & kMpeg2PictureStart) && !saved_) {
    saved_time_ = current_time_;
    saved_valid_ = current_valid_;
    saved_ = true;
  }
  if (!(status & kMpeg2PictureComplete) || length < 4) return video_result::kOk;
  const int64_t picture_time = saved_time_;
  const bool picture_valid = saved_valid_;
  saved_time_ = current_time_;
  saved_valid_ = current_valid_;
  saved_ = true;

  SequenceHeader sequence{};
  GopHeader gop{};
  PictureHeader header{};
  PictureCodingExtension coding{};
  SequenceExtension extension{};
  SequenceDisplayExtension display{};
  Mpeg2DecodeHelper::ParsePicture(picture, length, &sequence, &gop, &header, &coding, &extension,
                                  &display);
  // Judged before this picture's time and parameters are stored, so a skipped picture leaves no
  // entry in the time table and its headers are not applied.
  if (SkipMpeg2Picture(header, gop)) return video_result::kOk;

  const bool changed = SetMpeg2VideoPictureParam(sequence, extension, display);
  const int tr = static_cast<int>(header.temporal_reference);
  const int rff = static_cast<int>(coding.repeat_first_field);
  const int progressive = static_cast<int>(extension.progressive_sequence);
  if (gop.present) {
    if (picture_valid)
      time_table_->SetGopHead(tr, picture_time, -1, 0, 0, rff, progressive, 0);
    else
      time_table_->SetGopHead(tr, 0, 0, rff, progressive, 0);
  } else {
    if (picture_valid)
      time_table_->SetTime(tr, picture_time, -1, 0, 0, rff, progressive, 0);
    else
      time_table_->SetTime(tr, 0, 0, rff, progressive, 0);
  }
  if (changed || !configured_) {
    AutoLock decoder(decoder_lock_);
    uint32_t r = ConfigMpeg2VideoDecoder();
    if (!IsStreamSuccess(r)) return r;
    int32_t size = 0;
    if (MVD_getConfigure(mpeg2_, MVD_KEY_OUTPUT_BUFFER_SIZE, &size, nullptr) != MVD_OK || size <= 0)
      return video_result::kFailure;
    r = AllocatePictureBuffer(kPictureBuffers, static_cast<unsigned long>(size), 16);
    if (!MediaSucceeded(r)) return r;
  }
  // The last four bytes of the splitter's picture are not given to the decoder; the length check
  // above keeps the subtraction from wrapping around.
  return DecodeMpeg2Picture(picture, length - 4);
}

uint32_t VideoDecoderKorvelCpu::DecodeMpeg2Picture(const uint8_t* picture, uint32_t length) {
  CComPtr<IMediaBuffer> buffer;
  uint32_t r = allocator_->GetBuffer(&buffer, true);
  if (!MediaSucceeded(r)) return r;
  unsigned char* data = nullptr;
  unsigned long max = 0, current = 0;
  r = buffer->Lock(&data, &max, &current);
  if (!MediaSucceeded(r)) return r;
  MVD_RESULT decoded;
  {
    AutoLock decoder(decoder_lock_);
    decoded = MVD_decode(mpeg2_, picture, length, data);
  }
  // The decoder has no picture to give out yet. Returning here hands the unused buffer back
  // through the CComPtr.
  if (decoded == MVD_NEED_DATA) {
    buffer->Unlock();
    return video_result::kOk;
  }
  if (decoded != MVD_OK) {
    buffer->Unlock();
    return video_result::kFailure;
  }
  buffer->SetCurrentLength(max);
  CComPtr<IMediaSample> out;
  r = CreateMediaSample(&out, buffer);
  if (!MediaSucceeded(r)) {
    buffer->Unlock();
    return r;
  }
  // The picture that came out need not be the one just fed, so the decoder is asked for its
  // temporal reference, the number under which DecodeMPEG2 stored the time. If the table has no
  // time for it, the picture goes out with time 0.
  int32_t tr = -1, stride = 0;
  MVD_getConfigure(mpeg2_, MVD_KEY_TEMPORAL_REFERENCE, &tr, nullptr);
  const bool have_stride =
      MVD_getConfigure(mpeg2_, MVD_KEY_TEXTURE_STRIDE, &stride, nullptr) == MVD_OK;
  int64_t time = 0, second = 0;
  uint32_t w0 = 0, w1 = 0, w2 = 0;
  int rff = 0, progressive = 0;
  if (time_table_->GetTime(tr, &time, &second, &w0, &w1, &rff, &progressive, &w2) != 0) time = 0;
  const uint32_t width = half_width_ ? param_.width >> 1 : param_.width;
  const uint32_t height = param_.height / 2;
  SetTextureAttributes(out, time, have_stride, static_cast<uint32_t>(stride), param_.width,
                       param_.height, width, height);
  if (record_state_ && !thumbnail_taken_ && data && have_stride) {
    // Luma plus two quarter-size chroma planes: a stride of 1920 with 540 rows gives 1555200
    // bytes. If the copy cannot be made, thumbnail_taken_ stays false and the next picture tries
    // again.
    const size_t bytes = static_cast<size_t>(stride) * height * 3 / 2;
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes]);
    if (copy && bytes <= max) {
      std::memcpy(copy.get(), data, bytes);
      YUVDataFrom_vantor_lt_kv_stream(copy.get(), static_cast<unsigned>(bytes),
                                      static_cast<int>(width), static_cast<int>(height), stride);
      thumbnail_taken_ = true;
    }
  }
  buffer->Unlock();
  Append(out);
  return video_result::kOk;
}

// ---- H.264 baseline

void VideoDecoderKorvelCpu::ClearH264Queue() {
  removeAllAu();
  // Units that follow may refer to pictures just dropped, so decoding resumes only at a random
  // access unit.
  waiting_for_idr_ = true;
}

uint32_t VideoDecoderKorvelCpu::DecodeH264(IMediaSample* sample) {
  {
    const uint32_t r = FeedH264(sample);
    if (!IsStreamSuccess(r)) return r;
  }
  // Decoding runs without the main lock, so that a cancel takes effect between units.
  return DecodeH264Core();
}

uint32_t VideoDecoderKorvelCpu::FeedH264(IMediaSample* sample) {
  AutoLock main(mutex_);
  if (!sample) return video_result::kBadArgument;
  long long time = 0;
  const bool time_valid = MediaSucceeded(sample->GetSampleTime(&time));
  bool discontinuity = false;
  sample->GetDiscontinuity(&discontinuity);
  if (discontinuity) {
    AutoLock decoder(decoder_lock_);
    if (h264_) KvH264BDec_Clear(h264_);
    ClearH264Queue();
  }
  Payload payload(sample);
  const uint8_t* bytes = nullptr;
  uint32_t n = 0;
  if (!payload.Get(HasPesHeader(sample), &bytes, &n)) return video_result::kFailure;
  if (!scratch_) {
    scratch_.reset(new (std::nothrow) uint8_t[kScratchBytes]);
    if (!scratch_) return video_result::kNoMemory;
    // Rounds up to a multiple of 16: 0x1008 becomes 0x1010, and an aligned address stays as it is.
    // The 16 spare bytes in kScratchBytes make room for the shift.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(scratch_.get()) + 15) & ~uintptr_t{15};
    scratch_aligned_ = reinterpret_cast<uint8_t*>(at);
    const uint32_t r = AllocatePictureBuffer(kPictureBuffers, kH264TextureBytes, 16);
    if (!MediaSucceeded(r)) {
      // Dropping scratch_ makes the next sample try both allocations again.
      scratch_.reset();
      return r;
    }
  }
  if (n == 0) return video_result::kOk;
  return setBuffer(bytes, n, discontinuity, time_valid, time);
}

uint32_t VideoDecoderKorvelCpu::DecodeH264Core() {
  for (;;) {
    const uint8_t* unit = nullptr;
    int32_t size = 0, index = 0;
    int64_t base_time = 0;
    bool random_access = false;
    KvlH264BDecHandler handle = nullptr;
    {
      AutoLock main(mutex_);
      if (cancel_ || !h264_) {
        if (h264_) {
          AutoLock decoder(decoder_lock_);
          KvH264BDec_Clear(h264_);
        }
        ClearH264Queue();
        return video_result::kOk;
      }
      if (!IsStreamSuccess(getHeadAu(&unit, &size, nullptr, &base_time, &index, &random_access)))
        return video_result::kNothing;
      if (waiting_for_idr_) {
        if (!random_access) {
          removeHeadAu();
          continue;
        }
        waiting_for_idr_ = false;
      }
      handle = h264_;
    }
    KvH264BDecPictureInfo info{};
    int32_t decoded;
    {
      AutoLock decoder(decoder_lock_);
      decoded = KvH264BDec_Decode(handle, unit, static_cast<uint32_t>(size), &info);
    }
    AutoLock main(mutex_);
    if (cancel_) return video_result::kOk;
    // The head unit leaves the queue only now, after the decoder has finished with its bytes. A
    // unit that fails to decode is removed too, so it is not tried again.
    removeHeadAu();
    if (decoded < 0) return video_result::kFailure;
    // Compared in tenths, rounded down: 640x360 gives 17 and reports 1, 320x240 gives 13 and
    // reports 0. An unknown height reports 1.
    const int32_t aspect = info.height == 0 ? 1 : (10 * info.width / info.height >= 16 ? 1 : 0);
    int64_t time = base_time;
    // Only a unit with index 0 takes the queued time; others step on from the previous output. One
    // tick of 1/30 second is 900000, doubled for a fixed frame rate to 1800000, or 15 pictures a
    // second. Otherwise picture timing multiplies the tick by the growth of the removal delay:
    // from 2 to 4 gives two ticks.
    if (index != 0) {
      int64_t step = info.timeScale == 0 ? 0
                                         : static_cast<int64_t>(info.numUnitsInTick) * 27000000 /
                                               static_cast<int64_t>(info.timeScale);
      if (info.fixedFrameRateFlag)
        step *= 2;
      else if (info.hasPictureTiming)
        step *= static_cast<int64_t>(info.cpbRemovalDelay) - last_cpb_removal_delay_;
      time = last_output_time_ + step;
    }
    last_output_time_ = time;
    // Removal delays count anew from a picture with a buffering period, so the next difference
    // must start from 0.
    last_cpb_removal_delay_ =
        info.hasBufferingPeriod ? 0 : static_cast<int32_t>(info.cpbRemovalDelay);
    if (aspect != reported_aspect_ && event_callback_) {
      int32_t value = aspect;
      event_callback_(event_context_, kVideoDecodeEventAspectRatio, &value);
      reported_aspect_ = aspect;
    }
    uint32_t result = video_result::kOk;
    for (int32_t ready = decoded; ready == 1 || ready == 2;) {
      int32_t number = 0;
      KvH264BDecPictureInfo shown = info;
      ready = KvH264BDec_GetOutputBufferWithSize(handle, scratch_aligned_, kH264MaxPictureBytes, 0,
                                                 &number);
      if (ready < 0) return video_result::kFailure;
      const uint32_t r = EmitH264Picture(shown, time);
      // A picture that cannot be emitted does not stop the fetching, so the ones behind it are not
      // left in the decoder; the error is returned after the loop.
      if (!IsStreamSuccess(r)) result = r;
    }
    if (!IsStreamSuccess(result)) return result;
  }
}

uint32_t VideoDecoderKorvelCpu::EmitH264Picture(const KvH264BDecPictureInfo& info, int64_t time) {
  const uint32_t w = static_cast<uint32_t>(info.width), h = static_cast<uint32_t>(info.height);
  // Rows are 512 bytes apart in a 0x40000-byte texture: wider or taller pictures do not fit.
  if (info.width <= 0 || info.height <= 0 || w > kH264TextureStride ||
      (h + h / 2) * kH264TextureStride > kH264TextureBytes || w * h * 3 / 2 > kH264MaxPictureBytes)
    return video_result::kFailure;
  CComPtr<IMediaBuffer> buffer;
  uint32_t r = allocator_->GetBuffer(&buffer, true);
  if (!MediaSucceeded(r)) return r;
  unsigned char* data = nullptr;
  unsigned long max = 0, current = 0;
  r = buffer->Lock(&data, &max, &current);
  if (!MediaSucceeded(r)) return r;
  const uint8_t* y = scratch_aligned_;
  // The scratch buffer holds three planes packed without padding: for 320x240, Cb begins at 76800
  // and Cr at 96000. In the texture both share the rows below the luma, Cb in the first 160 bytes
  // of a row and Cr in the next 160.
  const uint8_t* cb = y + size_t{w} * h;
  const uint8_t* cr = cb + size_t{w / 2} * (h / 2);
  for (uint32_t row = 0; row < h; ++row)
    std::memcpy(data + size_t{row} * kH264TextureStride, y + size_t{row} * w, w);
  for (uint32_t row = 0; row < h / 2; ++row) {
    uint8_t* out = data + size_t{h + row} * kH264TextureStride;
    std::memcpy(out, cb + size_t{row} * (w / 2), w / 2);
    std::memcpy(out + w / 2, cr + size_t{row} * (w / 2), w / 2);
  }
  buffer->Unlock();
  buffer->SetCurrentLength(max);
  CComPtr<IMediaSample> out;
  r = CreateMediaSample(&out, buffer);
  if (!MediaSucceeded(r)) return r;
  SetTextureAttributes(out, time, true, kH264TextureStride, w, h, w, h);
  Append(out);
  return video_result::kOk;
}
