/*
 * Turns MPEG-2 bytes into queued H.264 access units. Transcode holds its input until a sequence
 * header gives the source size and SetUpDecoder has built a decoder for it; each decoded picture
 * then lands in picture_, is copied or scaled into scaled_ and goes to the encoder. The encoder
 * hands its results to PostEncode, which queues them for GetFrame, and ReleaseFrame gives the
 * buffers back. mutex_ covers decoding, finishing and teardown, while queue_mutex_ covers just the
 * queue, so that a delivery does not have to wait for a running Transcode.
 */
#include "kvl_h264_tc.h"

#include <sched.h>

#include <cmath>
#include <cstring>

#include "native/stream/src/VideoDecoder/kvl_mpegvd_tessel/MPVdecoder/MVD.h"
#include "platform/ipp/scale.h"
#include "platform/log/log.h"

namespace {

constexpr char kTag[] = "KvlH264TC";
constexpr size_t kMaxPending = 8u << 20;  // input held while no sequence header was seen

// horizontal_size and vertical_size of the first MPEG-2 sequence header in the bytes.
bool FindSequenceSize(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  for (size_t i = 0; i + 7 <= size; ++i) {
    // For the bytes 2D 01 E0 after the start code the width is 0x2D0 = 720 and the height 0x1E0 =
    // 480. The loop bound leaves room for data[i + 6], so a header cut before its seventh byte is
    // not matched yet.
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3) {
      *width = (data[i + 4] << 4) | (data[i + 5] >> 4);
      *height = ((data[i + 5] & 15) << 8) | data[i + 6];
      return *width > 0 && *height > 0;
    }
  }
  return false;
}

}  // namespace

// Neither result is checked here; a null decoder or encoder makes Initialize return -1.
KvlH264TC::KvlH264TC() {
  MVD_createHandle(&decoder_);
  encoder_.reset(CreateKvlH264HWEnc(nullptr));
}

KvlH264TC::~KvlH264TC() { DestroyHandles(); }

// The result is meant for a tick of 1001: 30000 / 1001 gives 29.97 frames per second. Other rates
// are multiplied by 1.001 and rounded, so 25000 becomes 25025.
int32_t KvlH264TC::TimeScaleOf(int32_t r) {
  switch (r) {
    case 24000:
      return 24024;
    case 29970:
      return 30000;
    case 30000:
      return 30030;
    case 59940:
      return 60000;
    case 60000:
      return 60060;
    default:
      return int32_t(std::floor(double(r) / 1000.0 * 1001.0 + 0.5));
  }
}

int KvlH264TC::Initialize(const TranscodeParam& param) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (initialised_) return -5;
  if (!decoder_ || !encoder_) return -1;
  param_ = param;
  // SetUpDecoder divides by these, so zero or negative values become 1.
  if (param_.decode.horizontal_divisor < 1) param_.decode.horizontal_divisor = 1;
  if (param_.decode.vertical_divisor < 1) param_.decode.vertical_divisor = 1;
  // Odd sizes are rounded down, because each chroma plane takes exactly half the width and half
  // the height.
  const int32_t w = param_.encode.width & ~1, h = param_.encode.height & ~1;
  if (w < 16 || h < 16) return -1;
  // The encoder's picture: the decoder's layout (luma, then Cb|Cr rows) at its own stride.
  scaled_stride_ = (w + 63) / 64 * 64;
  KvlH264HWEncInitParam p{};
  p.owner = this;
  p.callback = &KvlH264TC::PostEncode;
  p.width = w;
  p.height = h;
  p.aspect_x = param_.encode.aspect_x;
  p.aspect_y = param_.encode.aspect_y;
  // The stride is the width rounded up to a multiple of 64: 720 gives 768.
  p.stride = scaled_stride_;
  p.time_scale = TimeScaleOf(param_.encode.frame_rate);
  p.frame_tick = 1001;
  p.bit_rate = param_.encode.bit_rate;
  if (p.time_scale <= 0 || encoder_->Initialize(&p) != 0) return -1;
  // EncodePicture reads the size from param_, so it has to see the rounded values the encoder was
  // set up with.
  param_.encode.width = w;
  param_.encode.height = h;
  // h rows of luma are followed by h / 2 rows that hold Cb and Cr side by side.
  scaled_.assign(size_t(scaled_stride_) * (h + h / 2), 0);
  decoder_ready_ = false;
  pending_.clear();
  initialised_ = true;
  // With the source size given, the decoder is built now; otherwise Transcode builds it at the
  // first sequence header.
  if (param_.decode.width > 0 && param_.decode.height > 0 &&
      SetUpDecoder(param_.decode.width, param_.decode.height) != 0) {
    initialised_ = false;
    return -1;
  }
  return 0;
}

