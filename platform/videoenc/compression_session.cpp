/*
 * Encodes I420 pictures to H.264 with libx264 on one worker thread and hands the frames to a
 * callback on that thread. Settings are accepted until the first encodeFrame, which starts the
 * worker. Pictures and completion requests go through one queue in order, each with a ticket, and
 * completeFrames waits for its own ticket to be finished. The worker opens an encoder at the first
 * picture of a stream and closes it once a completion request has drained it. A failure is kept in
 * error_ until completeFrames reports and clears it. The bit-level helpers at the end remove the
 * VUI part from the SPS before it goes into the format description.
 */
#include "platform/videoenc/compression_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <x264.h>
}

#include "platform/log/log.h"

namespace zeph::videoenc {

namespace {

constexpr size_t kMaxQueued = 4;  // pictures waiting for the worker before submit waits
constexpr char kTag[] = "videoenc";

// Thrown and caught inside run(), where its code becomes the result of the job.
struct Failure {
  int32_t code;
};

int alignUp(int value, int alignment) {
  // Alignments 0 and 1 both mean none. Division instead of masking lets any other value work, not
  // just powers of two: 853 at 16 gives 868 / 16 = 54, times 16 = 864.
  return alignment > 1 ? (value + alignment - 1) / alignment * alignment : value;
}

}  // namespace

// One block holds Y, U and V one after another, chroma at half size in both directions, rounded
// up. For 720x576 at alignment 64 the rows are 768 and 384 bytes, so luma takes 768 * 576 = 442368
// bytes and each chroma plane 384 * 288 = 110592.
PixelBuffer::PixelBuffer(int width, int height, int row_alignment)
    : width_(width), height_(height) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  rows_[0] = alignUp(width, row_alignment);
  rows_[1] = rows_[2] = alignUp(cw, row_alignment);
  const size_t luma = size_t(rows_[0]) * height, chroma = size_t(rows_[1]) * ch;
  memory_.assign(luma + 2 * chroma + 64, 0);
  uint8_t* base = memory_.data();
  // Moves the start up to a 64-byte boundary, by 63 bytes at most, which the 64 spare bytes cover.
  // An address with remainder 16 moves by 48; the outer modulo keeps one that is already aligned
  // in place.
  base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
  planes_[0] = base;
  planes_[1] = base + luma;
  planes_[2] = base + luma + chroma;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer() {
  std::unique_ptr<PixelBuffer> buffer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      // A reused buffer still holds its previous picture; nothing clears it here.
      buffer = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique<PixelBuffer>(width_, height_, alignment_);
  // Pictures hold the pool weakly, so one may outlive it. For buffers to come back, the pool
  // itself must be owned by a shared_ptr.
  std::weak_ptr<PixelBufferPool> pool = weak_from_this();
  return std::shared_ptr<PixelBuffer>(buffer.release(), [pool](PixelBuffer* b) {
    // Ownership is taken before the pool is looked for, so the buffer is deleted if the pool has
    // gone. This runs on whichever thread drops the last reference, hence the lock.
    std::unique_ptr<PixelBuffer> owned(b);
    if (auto p = pool.lock()) {
      std::lock_guard<std::mutex> lock(p->mutex_);
      p->free_.push_back(std::move(owned));
    }
  });
}

// The libx264 encoder of one coded stream; used by the worker thread only.
class CompressionSession::Encoder {
 public:
  ~Encoder() {
    if (handle) x264_encoder_close(handle);
  }
  x264_t* handle = nullptr;
  // Taken from the first picture of the stream and fixed in the encoder's time base. Later
  // pictures are not converted, so their pts must use the same scale until completeFrames ends the
  // stream.
  int32_t time_scale = 0;
  std::shared_ptr<const FormatDescription> format;
};

std::unique_ptr<CompressionSession> CompressionSession::create(int width, int height,
                                                               int row_alignment,
                                                               OutputCallback callback,
                                                               int32_t* status) {
  int32_t dummy = 0;
  if (!status) status = &dummy;
  // Odd sizes are refused because 4:2:0 chroma has one sample for every two pixels in each
  // direction.
  if (width < 16 || height < 16 || width > 8192 || height > 8192 || (width & 1) || (height & 1) ||
      row_alignment < 0 || row_alignment > 4096) {
    *status = kErrorArgument;
    return nullptr;
  }
  *status = kOk;
  return std::unique_ptr<CompressionSession>(
      new CompressionSession(width, height, row_alignment, std::move(callback)));
}

CompressionSession::CompressionSession(int width, int height, int row_alignment,
                                       OutputCallback callback)
    : width_(width),
      height_(height),
      callback_(std::move(callback)),
      pool_(std::make_shared<PixelBufferPool>(width, height, row_alignment)) {}

CompressionSession::~CompressionSession() {
  // Queued pictures are still encoded here, so the callback and whatever it uses must stay valid
  // until the destructor returns. After an earlier invalidate() this returns at once.
  completeFrames();
  invalidate();
}

int32_t CompressionSession::checkConfigurable() {
  std::lock_guard<std::mutex> lock(mutex_);
  // run() reads the settings without the lock, so they have to stay fixed once the worker exists.
  // completeFrames does not open them up again.
  return (started_ || invalid_) ? kErrorState : kOk;
}

int32_t CompressionSession::setRealTime(bool on) {
  if (int32_t r = checkConfigurable()) return r;
  real_time_ = on;
  return kOk;
}

int32_t CompressionSession::setAllowFrameReordering(bool on) {
  if (int32_t r = checkConfigurable()) return r;
  reordering_ = on;
  return kOk;
}

int32_t CompressionSession::setExpectedFrameRate(double fps) {
  if (int32_t r = checkConfigurable()) return r;
  // Written as a negated range so that NaN, for which every comparison is false, is refused too.
  if (!(fps > 0.5 && fps <= 300.0)) return kErrorArgument;
  fps_ = fps;
  return kOk;
}

int32_t CompressionSession::setPixelAspectRatio(int horizontal, int vertical) {
  if (int32_t r = checkConfigurable()) return r;
  if (horizontal <= 0 || vertical <= 0 || horizontal > 65535 || vertical > 65535)
    return kErrorArgument;
  // run() takes a par_h_ above 0 as the sign that a ratio was set.
  par_h_ = horizontal;
  par_v_ = vertical;
  return kOk;
}

int32_t CompressionSession::setProfileLevel(Profile) { return checkConfigurable(); }

int32_t CompressionSession::setEntropyMode(EntropyMode mode) {
  if (int32_t r = checkConfigurable()) return r;
  cabac_ = mode == EntropyMode::kCABAC;
  return kOk;
}

int32_t CompressionSession::setAverageBitRate(int64_t bits_per_second) {
  if (int32_t r = checkConfigurable()) return r;
  // x264 takes whole kilobits per second, so the lower bound keeps the later division by 1000 from
  // giving 0.
  if (bits_per_second < 1000 || bits_per_second > 1000000000) return kErrorArgument;
  bit_rate_ = bits_per_second;
  return kOk;
}

int32_t CompressionSession::setMaxKeyFrameInterval(int frames) {
  if (int32_t r = checkConfigurable()) return r;
  if (frames < 1 || frames > 10000) return kErrorArgument;
  keyint_ = frames;
  return kOk;
}

int32_t CompressionSession::setPreset(const std::string& preset) {
  if (int32_t r = checkConfigurable()) return r;
  // Checked against x264's own null-terminated list, so a misspelt name fails here and not on the
  // worker at the first picture.
  for (int i = 0; x264_preset_names[i]; ++i) {
    if (preset == x264_preset_names[i]) {
      preset_ = preset;
      return kOk;
    }
  }
  return kErrorArgument;
}

int32_t CompressionSession::setThreads(int threads) {
  if (int32_t r = checkConfigurable()) return r;
  // 0 lets x264 choose the number of threads itself.
  if (threads < 0 || threads > 64) return kErrorArgument;
  threads_ = threads;
  return kOk;
}

int32_t CompressionSession::encodeFrame(std::shared_ptr<PixelBuffer> picture, int64_t pts,
                                        int32_t time_scale) {
  if (!picture || picture->width() != width_ || picture->height() != height_ || time_scale <= 0)
    return kErrorArgument;
  std::unique_lock<std::mutex> lock(mutex_);
  if (invalid_) return kErrorState;
  if (!started_) {
    started_ = true;
    worker_ = std::thread([this] { run(); });
  }
  // done_ is signalled when a job is finished, not when it is taken, so a full queue holds the
  // caller back to the encoder's pace. invalidate() also ends this wait.
  done_.wait(lock, [&] { return invalid_ || jobs_.size() < kMaxQueued; });
  if (invalid_) return kErrorState;
  // An earlier failure is returned here, and the new picture is not queued, until completeFrames
  // has cleared it.
  if (error_ != kOk) return error_;
  jobs_.push_back(Job{std::move(picture), pts, time_scale, next_ticket_++});
  wake_.notify_one();
  return kOk;
}

// Must not be called from the output callback: it would wait for the worker, which is busy running
// that callback.
int32_t CompressionSession::completeFrames() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (invalid_) return kErrorState;
  if (!started_) return kOk;
  const uint64_t ticket = next_ticket_++;
  // A job without a picture is the request to drain the encoder. It skips the queue limit, so it
  // goes in even when four pictures are waiting.
  jobs_.push_back(Job{nullptr, 0, 0, ticket});
  wake_.notify_one();
  // Jobs finish in queue order, so with pictures at tickets 5 and 6 and this request at 7,
  // reaching 7 means that both pictures are done.
  done_.wait(lock, [&] { return invalid_ || finished_ticket_ >= ticket; });
  const int32_t result = error_;
  error_ = kOk;
  return result;
}

