// The video renderer: turns each decoded 4:2:0 picture into RGB with OpenGL in an offscreen
// texture of the picture's size (two for an interlaced picture, one per field, made in one
// pass), then draws that, scaled to the display aspect, into the shared 1280 x 720 frame buffer
// of the OpenGL bridge, which the video layer shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/MediaSample/RefCountedObject.h"
#include "native/stream/src/Stream/StreamInterfaces.h"
#include "native/stream/src/Stream/StreamResult.h"
#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"

struct VideoRendererInitInfo {
  void* surface = nullptr;
  void* device_handle = nullptr;
  int32_t video_kind = 0;
  uint8_t quality[2] = {};
};

namespace video_renderer_result {
constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilityAVPlayer, kStreamCodeOk);
constexpr uint32_t kDisabled = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeOk);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeBadArgument);
constexpr uint32_t kNoInterface = MakeStreamError(kStreamFacilityStream, kStreamCodeNoInterface);
// The renderer's program or the bridge's frame buffer cannot be made: the video path fails.
constexpr uint32_t kVideoFailed = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeFailure);
}  // namespace video_renderer_result

class VideoRenderer : public IBaseObject {
 public:
  uint32_t QueryInterface(GUID const& iid, void** out) override = 0;
  virtual uint32_t Init(VideoRendererInitInfo const& info, void** handle) = 0;
  virtual uint32_t Terminate() = 0;
  virtual uint32_t Reset() = 0;
  virtual uint32_t RepaintVideo() = 0;
  virtual uint32_t SetVideoOutputPosition(void* surface, KvRect const& r1, KvRect const& r2,
                                          KvRect const& in, KvRect const& dst, KvRect const& out,
                                          VideoAngle angle) = 0;
  virtual uint32_t Present(IMediaSample* sample) = 0;
  virtual uint32_t StartRendering(IMediaSample* sample) = 0;
  virtual uint32_t StopRendering() = 0;
  virtual uint32_t Notify(void* what);
  virtual uint32_t StartStreaming();
  virtual uint32_t StopStreaming();
  virtual uint32_t ChangeVideoSource(VideoSourceType type);
  virtual uint32_t GetSyncInfoVideoRendering(unsigned long* a, long long* b);
  virtual void SetRecordState(bool on);
  VideoRenderer() { lock_.Initialize(); }
  virtual ~VideoRenderer() = default;

  static uint32_t DestroyInstance(VideoRenderer* renderer);

 protected:
  KvlThreadLib::KvlRecursiveMutex lock_;
};

class VideoRendererX : public VideoRenderer, public RefCountedObject {
 public:
  static constexpr uint32_t kInitialStride = 512;
  static constexpr uint32_t kMaxStride = 4096;  // larger textures are not made
  static constexpr int kOutputWidth = 1280;
  static constexpr int kOutputHeight = 720;

  VideoRendererX();
  ~VideoRendererX() override;