int KvlH264TC::SetUpDecoder(int32_t source_width, int32_t source_height) {
  // A new decoder for each source: the handle fixes its configuration once.
  if (decoder_) MVD_deleteHandle(decoder_);
  decoder_ = nullptr;
  if (MVD_createHandle(&decoder_) != MVD_OK) return -1;
  const int32_t hd = param_.decode.horizontal_divisor, vd = param_.decode.vertical_divisor;
  int32_t eod = MVD_EOD_NO_FLUSH, order = MVD_PICT_ALL, format = MVD_FORMAT_YV12_TEXTURE;
  // Any divisor above 1 turns on the decoder's half mode.
  int32_t half_h = hd > 1 ? 1 : 0, half_v = vd > 1 ? 1 : 0;
  decode_width_ = source_width / hd;
  decode_height_ = source_height / vd;
  source_width_ = source_width;
  // Results 0 and 1 are accepted from the decoder's configuration calls; 2 and above count as
  // failure.
  if (MVD_setConfigure(decoder_, MVD_KEY_END_OF_DATA_MODE, &eod, nullptr) >= 2 ||
      MVD_setConfigure(decoder_, MVD_KEY_OUTPUT_PICT_TYPE, &order, nullptr) >= 2 ||
      MVD_setConfigure(decoder_, MVD_KEY_OUTPUT_FORMAT, &format, nullptr) >= 2 ||
      (half_h && MVD_setConfigure(decoder_, MVD_KEY_HALF_HORIZONTAL, &half_h, nullptr) >= 2) ||
      (half_v && MVD_setConfigure(decoder_, MVD_KEY_HALF_VERTICAL, &half_v, nullptr) >= 2) ||
      MVD_setConfigure(decoder_, MVD_KEY_PICTURE_SIZE, &decode_width_, &decode_height_) >= 2 ||
      MVD_detectConfigure(decoder_) >= 2)
    return -1;
  // The decoder writes 32 bits of the buffer size.
  int64_t size = 0;
  int32_t stride = 0;
  if (MVD_getConfigure(decoder_, MVD_KEY_OUTPUT_BUFFER_SIZE, &size, nullptr) >= 2 ||
      MVD_getConfigure(decoder_, MVD_KEY_TEXTURE_STRIDE, &stride, nullptr) >= 2)
    return -1;
  size &= 0xFFFFFFFF;
  // EncodePicture reads decode_height_ luma rows and half as many chroma rows at this stride, so a
  // smaller buffer is refused. The product is taken in 64 bits to keep it from overflowing.
  if (size <= 0 || stride < decode_width_ ||
      uint64_t(stride) * uint64_t(decode_height_ + decode_height_ / 2) > uint64_t(size))
    return -1;
  picture_.assign(size_t(size), 0);
  stride_ = stride;
  decoder_ready_ = true;
  return 0;
}

int KvlH264TC::EncodePicture() {
  const int32_t w = param_.encode.width, h = param_.encode.height;
  const int32_t dw = decode_width_, dh = decode_height_;
  // Cr follows Cb in each chroma row of the decoder's output.
  const int32_t cr_offset = source_width_ / 4;
  uint8_t* out = scaled_.data();
  const uint8_t* in = picture_.data();
  if (dw == w && dh == h) {
    // The two strides can differ, so rows are copied one at a time.
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(out + size_t(y) * scaled_stride_, in + size_t(y) * stride_, w);
    for (int32_t y = 0; y < h / 2; ++y) {
      // A 1440 wide source decoded at half width has 720 luma and 360 Cb bytes per row, and Cr
      // starts at 1440 / 4 = 360. The output puts Cr at w / 2 instead.
      const uint8_t* row = in + size_t(dh + y) * stride_;
      uint8_t* o = out + size_t(h + y) * scaled_stride_;
      std::memcpy(o, row, w / 2);
      std::memcpy(o + w / 2, row + cr_offset, w / 2);
    }
  } else {
    zeph::ipp::ResizePlaneBilinear(in, stride_, dw, dh, out, scaled_stride_, w, h);
    const uint8_t* chroma = in + size_t(dh) * stride_;
    uint8_t* ochroma = out + size_t(h) * scaled_stride_;
    // Cb and Cr share their rows, so each is scaled separately; scaling the whole row at once
    // would blend the two where they meet.
    zeph::ipp::ResizePlaneBilinear(chroma, stride_, dw / 2, dh / 2, ochroma, scaled_stride_, w / 2,
                                   h / 2);
    zeph::ipp::ResizePlaneBilinear(chroma + cr_offset, stride_, dw / 2, dh / 2, ochroma + w / 2,
                                   scaled_stride_, w / 2, h / 2);
  }
  return encoder_->Encode(out, 0, false) == 0 ? 0 : -3;
}