void CompressionSession::invalidate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    invalid_ = true;
    stopping_ = true;
    // Pictures still queued are dropped without a callback.
    jobs_.clear();
  }
  wake_.notify_all();
  done_.notify_all();
  // run() uses encoder_ without the lock, so the join comes before the reset. A thread can't join
  // itself, hence the test for a call from the worker.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  encoder_.reset();
}

namespace {

// Frame rate as the rational x264 takes: n/1001 for the NTSC rates, else n/1000.
void frameRate(double fps, uint32_t* num, uint32_t* den) {
  const double ntsc = fps * 1001.0;
  const long rounded = std::lround(ntsc);
  // 30000.0 / 1001 gives 30000 here and becomes 30000/1001. A rate typed as 29.97 gives 29999.97,
  // which is 0.03 off, and becomes 29970/1000; 25 gives 25025, not a multiple of 1000, and becomes
  // 25000/1000.
  if (std::fabs(ntsc - rounded) < 0.01 && rounded % 1000 == 0) {
    *num = uint32_t(rounded);
    *den = 1001;
  } else {
    *num = uint32_t(std::lround(fps * 1000.0));
    *den = 1000;
  }
}

}  // namespace

// Takes one job at a time and does the encoding and the callbacks without holding mutex_, so
// callers can queue pictures meanwhile. The lock is taken again at the end to publish the result
// and the ticket.
void CompressionSession::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    int32_t result = kOk;
    std::vector<EncodedFrame> out;
    auto deliver = [&](x264_nal_t* nals, int count, const x264_picture_t& pic, int size) {
      // x264 returns size 0 while it is still holding pictures back for look-ahead or reordering;
      // there is nothing to pass on then.
      if (size <= 0 || count <= 0) return;
      std::vector<uint8_t> bytes;
      bytes.reserve(size_t(size));
      for (int i = 0; i < count; ++i)
        bytes.insert(bytes.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
      EncodedFrame f;
      f.sync = pic.b_keyframe != 0;
      // Points into the local vector, so the data is valid during the callback and has to be
      // copied to be kept.
      f.data = bytes.data();
      f.size = bytes.size();
      f.format = encoder_->format;
      // Times come from the output picture, which may be an earlier one than the picture just
      // handed in.
      f.pts = pic.i_pts;
      f.dts = pic.i_dts;
      f.time_scale = encoder_->time_scale;
      if (callback_) callback_(f);
    };
    // Failure and bad_alloc are turned into a result below. The output callback must not throw
    // anything else, as that would leave the thread function and end the process.
    try {
      if (job.picture) {
        if (!encoder_) {
          // Built in a local and moved to encoder_ as the last step, so a failure on the way
          // closes the half-made encoder and leaves encoder_ empty.
          auto enc = std::make_unique<Encoder>();
          x264_param_t p;
          if (x264_param_default_preset(&p, preset_.c_str(), nullptr) < 0)
            throw Failure{kErrorEncoder};
          p.i_log_level = X264_LOG_NONE;
          p.i_width = width_;
          p.i_height = height_;
          p.i_csp = X264_CSP_I420;
          p.i_threads = threads_;
          // Rate control goes by the frame rate set below and not by the spacing of the
          // timestamps.
          p.b_vfr_input = 0;
          frameRate(fps_, &p.i_fps_num, &p.i_fps_den);
          p.i_timebase_num = 1;
          // One tick is 1/time_scale seconds, so pts values pass through unscaled. At 90000 and 25
          // frames per second they step by 3600.
          p.i_timebase_den = uint32_t(job.time_scale);
          p.i_keyint_max = keyint_;
          // Without B-frames the coded order equals the display order.
          if (!reordering_) p.i_bframe = 0;
          p.i_bframe_pyramid = X264_B_PYRAMID_NONE;
          p.b_cabac = cabac_ ? 1 : 0;
          if (bit_rate_ > 0) {
            p.rc.i_rc_method = X264_RC_ABR;
            p.rc.i_bitrate = int(bit_rate_ / 1000);
          }
          if (real_time_) p.i_sync_lookahead = 0;
          p.i_level_idc = 31;
          if (par_h_ > 0) {
            p.vui.i_sar_width = par_h_;
            p.vui.i_sar_height = par_v_;
          }
          p.b_aud = 0;
          // The SPS and PPS are left out of the frames; a decoder gets them from the format
          // description attached to each frame.
          p.b_repeat_headers = 0;
          // NAL units carry a 4-byte length in front instead of a start code. The skip of 4 bytes
          // below and nal_length_size depend on this.
          p.b_annexb = 0;
          // Comes after the other settings because it adjusts them to what the profile permits.
          if (x264_param_apply_profile(&p, "main") < 0) throw Failure{kErrorEncoder};
          enc->handle = x264_encoder_open(&p);
          if (!enc->handle) throw Failure{kErrorEncoder};
          enc->time_scale = job.time_scale;
          x264_nal_t* nals = nullptr;
          int count = 0;
          if (x264_encoder_headers(enc->handle, &nals, &count) < 0) throw Failure{kErrorEncoder};
          auto format = std::make_shared<FormatDescription>();
          std::vector<uint8_t> sps, pps;
          for (int i = 0; i < count; ++i) {
            if (nals[i].i_payload <= 4) continue;
            const uint8_t* nal = nals[i].p_payload + 4;
            const size_t size = size_t(nals[i].i_payload - 4);
            if (nals[i].i_type == NAL_SPS) sps = StripSPSVUI(nal, size);
            if (nals[i].i_type == NAL_PPS) pps.assign(nal, nal + size);
          }
          // StripSPSVUI returns an empty vector for an SPS it can't parse, so that case ends here
          // as well.
          if (sps.empty() || pps.empty()) throw Failure{kErrorEncoder};
          format->parameter_sets = {std::move(sps), std::move(pps)};
          format->nal_length_size = 4;
          // Stripping the VUI removes the aspect ratio from the SPS, so it travels in these
          // fields; 1:1 is filled in when none was set.
          format->has_pixel_aspect = par_h_ > 0;
          format->pixel_aspect_h = par_h_ > 0 ? par_h_ : 1;
          format->pixel_aspect_v = par_v_ > 0 ? par_v_ : 1;
          enc->format = std::move(format);
          encoder_ = std::move(enc);
        }
        x264_picture_t in, pic;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_I420;
        in.img.i_plane = 3;
        for (int i = 0; i < 3; ++i) {
          in.img.plane[i] = job.picture->plane(i);
          in.img.i_stride[i] = job.picture->bytesPerRow(i);
        }
        in.i_pts = job.pts;
        x264_nal_t* nals = nullptr;
        int count = 0;
        const int size = x264_encoder_encode(encoder_->handle, &nals, &count, &in, &pic);
        // Released before deliver(), so the buffer can return to its pool while the callback is
        // still running.
        job.picture.reset();  // x264 has copied the picture
        if (size < 0) throw Failure{kErrorEncoder};
        deliver(nals, count, pic, size);
      } else if (encoder_) {
        // With a null picture x264 gives out what it has held back, at most one frame per call, so
        // this repeats until none is left.
        while (x264_encoder_delayed_frames(encoder_->handle) > 0) {
          x264_picture_t pic;
          x264_nal_t* nals = nullptr;
          int count = 0;
          const int size = x264_encoder_encode(encoder_->handle, &nals, &count, nullptr, &pic);
          if (size < 0) throw Failure{kErrorEncoder};
          deliver(nals, count, pic, size);
        }
        // A drained encoder is not fed again; the next picture opens a new one with its own
        // parameter sets and time scale.
        encoder_.reset();
      }
    } catch (const Failure& f) {
      result = f.code;
    } catch (const std::bad_alloc&) {
      result = kErrorNoMemory;
    }
    if (result != kOk) {
      log::writef(log::Level::Error, kTag, "encoder failure %d", int(result));
      // The callback hears of a failure as a frame with a status and no data.
      EncodedFrame f;
      f.status = result;
      if (callback_) callback_(f);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (result != kOk) error_ = result;
    // Set after a failure too; otherwise completeFrames would wait for this ticket for ever.
    finished_ticket_ = job.ticket;
    done_.notify_all();
  }
}