  uint32_t QueryInterface(GUID const& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override;
  uint32_t Init(VideoRendererInitInfo const& info, void** handle) override;
  uint32_t Terminate() override;
  uint32_t Reset() override;
  uint32_t RepaintVideo() override;
  uint32_t SetVideoOutputPosition(void* surface, KvRect const& r1, KvRect const& r2,
                                  KvRect const& in, KvRect const& dst, KvRect const& out,
                                  VideoAngle angle) override;
  uint32_t Present(IMediaSample* sample) override;
  uint32_t StartRendering(IMediaSample* sample) override;
  uint32_t StopRendering() override;
  uint32_t GetSyncInfoVideoRendering(unsigned long* a, long long* b) override;

  // The scale of the picture in the output for an aspect value (0 is 4:3) and output size.
  static void ModelviewScale(uint32_t aspect, float width, float height, bool zoom, float* sx,
                             float* sy);
  // Reads the offscreen picture shown last as RGBA, top row first (empty before one).
  std::vector<uint8_t> ReadOffscreen(int* width, int* height);
  uint32_t TextureStride() const { return stride_; }
  uint32_t TextureRecreations() const { return texture_recreations_; }
  // How long after the start of Present the last interlaced picture's second field was due.
  int64_t SecondFieldDelayUs() const { return second_field_delay_us_; }
  // Drawings so far: pictures converted to RGB, and pictures or fields drawn into the shared
  // frame buffer.
  uint64_t Conversions() const { return conversions_; }
  uint64_t OutputDraws() const { return output_draws_; }
  // Called after each picture or field is drawn into the shared frame buffer, on the drawing
  // thread with context slot 0 current and that frame buffer bound.
  void SetShownObserver(std::function<void()> observer);

 private:
  // The program of one pass and the places of its uniforms.
  struct Program {
    uint32_t id = 0;
    int32_t valid_range = -1;
    int32_t texture_stride = -1;
    int32_t curr_texture = -1;
    int32_t prev_texture = -1;
    int32_t use_top_field = -1;
    int32_t modelview = -1;
  };
  // What a conversion program is built for.
  struct Conversion {
    bool interlaced;
    bool bt709;
    bool chroma_pairs;  // chroma from the pairs texture (even sizes), else from the rows
  };

  bool CreateObjects();  // slot 0 current
  void DeleteObjects();  // slot 0 current
  void RecreateTextures(uint32_t stride);
  // Draws one picture; warm: the offscreen conversion only, nothing shown.
  uint32_t Draw(IMediaSample* sample, bool warm);
  // Shows one picture or field; the first field (or a progressive picture, or warm) uploads and
  // converts the picture, the second field shows what that conversion made for it.
  void DrawPicture(const uint8_t* data, uint32_t width, uint32_t height, uint32_t stride,
                   uint32_t original_height, uint32_t aspect, bool interlaced, bool top_field,
                   bool second_field, bool warm = false);
  // Uploads the picture and converts it into the offscreen picture(s); slot 0 current.
  bool Convert(const uint8_t* data, uint32_t width, uint32_t height, uint32_t original_height,
               bool interlaced, bool top_field);
  // Builds a program from the shader pair with defines; false when it cannot be built.
  bool BuildProgram(const std::string& defines, Program* program);  // slot 0 current
  Program* ConversionProgram(const Conversion& c);                  // slot 0 current
  void ReleaseGL();
  // Locks the bridge's context slot 0 and makes it current; false when it cannot be (nothing
  // is then locked). Objects made in contexts the bridge has torn down since are forgotten.
  bool LockSlot();
  void ForgetObjects();  // the names of objects that went with their contexts

  bool draw_enabled_ = false;
  int64_t last_time_ = 0;
  bool have_last_time_ = false;
  Program output_program_;
  Program conversion_programs_[8];  // by interlaced, BT.709, chroma pairs
  uint32_t vao_ = 0;
  uint32_t vbo_ = 0;
  uint32_t texture_a_ = 0;
  uint32_t texture_b_ = 0;
  uint32_t chroma_texture_ = 0;        // Cb and Cr side by side, stride / 2 square
  std::vector<uint8_t> chroma_pairs_;  // the upload of the pairs texture
  uint32_t stride_ = kInitialStride;
  bool objects_created_ = false;
  uint64_t objects_generation_ = 0;  // the bridge's generation of contexts they were made in
  bool view_pending_ = false;        // objects made, the layer's view not yet sized
  bool failed_ = false;              // the program could not be built: pictures are refused
  KvlThreadLib::KvlRecursiveMutex output_lock_;
  float output_width_ = kOutputWidth;
  float output_height_ = kOutputHeight;
  bool zoom_ = false;
  int layout_ = 0;  // 1 progressive, 2 interlaced
  uint32_t field_counter_ = 0;
  bool current_is_b_ = false;
  bool first_after_reset_ = true;
  // The converted picture: [0] progressive or the field shown first, [1] the second field.
  uint32_t offscreen_textures_[2] = {};
  int shown_offscreen_ = 0;          // the one shown last
  bool second_field_ready_ = false;  // the picture being presented made its second field
  uint32_t framebuffer_ = 0;
  int offscreen_width_ = 0;
  int offscreen_height_ = 0;
  uint32_t texture_recreations_ = 0;
  int64_t second_field_delay_us_ = 0;
  uint64_t conversions_ = 0;
  uint64_t output_draws_ = 0;
  std::function<void()> shown_observer_;
};