int KvlH264TC::Transcode(const uint8_t* data, uint32_t length, uint32_t* count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (count) *count = 0;
  if (!data || length == 0 || !initialised_) return -3;
  if (!decoder_ready_) {
    // Input is collected across calls because a sequence header may be split between them.
    pending_.insert(pending_.end(), data, data + length);
    int32_t w = 0, h = 0;
    if (!FindSequenceSize(pending_.data(), pending_.size(), &w, &h)) {
      // Past 8 MiB without a usable header the held bytes are dropped and collecting starts again;
      // the call still returns 0 with a count of 0.
      if (pending_.size() > kMaxPending) pending_.clear();
      return 0;
    }
    if (SetUpDecoder(w, h) != 0) return -3;
    std::vector<uint8_t> held;
    // The bytes move to a local vector, so pending_ is empty and the data outlives the nested
    // call. That call locks mutex_ again, which needs the recursive mutex, and goes straight to
    // decoding because decoder_ready_ is now set.
    held.swap(pending_);
    return Transcode(held.data(), uint32_t(held.size()), count);
  }
  uint32_t n = 0;
  uint32_t r = MVD_decode(decoder_, data, length, picture_.data());
  // MVD_OK means a picture is in picture_. Calling again without input fetches further pictures
  // from the same bytes until another result comes back.
  while (r == MVD_OK) {
    if (EncodePicture() != 0) return -3;
    ++n;
    sched_yield();
    r = MVD_decode(decoder_, nullptr, 0, picture_.data());
  }
  if (count) *count = n;
  // Result 1 ends the loop normally. On a higher one *count still tells how many pictures were
  // encoded before it.
  if (!IsDecSucceeded(r)) {
    zeph::log::writef(zeph::log::Level::Warning, kTag, "decoder result %u", r);
    return -3;
  }
  return 0;
}

// Expects mutex_ to be held and count to be non-null. Flush mode makes the decoder give out the
// pictures it still holds back.
int KvlH264TC::DrainDecoder(uint32_t* count) {
  if (!decoder_ready_) return 0;
  int32_t flush = MVD_EOD_FLUSH;
  MVD_setConfigure(decoder_, MVD_KEY_END_OF_DATA_MODE, &flush, nullptr);
  for (uint32_t r = MVD_decode(decoder_, nullptr, 0, picture_.data()); r == MVD_OK;
       r = MVD_decode(decoder_, nullptr, 0, picture_.data())) {
    if (EncodePicture() != 0) return -3;
    ++*count;
  }
  return 0;
}

// This is the number of units waiting in the queue, not a running total: each unit GetFrame takes
// lowers it.
uint32_t KvlH264TC::GetNumOfTranscodedFrames() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return uint32_t(queue_.size());
}

int KvlH264TC::GetFrame(uint8_t** data, uint32_t* size) {
  if (!data || !size) return -3;
  std::lock_guard<std::mutex> lock(queue_mutex_);
  *data = nullptr;
  *size = 0;
  // An empty queue is no error, so callers have to test the size or the pointer, not the result.
  if (queue_.empty()) return 0;
  *data = queue_.front().data;
  *size = queue_.front().size;
  queue_.pop_front();
  return 0;
}

int KvlH264TC::ReleaseFrame(uint8_t* data) {
  if (encoder_) encoder_->ReleaseCompressedStream(data);
  return 0;
}

int KvlH264TC::Finalize(uint32_t* count) {
  if (!count) return -3;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint32_t drained = 0;
  int result = initialised_ ? DrainDecoder(&drained) : 0;
  // The decoder is drained first so that its last pictures still reach the encoder, and the units
  // are counted after the encoder has finished. They stay queued for GetFrame.
  if (encoder_) encoder_->Finalize();
  *count = GetNumOfTranscodedFrames();
  initialised_ = false;
  return result;
}

// Called by the encoder with the owner set in Initialize. The queue keeps the encoder's pointer
// without copying, so the buffer must stay valid until it is released.
void KvlH264TC::PostEncode(KvlH264HWEncCompressedData* data) {
  auto* self = static_cast<KvlH264TC*>(data->owner);
  std::lock_guard<std::mutex> lock(self->queue_mutex_);
  self->queue_.push_back(OutBuf{data->data, data->size});
}

void KvlH264TC::DestroyHandles() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Finishing the encoder first lets its outstanding units arrive while the queue still exists;
  // the empty lock below then waits for a callback that is still inside PostEncode.
  if (encoder_) encoder_->Finalize();
  { std::lock_guard<std::mutex> q(queue_mutex_); }
  initialised_ = false;
  if (decoder_) MVD_deleteHandle(decoder_);
  decoder_ = nullptr;
  std::deque<OutBuf> left;
  {
    std::lock_guard<std::mutex> q(queue_mutex_);
    left.swap(queue_);
  }
  // Uncollected buffers go back through the encoder, so this must come before encoder_.reset().
  for (const OutBuf& b : left) encoder_->ReleaseCompressedStream(b.data);
  encoder_.reset();
}
