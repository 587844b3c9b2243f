// The frame transcoder's H.264 encoder on the platform compression session.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "kvl_h264_hwenc.h"
#include "platform/log/log.h"
#include "platform/videoenc/compression_session.h"

namespace zeph::hwenc {
namespace {

// Feeds planar 4:2:0 pictures to a platform compression session and hands finished access units to
// the owner's callback. Initialize must succeed first; Encode then copies a picture into a pool
// buffer and submits it with a running frame time. Output converts what the session delivers to
// Annex B and passes on a heap copy, which the receiver gives back through the release methods.
// Finalize completes the frames still in the session. Preset and thread count are shared by the
// process under a mutex and read in Initialize.
std::mutex g_options_mutex;
std::string g_preset = "veryfast";
int g_threads = 0;

}  // namespace

void setEncoderOptions(const std::string& preset, int threads) {
  std::lock_guard<std::mutex> lock(g_options_mutex);
  g_preset = preset;
  g_threads = threads;
}

}  // namespace zeph::hwenc

namespace {

constexpr char kTag[] = "KvlH264HWEnc";

class KvlH264HWEncImplIos final : public KvlH264HWEnc {
 public:
  // The session's callback captures this, so the session is released while the members are still
  // alive.
  ~KvlH264HWEncImplIos() override { session_.reset(); }

  int Initialize(const KvlH264HWEncInitParam* param) override {
    if (!param) return -3;
    if (param->width <= 0 || param->height <= 0 || param->stride < param->width ||
        param->time_scale <= 0 || param->frame_tick <= 0)
      return -1;
    // On a repeated call the old session goes before param_ changes, because its callback reads
    // param_ on another thread.
    session_.reset();
    param_ = *param;
    using namespace zeph::videoenc;
    int32_t status = kOk;
    session_ = CompressionSession::create(
        param->width, param->height, 64, [this](const EncodedFrame& f) { Output(f); }, &status);
    if (!session_) return -1;
    int par_h = 1, par_v = 1;
    zeph::hwenc::PixelAspectRatio(param->width, param->height, param->aspect_x, param->aspect_y,
                                  &par_h, &par_v);
    std::string preset;
    int threads = 0;
    {
      // Copied under the lock, so the session setters run without holding it.
      std::lock_guard<std::mutex> lock(zeph::hwenc::g_options_mutex);
      preset = zeph::hwenc::g_preset;
      threads = zeph::hwenc::g_threads;
    }
    // The setters all run, in this order, before the results are checked. One failure drops the
    // session, and Encode then returns -3.
    const int32_t results[] = {
        session_->setRealTime(true),
        session_->setAllowFrameReordering(true),
        session_->setExpectedFrameRate(double(param->time_scale) / param->frame_tick),
        session_->setPixelAspectRatio(par_h, par_v),
        session_->setProfileLevel(Profile::kH264Main31),
        session_->setEntropyMode(EntropyMode::kCABAC),
        session_->setAverageBitRate(param->bit_rate),
        session_->setMaxKeyFrameInterval(15),
        session_->setPreset(preset),
        session_->setThreads(threads),
    };
    for (int32_t r : results) {
      if (r != kOk) {
        session_.reset();
        return -1;
      }
    }
    frame_counter_ = 0;
    return 0;
  }

  int Finalize() override {
    if (session_) session_->completeFrames();
    return 0;
  }

  // Frame times come from frame_counter_, and key frames are left to the session's interval of 15
  // set in Initialize.
  int Encode(const uint8_t* picture, int64_t, bool) override {
    if (!picture || !session_) return -3;
    auto buffer = session_->pixelBufferPool()->createPixelBuffer();
    const int w = param_.width, h = param_.height, cw = w / 2, ch = h / 2;
    const size_t stride = size_t(param_.stride);
    // Copied row by row because the buffer's row length may differ from the source stride.
    for (int y = 0; y < h; ++y)
      std::memcpy(buffer->plane(0) + size_t(y) * buffer->bytesPerRow(0), picture + y * stride, w);
    for (int y = 0; y < ch; ++y) {
      // With stride 1280 and height 720, chroma starts at byte 921600; each row holds 640 Cb
      // bytes, then 640 Cr bytes.
      const uint8_t* row = picture + (size_t(h) + y) * stride;
      std::memcpy(buffer->plane(1) + size_t(y) * buffer->bytesPerRow(1), row, cw);
      std::memcpy(buffer->plane(2) + size_t(y) * buffer->bytesPerRow(2), row + cw, cw);
    }
    const int32_t r = session_->encodeFrame(std::move(buffer), frame_counter_, param_.time_scale);
    if (r != zeph::videoenc::kOk) return -1;
    // Advances only after an accepted frame: at 30000 and 1001 the third one gets 2002/30000 s.
    frame_counter_ += param_.frame_tick;
    return 0;
  }

  int ReleaseCompressedData(KvlH264HWEncCompressedData* data) override {
    if (!data) return -3;
    ReleaseCompressedStream(data->data);
    // Cleared so that a second release deletes a null pointer, which does nothing. The struct
    // itself is not freed.
    data->data = nullptr;
    data->size = 0;
    return 0;
  }

  // Bytes made by Output are handed across the callback interface and come back here.
  int ReleaseCompressedStream(uint8_t* bytes) override {
    delete[] bytes;
    return 0;
  }

 private:
  // Runs on the session's thread.
  void Output(const zeph::videoenc::EncodedFrame& f) {
    if (f.status != zeph::videoenc::kOk || !f.data || f.size == 0 || !f.format) return;
    if (!param_.callback) return;
    zeph::hwenc::Sample s;
    s.data = f.data;
    s.size = f.size;
    s.length_size = f.format->nal_length_size;
    s.parameter_sets = &f.format->parameter_sets;
    s.sync = f.sync;
    s.sar_h = f.format->has_pixel_aspect ? f.format->pixel_aspect_h : 1;
    s.sar_v = f.format->has_pixel_aspect ? f.format->pixel_aspect_v : 1;
    // With 1001 and a session time scale of 30000, the VUI gets 1001 and 60000.
    s.num_units_in_tick = uint32_t(param_.frame_tick);
    // Two fields per frame tick.
    s.time_scale = uint32_t(f.time_scale) * 2;
    std::vector<uint8_t> annexb = zeph::hwenc::CopySampleBufferToAnnexBStream(s);
    if (annexb.empty()) {
      zeph::log::write(zeph::log::Level::Warning, kTag, "access unit dropped: conversion failed");
      return;
    }
    // The receiver may keep the bytes after annexb is gone, so they get their own array, matched
    // by delete[] in ReleaseCompressedStream.
    uint8_t* bytes = new (std::nothrow) uint8_t[annexb.size()];
    if (!bytes) return;
    std::memcpy(bytes, annexb.data(), annexb.size());
    // This struct lives only during the callback; a receiver that keeps the data must copy the
    // pointer and size out of it.
    KvlH264HWEncCompressedData data{param_.owner, bytes, uint32_t(annexb.size())};
    param_.callback(&data);
  }

  KvlH264HWEncInitParam param_{};
  std::unique_ptr<zeph::videoenc::CompressionSession> session_;
  int64_t frame_counter_ = 0;
};

}  // namespace

extern "C" KvlH264HWEnc* CreateKvlH264HWEnc(KvlH264HWEnc** out) {
  KvlH264HWEnc* enc = new (std::nothrow) KvlH264HWEncImplIos();
  if (out) *out = enc;
  return enc;
}