// ---- SPS helpers ----

std::vector<uint8_t> NalToRbsp(const uint8_t* nal, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    // Drops the byte 3 that follows two zeros: 00 00 03 01 becomes 00 00 01. The count restarts,
    // so 00 00 03 00 00 03 loses both.
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    out.push_back(nal[i]);
  }
  return out;
}

std::vector<uint8_t> RbspToNal(const uint8_t* rbsp, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size + size / 2 + 1);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    // The reverse step: 00 00 01 would look like a start code and is written as 00 00 03 01. Every
    // value from 0 to 3 needs this, 3 included, or the reader would drop a real 3.
    if (zeros >= 2 && rbsp[i] <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    zeros = rbsp[i] == 0 ? zeros + 1 : 0;
    out.push_back(rbsp[i]);
  }
  return out;
}

namespace {

// Reads bits from the highest of each byte down. Reading past the end gives zeros and sets an
// error that stays, so a parser can read a run of fields and test once.
class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t bit() {
    if (pos_ >= size_ * 8) {
      error_ = true;
      return 0;
    }
    const uint32_t b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  uint32_t ue() {
    int zeros = 0;
    while (bit() == 0 && !error_) {
      // More than 31 leading zeros can't be a value this reader holds, and the shift below would
      // go out of range.
      if (++zeros > 31) {
        error_ = true;
        return 0;
      }
    }
    // Exp-Golomb: the bits 00101 have two zeros, then the 1 the loop has consumed, then 01, giving
    // 4 - 1 + 1 = 4.
    return zeros ? ((1u << zeros) - 1 + bits(zeros)) : 0;
  }
  int32_t se() {
    const uint32_t k = ue();
    // Codes 1, 2, 3, 4 stand for 1, -1, 2, -2.
    return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }
  size_t pos() const { return pos_; }
  bool error() const { return error_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool error_ = false;
};

}  // namespace

// Walks the SPS field by field, since the fields have variable length and the flag's place can't
// be computed directly. The input must already be free of emulation bytes. On failure
// *bit_position is left untouched.
bool FindSPSVUIFlag(const uint8_t* rbsp, size_t size, size_t* bit_position) {
  if (!rbsp || size < 4 || (rbsp[0] & 0x1F) != 7) return false;
  Bits b(rbsp, size);
  b.bits(8);
  const uint32_t profile = b.bits(8);
  b.bits(16);
  if (b.ue() > 31) return false;
  static const uint32_t kHighProfiles[] = {100, 110, 122, 244, 44,  83, 86,
                                           118, 128, 138, 139, 134, 135};
  // These profiles carry chroma format, bit depths and scaling lists at this point. Reading them
  // for another profile, or skipping them for one of these, would shift every later field.
  if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) !=
      std::end(kHighProfiles)) {
    const uint32_t chroma = b.ue();
    if (chroma > 3) return false;
    if (chroma == 3) b.bit();
    b.ue();
    b.ue();
    b.bit();
    if (b.bit()) {
      const int lists = chroma != 3 ? 8 : 12;
      for (int i = 0; i < lists && !b.error(); ++i) {
        if (!b.bit()) continue;
        const int count = i < 6 ? 16 : 64;
        int last = 8, next = 8;
        for (int j = 0; j < count && !b.error(); ++j) {
          if (next != 0) {
            const int32_t delta = b.se();  // delta_scale is -128..127
            if (delta < -128 || delta > 127) return false;
            // The range test above keeps the sum from going negative. A delta of -8 at the start
            // gives (8 - 8 + 256) % 256 = 0, after which no more deltas are stored for this list.
            next = (last + delta + 256) % 256;
          }
          last = next == 0 ? last : next;
        }
      }
    }
  }
  if (b.ue() > 12) return false;  // log2_max_frame_num_minus4
  const uint32_t poc_type = b.ue();
  if (poc_type == 0) {
    if (b.ue() > 12) return false;
  } else if (poc_type == 1) {
    b.bit();
    b.se();
    b.se();
    const uint32_t cycle = b.ue();
    // Bounds the loop below, so a damaged count can't keep it running.
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && !b.error(); ++i) b.se();
  } else if (poc_type != 2) {
    return false;
  }
  b.ue();
  b.bit();
  b.ue();
  b.ue();
  // The second bit is present just when the first is 0, that is, when the stream may contain
  // field-coded pictures.
  if (!b.bit()) b.bit();
  b.bit();
  if (b.bit()) {
    b.ue();
    b.ue();
    b.ue();
    b.ue();
  }
  // Also refuses an SPS that ends right before the flag, so the position returned is inside the
  // data.
  if (b.error() || b.pos() >= size * 8) return false;
  *bit_position = b.pos();
  return true;
}

std::vector<uint8_t> StripSPSVUI(const uint8_t* sps, size_t size) {
  std::vector<uint8_t> rbsp = NalToRbsp(sps, size);
  size_t flag = 0;
  if (!FindSPSVUIFlag(rbsp.data(), rbsp.size(), &flag)) return {};
  // Keep the bits before the flag, write the flag as 0, then the stop bit and padding.
  std::vector<uint8_t> out(flag / 8 + 1, 0);
  std::memcpy(out.data(), rbsp.data(), flag / 8);
  // Keeps the bits in front of the flag in its byte. With flag = 100, twelve bytes are copied and
  // the thirteenth is masked with 0xF0, which leaves the flag itself 0.
  if (flag % 8) out[flag / 8] = rbsp[flag / 8] & uint8_t(0xFF << (8 - flag % 8));
  size_t stop = flag + 1;
  // With flag = 100 the stop bit is bit 101, still in the thirteenth byte (0x04). With flag = 103
  // the flag fills the last bit there, and the stop bit needs a new byte, 0x80.
  if (stop / 8 >= out.size()) out.push_back(0);
  out[stop / 8] |= uint8_t(0x80 >> (stop % 8));
  return RbspToNal(out.data(), out.size());
}

}  // namespace zeph::videoenc
