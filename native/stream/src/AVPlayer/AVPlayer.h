// The AV player: takes the elementary-stream samples a stream player cuts out of the transport
// stream, drives the audio and video decoding stages with them, paces decoded sound and pictures
// against the broadcast clock, hands pictures to the video renderer, PCM to the audio renderer
// and caption PES to the caption front end, keeps the playback position of recordings and
// reports stream events through one callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "native/stream/src/AVPlayer/AVDeviceFactory.h"
#include "native/stream/src/AVPlayer/CFilePlayTime.h"
#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/Stream/StreamInterfaces.h"
#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"

namespace av_player_result {
// Facility and code are both part of a result. kOk, kOk1 and kCallbackSet share the code
// kStreamCodeOk and differ in facility, so a caller that wants to know whether a call worked
// should test for success, not compare with kOk.
constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilityAVPlayer, kStreamCodeOk);
constexpr uint32_t kOk1 = MakeStreamSuccess(kStreamFacilityStream, kStreamCodeOk);
constexpr uint32_t kCallbackSet = MakeStreamSuccess(kStreamFacilitySource, kStreamCodeOk);
// Built with MakeStreamSuccess although its code is kStreamCodeNoInterface: a missing decoder is
// reported as a success with a remark, so a plain success test lets the caller carry on.
// kNoInterface below uses the same code as an error.
constexpr uint32_t kNoDecoder = MakeStreamSuccess(kStreamFacilityAVPlayer, kStreamCodeNoInterface);
// kNotSupported and kUnsupported have similar names but carry different codes, NotSupported and
// NotPresent. A caller that compares with one of them does not catch the other.
constexpr uint32_t kNotSupported =
    MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeNotSupported);
constexpr uint32_t kUnsupported = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeNotPresent);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeBadArgument);
constexpr uint32_t kWrongState = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeWrongState);
constexpr uint32_t kNotInitialised =
    MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeNotInitialised);
// Uses the general failure code, as kNoFactory does. Only the facility separates the two, so the
// code part alone cannot tell a null pointer from a missing factory.
constexpr uint32_t kNullPointer = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeFailure);
constexpr uint32_t kNoInterface = MakeStreamError(kStreamFacilityStream, kStreamCodeNoInterface);
constexpr uint32_t kNoFactory = MakeStreamError(kStreamFacilityStream, kStreamCodeFailure);
}  // namespace av_player_result

// The streaming controls, kept apart from the large player interface so that code which only
// starts, stops or flushes a stream can work on this small type. The virtual destructor lets an
// object be deleted through a Streaming pointer.
class Streaming {
 public:
  virtual ~Streaming() = default;
  virtual uint32_t PauseStreaming() = 0;
  virtual uint32_t StartStreaming() = 0;
  virtual uint32_t PreprocessStreaming() = 0;
  virtual uint32_t StopStreaming() = 0;
  virtual uint32_t CancelPresent() = 0;
  virtual uint32_t ClearBuffers() = 0;
};

// The abstract player that callers hold. Operations mostly answer a uint32_t result and hand
// values back through pointers, which leaves the return value free for the status. The reference
// count comes from the second base, RefCountedObject, so a holder gives the player up with Release
// or Destroy and does not delete it directly.
class AVPlayer : public Streaming, public RefCountedObject {
 public:
  enum PlayState : int32_t { kPlayStateNormal = 0 };
  // Says how the time given to SetFirstPresentFrameTime is to be taken. A new player starts with
  // kFirstFrameNone, so neither of the other two kinds applies until that call is made.
  enum FirstFrameTiming : int32_t { kFirstFrameNone = 0, kFirstFrameSeek = 1, kFirstFrameKeep = 2 };

  virtual uint32_t Seek(AVPlayerSeekReferencePosition reference, long long milliseconds) = 0;
  virtual uint32_t Pause() = 0;
  virtual uint32_t Resume() = 0;
  virtual uint32_t FastForward(int step) = 0;
  virtual uint32_t SetPlaybackStartInfo(unsigned position, AVPlayer::PlayState state) = 0;
  virtual bool IsWritingState() = 0;
  virtual uint32_t GetCurrentContentDurationMsec(long long* milliseconds) = 0;
  virtual uint32_t SetVideoOutputPosition(void* surface, KvRect in, KvRect dst, KvRect out,
                                          VideoAngle angle) = 0;
  virtual uint32_t GetVideoOutputPosition(void** surface, KvRect* in, KvRect* dst, KvRect* out,
                                          VideoAngle* angle) = 0;
  virtual uint32_t SetVideoQualityOption(bool first, bool second) = 0;
  virtual uint32_t SetFullsegSubtitleOutputPosition(void* surface, KvRect rect,
                                                    FullsegCaptionLayout layout) = 0;
  virtual uint32_t GetFullsegSubtitleOutputPosition(void** surface, KvRect* rect,
                                                    FullsegCaptionLayout* layout) = 0;
  virtual uint32_t SetFullsegTextSuperOutputPosition(void* surface, KvRect rect,
                                                     FullsegCaptionLayout layout) = 0;
  virtual uint32_t GetFullsegTextSuperOutputPosition(void** surface, KvRect* rect,
                                                     FullsegCaptionLayout* layout) = 0;
  virtual uint32_t SetOnesegSubtitleOutputPosition(void* surface, KvRect rect,
                                                   OnesegSubtitleLayout layout, unsigned first,
                                                   unsigned second) = 0;
  virtual uint32_t GetOnesegSubtitleOutputPosition(void** surface, KvRect* rect,
                                                   OnesegSubtitleLayout* layout, unsigned* first,
                                                   unsigned* second) = 0;
  virtual uint32_t SetTotBcd(TotData tot) = 0;
  virtual uint32_t SetAudioDownMix(bool on) = 0;
  virtual uint32_t GetAudioDownMix(bool* on) = 0;
  // The rate is a whole number of tenths, which avoids floating point: 10 is normal speed and the
  // starting value, 15 is 1.5 times and 5 is half speed.
  virtual uint32_t SetPlayRate(unsigned tenths) = 0;
  virtual uint32_t GetPlayRate(unsigned* tenths) = 0;
  virtual uint32_t Play() = 0;
  virtual uint32_t GetCurrentPosition(long long* milliseconds) = 0;
  virtual uint32_t GetReferenceClock(unsigned long long* clock) = 0;
  virtual uint32_t EnableSubtitle(bool on) = 0;
  virtual uint32_t EnableTextSuper(bool on) = 0;
  virtual uint32_t SetSubtitleLanguage(LanguageTag tag) = 0;
  virtual uint32_t SetTextSuperLanguage(LanguageTag tag) = 0;
  virtual uint32_t GetSubtitleInfo(CaptionInfo* info) = 0;
  virtual uint32_t GetTextSuperInfo(CaptionInfo* info) = 0;
  virtual uint32_t SetFontData(CaptionFontType type, const uint8_t* data, uint32_t length) = 0;
  virtual uint32_t SetDualMonoMode(DualMonoMode mode) = 0;
  virtual uint32_t GetDualMonoMode(DualMonoMode* mode) = 0;
  virtual uint32_t SetMute(bool mute) = 0;
  virtual uint32_t GetMute(bool* mute) = 0;
  virtual uint32_t SetVolume(float volume) = 0;
  virtual uint32_t GetVolume(float* volume) = 0;
  // Signed milliseconds, so the type can express a shift in either direction; a new player starts
  // with a delay of 0.
  virtual uint32_t SetAudioDelay(long long milliseconds) = 0;
  virtual uint32_t ChangeAudioSource(AudioSourceType source) = 0;
  virtual uint32_t ChangeVideoSource(VideoSourceType source) = 0;
  virtual bool IsAudioSourceChangeSupported() = 0;
  virtual uint32_t SetStereoMode(AudioStereoMode mode) = 0;
  virtual uint32_t SetAudioEs(IMediaSample* sample, bool last) = 0;
  virtual uint32_t SetVideoEs(IMediaSample* sample, bool last) = 0;
  virtual uint32_t SetSubtitleEs(IMediaSample* sample) = 0;
  virtual uint32_t SetTextSuperEs(IMediaSample* sample) = 0;
  virtual uint32_t SetPcr(IMediaSample* sample) = 0;
  virtual uint32_t GetPcr(unsigned long long* pcr) = 0;
  virtual uint32_t SetCallBack(StreamLayerEventCallback callback, void* context) = 0;
  virtual uint32_t StartSkipDecode() = 0;
  virtual uint32_t PresentOnePicture() = 0;
  virtual uint32_t StopSkipDecode() = 0;
  virtual uint32_t RefreshDecoder() = 0;
  // Both values are in milliseconds, while the picture origin and index values below are in 27 MHz
  // units. One millisecond is 27,000 of those units, so 2,000 ms corresponds to 54,000,000.
  virtual uint32_t SetSeekMsec(long long base, long long target) = 0;
  // The time stamp (27 MHz) of a recording's first picture, the origin of its positions; a
  // negative value when unknown.
  virtual void SetPictureOrigin(long long time) = 0;
  // The recording's PCR index (27 MHz): the clock value of its first entry (negative: unknown),
  // and the index time and clock value of the entry the run begun by the last SetSeekMsec reads
  // from; positions then follow the index across the clock's discontinuities.
  virtual void SetIndexOrigin(long long clock) = 0;
  // Ties one index time to one clock value, so that clock differences can be turned into index
  // time. With time 54,000,000 and clock 810,000,000, a later clock of 837,000,000 lies 27,000,000
  // units further on, which is index time 81,000,000, one second after the entry. The pair belongs
  // to the run begun by the last SetSeekMsec, so a new run needs its own entry.
  virtual void SetIndexEntry(long long time, long long clock) = 0;
  virtual uint32_t QueryInterface(GUID const& iid, void** out) = 0;
  // Separate from construction: the constructor builds the device set and records its result,
  // while initialised_ stays false until the player is initialised. The mode is passed in both
  // places.
  virtual uint32_t Init(StreamLayerMode mode) = 0;
  virtual uint32_t Terminate() = 0;
  virtual uint32_t SetVideoPid(unsigned short pid) = 0;
  virtual uint32_t SetAudioPid(unsigned short pid) = 0;
  virtual uint32_t SetPcrPid(unsigned short pid) = 0;
  // Callbacks are plain function pointers, which carry no state of their own, so each setter takes
  // a context to be handed back with the call. What it points to has to stay valid for as long as
  // the callback is installed.
  virtual uint32_t SetNotifyVideoDecoderInputBufferInfoCallback(
      VideoDecoderInputBufferInfoCallback callback, void* context) = 0;
  virtual uint32_t SetNotifyVideoCloseCallback(VideoDecoderNotifyCallback callback,
                                               void* context) = 0;
  virtual uint32_t SetNotifyDmxDrvReleaseBufferFailedCallback(VideoDecoderNotifyCallback callback,
                                                              void* context) = 0;
  virtual uint32_t NotifyVideoBufferFlush() = 0;
  virtual uint32_t EnableRecordFirstPresentFrameTime(bool on) = 0;
  // Returns the time itself and has no room for a status. The backing field starts at INT64_MIN,
  // so a caller should be ready for that value as well as for real times.
  virtual long long GetFirstPresentFrameTime() = 0;
  virtual uint32_t SetFirstPresentFrameTime(AVPlayer::FirstFrameTiming kind, long long time) = 0;
  virtual uint32_t NotifyVideoPesFilterState(bool on) = 0;
  virtual bool IsVideoDecoderActive() = 0;
  virtual uint32_t ActivateDecoders(bool on) = 0;
  virtual uint32_t SetRecordTsId(unsigned short id) = 0;
  virtual uint32_t SetCaptionDecoderSegment(int segment) = 0;
  virtual uint32_t SetTextSuperDecoderSegment(int segment) = 0;
  virtual uint32_t ChangeDecodeSkipLevel(bool raise) = 0;
  virtual uint32_t SetPlayerOrder(bool first) = 0;
  virtual uint32_t SetRecordState(bool on) = 0;

  // Forwards to the count in RefCountedObject. Not virtual, so a derived player cannot change how
  // references are counted through an AVPlayer pointer.
  uint32_t AddRef() { return AddRefImpl(); }
  uint32_t Release() { return ReleaseImpl(); }
  // Drops one reference; the player is deleted at zero.
  static void Destroy(AVPlayer* player);
};

// The device-independent part of the player. It implements the public interface, holds the
// decoders, renderers and synchroniser, and leaves device-specific steps to the pure virtual hooks
// in its protected section. Because those hooks have no body here, they must not be called while
// this class's constructor or destructor runs: at that time the object is not, or no longer, the
// derived type.
class AVPlayerImple : public AVPlayer {
 public:
  // Called after each picture the renderer presented, with the time it was presented
  // (monotonic microseconds); for drivers and tests that watch what is shown.
  using PresentObserver = std::function<void(IMediaSample* picture, int64_t time_us)>;

  // A constructor cannot return a result, so the outcome goes into construct_result_. Check
  // IsComplete before using a new player.
  explicit AVPlayerImple(StreamLayerMode mode);
  ~AVPlayerImple() override;
  // Copying is ruled out because a copy would share the raw device pointers, and callbacks
  // registered with the original's address would not know of it.
  AVPlayerImple(const AVPlayerImple&) = delete;
  AVPlayerImple& operator=(const AVPlayerImple&) = delete;

  uint32_t PauseStreaming() override;
  uint32_t StartStreaming() override;
  uint32_t PreprocessStreaming() override;
  uint32_t StopStreaming() override;
  uint32_t CancelPresent() override;
  uint32_t ClearBuffers() override;
  uint32_t Seek(AVPlayerSeekReferencePosition reference, long long milliseconds) override;
  uint32_t Pause() override;
  uint32_t Resume() override;
  uint32_t FastForward(int step) override;
  uint32_t SetPlaybackStartInfo(unsigned position, AVPlayer::PlayState state) override;
  bool IsWritingState() override;
  uint32_t GetCurrentContentDurationMsec(long long* milliseconds) override;
  uint32_t SetVideoOutputPosition(void* surface, KvRect in, KvRect dst, KvRect out,
                                  VideoAngle angle) override;
  uint32_t GetVideoOutputPosition(void** surface, KvRect* in, KvRect* dst, KvRect* out,
                                  VideoAngle* angle) override;
  uint32_t SetVideoQualityOption(bool first, bool second) override;
  uint32_t SetFullsegSubtitleOutputPosition(void* surface, KvRect rect,
                                            FullsegCaptionLayout layout) override;
  uint32_t GetFullsegSubtitleOutputPosition(void** surface, KvRect* rect,
                                            FullsegCaptionLayout* layout) override;
  uint32_t SetFullsegTextSuperOutputPosition(void* surface, KvRect rect,
                                             FullsegCaptionLayout layout) override;
  uint32_t GetFullsegTextSuperOutputPosition(void** surface, KvRect* rect,
                                             FullsegCaptionLayout* layout) override;
  uint32_t SetOnesegSubtitleOutputPosition(void* surface, KvRect rect, OnesegSubtitleLayout layout,
                                           unsigned first, unsigned second) override;
  uint32_t GetOnesegSubtitleOutputPosition(void** surface, KvRect* rect,
                                           OnesegSubtitleLayout* layout, unsigned* first,
                                           unsigned* second) override;
  uint32_t SetTotBcd(TotData tot) override;
  uint32_t SetAudioDownMix(bool on) override;
  uint32_t GetAudioDownMix(bool* on) override;
  uint32_t SetPlayRate(unsigned tenths) override;
  uint32_t GetPlayRate(unsigned* tenths) override;
  uint32_t Play() override;
  uint32_t GetCurrentPosition(long long* milliseconds) override;
  uint32_t GetReferenceClock(unsigned long long* clock) override;
  uint32_t EnableSubtitle(bool on) override;
  uint32_t EnableTextSuper(bool on) override;
  uint32_t SetSubtitleLanguage(LanguageTag tag) override;
  uint32_t SetTextSuperLanguage(LanguageTag tag) override;
  uint32_t GetSubtitleInfo(CaptionInfo* info) override;
  uint32_t GetTextSuperInfo(CaptionInfo* info) override;
  uint32_t SetFontData(CaptionFontType type, const uint8_t* data, uint32_t length) override;
  uint32_t SetDualMonoMode(DualMonoMode mode) override;
  uint32_t GetDualMonoMode(DualMonoMode* mode) override;
  uint32_t SetMute(bool mute) override;
  uint32_t GetMute(bool* mute) override;
  uint32_t SetVolume(float volume) override;
  uint32_t GetVolume(float* volume) override;
  uint32_t SetAudioDelay(long long milliseconds) override;
  uint32_t ChangeAudioSource(AudioSourceType source) override;
  uint32_t ChangeVideoSource(VideoSourceType source) override;
  bool IsAudioSourceChangeSupported() override;
  uint32_t SetStereoMode(AudioStereoMode mode) override;
  uint32_t SetAudioEs(IMediaSample* sample, bool last) override;
  uint32_t SetVideoEs(IMediaSample* sample, bool last) override;
  uint32_t SetSubtitleEs(IMediaSample* sample) override;
  uint32_t SetTextSuperEs(IMediaSample* sample) override;
  uint32_t SetPcr(IMediaSample* sample) override;
  uint32_t GetPcr(unsigned long long* pcr) override;
  uint32_t SetCallBack(StreamLayerEventCallback callback, void* context) override;
  uint32_t StartSkipDecode() override;
  uint32_t PresentOnePicture() override;
  uint32_t StopSkipDecode() override;
  uint32_t RefreshDecoder() override;
  uint32_t SetSeekMsec(long long base, long long target) override;
  void SetPictureOrigin(long long time) override;
  void SetIndexOrigin(long long clock) override;
  void SetIndexEntry(long long time, long long clock) override;
  uint32_t QueryInterface(GUID const& iid, void** out) override;
  uint32_t Init(StreamLayerMode mode) override;
  uint32_t Terminate() override;
  uint32_t SetVideoPid(unsigned short pid) override;
  uint32_t SetAudioPid(unsigned short pid) override;
  uint32_t SetPcrPid(unsigned short pid) override;
  uint32_t SetNotifyVideoDecoderInputBufferInfoCallback(
      VideoDecoderInputBufferInfoCallback callback, void* context) override;
  uint32_t SetNotifyVideoCloseCallback(VideoDecoderNotifyCallback callback, void* context) override;
  uint32_t SetNotifyDmxDrvReleaseBufferFailedCallback(VideoDecoderNotifyCallback callback,
                                                      void* context) override;
  uint32_t NotifyVideoBufferFlush() override;
  uint32_t EnableRecordFirstPresentFrameTime(bool on) override;
  long long GetFirstPresentFrameTime() override;
  uint32_t SetFirstPresentFrameTime(AVPlayer::FirstFrameTiming kind, long long time) override;
  uint32_t NotifyVideoPesFilterState(bool on) override;
  bool IsVideoDecoderActive() override;
  uint32_t ActivateDecoders(bool on) override;
  uint32_t SetRecordTsId(unsigned short id) override;
  uint32_t SetCaptionDecoderSegment(int segment) override;
  uint32_t SetTextSuperDecoderSegment(int segment) override;
  uint32_t ChangeDecodeSkipLevel(bool raise) override;
  uint32_t SetPlayerOrder(bool first) override;
  uint32_t SetRecordState(bool on) override;

  // Whether the constructor built a complete device set (the factory answers null otherwise).
  bool IsComplete() const { return construct_result_ == av_player_result::kOk; }
  void SetPresentObserver(PresentObserver observer);
  // These accessors return the stored raw pointers without adding a reference or taking a lock.
  // The pointers start out null, and a caller should not keep one beyond the life of the player.
  VideoRenderer* Renderer() const { return video_renderer_; }
  AudioRenderer* SoundRenderer() const { return audio_renderer_; }
  AudioDecoder* SoundDecoder() const { return audio_decoder_; }
  AVSync* Synchroniser() const { return sync_; }

 protected:
  // The hooks from here to Notify are what a device-specific player must supply. They are pure
  // virtual, so a subclass that leaves one out stays abstract and cannot be created.
  virtual bool NeedInitializeForSeek() = 0;
  // Takes two rectangles, r1 and r2, ahead of the three that the public SetVideoOutputPosition
  // accepts. All five have the same type, so the compiler does not notice swapped arguments.
  virtual uint32_t SetVideoOutputPositionDeviceDependent(void* surface, KvRect const& r1,
                                                         KvRect const& r2, KvRect const& in,
                                                         KvRect const& dst, KvRect const& out,
                                                         VideoAngle angle) = 0;
  virtual uint32_t CloseVideoDeviceDependent() = 0;
  virtual uint32_t StopVideoRenderingDeviceDependent() = 0;
  virtual uint32_t StartStreamingDeviceDependent() = 0;
  virtual uint32_t StopStreamingDeviceDependent() = 0;
  virtual uint32_t Notify(ServiceNotifyType type, void* data) = 0;

  // The video decoder and renderer are protected so that the device-specific subclass can reach
  // them from its hooks; the other device pointers stay private to this class.
  VideoDecoder* video_decoder_ = nullptr;
  VideoRenderer* video_renderer_ = nullptr;

 private:
  uint32_t SetStreamLayerMode(StreamLayerMode mode);
  uint32_t ResetVideo();
  void StopAudio();  // control lock held; takes the audio-state lock itself
  void StartCaptions();
  void StopCaptions();
  // Events leave through the one callback set with SetCallBack. That pointer starts null, so an
  // event can arise before there is anyone to receive it.
  void RaiseEvent(StreamLayerEvenType event, void* data, bool needs_context);

  // The entry points from here to OnCaptionEvent are static because the stages call plain function
  // pointers. Having no object of their own, they depend on the context pointer to find the
  // player, so a wrong context would send the call to the wrong memory. OnPicture and OnAudio have
  // member counterparts, Picture and Audio, which take the same arguments without the context.
  static void OnPicture(void* context, IMediaSample* sample);
  static void OnVideoEvent(void* context, VideoDecodeEventType event, int32_t* value);
  static void OnAudio(void* context, IMediaSample* sample, bool first);
  static void OnAudioUpdate(void* context, const AudioDecoderUpdateInfo* info);
  // Here the context comes last, unlike in the neighbouring functions. The order has to match the
  // callback type, so do not rearrange it for uniformity.
  static void OnInputBufferInfo(int* info, int first, int second, int third, void* context);
  static void OnVideoClose(void* context);
  static void OnReleaseFailed(void* context);
  static void OnVideoOpenFailed(void* context);
  static void OnDeviceEvent(void* context, int32_t event, void* data);
  static uint32_t OnCaptionInfo(void* context, CaptionInfo const& info);
  static uint32_t OnCaptionDecode(void* context, IMediaSample* sample);
  static uint32_t OnCaptionSound(void* context, CaptionSoundInfo* info);
  static uint32_t OnCaptionEvent(void* context, CaptionEvent event, CaptionType type);
  // One routine serves both caption decoders: the caller chooses which info block to fill and
  // which profile it is for, which keeps the subtitle and superimpose set-up alike.
  void FillCaptionInfo(CaptionDecoderInitInfo* info, CaptionType profile);
  void Picture(IMediaSample* sample);
  void Audio(IMediaSample* sample, bool first);

  // Starts as kOk, so a failure during construction has to be written here explicitly. IsComplete
  // tests for exactly kOk, so another success code such as kNoDecoder also makes the player count
  // as incomplete.
  uint32_t construct_result_ = av_player_result::kOk;
  AVDeviceFactory* factory_ = nullptr;
  ICaptionDecoder* subtitle_decoder_ = nullptr;
  ICaptionDecoder* superimpose_decoder_ = nullptr;
  AudioDecoder* audio_decoder_ = nullptr;
  AudioRenderer* audio_renderer_ = nullptr;
  AVSync* sync_ = nullptr;
  AVSharedLibraryHandle* library_ = nullptr;
  AVDeviceHandle* device_ = nullptr;

  // The set-up blocks are members, so their contents last as long as the player and not just for
  // the call that hands them to a stage.
  VideoDecoderInitInfo video_decoder_info_;
  VideoRendererInitInfo video_renderer_info_;
  AudioDecoderInitInfo audio_decoder_info_;
  AVSyncInitInfo sync_info_;
  AVDeviceInitInfo device_info_;
  CaptionDecoderInitInfo subtitle_info_;
  CaptionDecoderInitInfo superimpose_info_;

  bool subtitle_enabled_ = true;
  bool superimpose_enabled_ = true;
  LanguageTag subtitle_language_ = 1;
  LanguageTag superimpose_language_ = 1;
  CaptionInfo subtitle_caption_info_;
  CaptionInfo superimpose_caption_info_;
  // A remembered caption placement. The set flag is needed because a null surface and an empty
  // rectangle are also the starting values and could not show whether a position was ever given.
  // The layout is a plain int32_t, so one struct can serve both oneseg and fullseg captions; first
  // and second match the extra arguments that only the oneseg setter takes.
  struct CaptionPosition {
    bool set = false;
    void* surface = nullptr;
    KvRect rect;
    int32_t layout = 0;
    unsigned first = 0, second = 0;
  };
  // Three places and not four: the interface has no setter for a oneseg superimpose position.
  CaptionPosition oneseg_subtitle_, fullseg_subtitle_, fullseg_superimpose_;

  // Tells a position that was given from the initial values of the fields below, as the set flag
  // does for captions.
  bool video_position_set_ = false;
  void* surface_ = nullptr;
  KvRect fixed1_{0, 0, 320, 192};
  KvRect fixed2_{0, 0, 320, 180};
  KvRect in_, dst_, out_;
  VideoAngle angle_ = 0;

  int32_t audio_state_ = 0;
  // Being atomic, a read without the lock gets a whole value, but the state may change straight
  // afterwards. A decision that needs it to stay the same has to hold video_state_lock_.
  std::atomic<int32_t> video_state_{0};  // read without the lock by the input path
  // Taken before audio_state_lock_: StopAudio is entered with this lock held and takes the other
  // itself. Code that already holds audio_state_lock_ must not then wait for this one, or two
  // threads can block each other. The mutexes are recursive, so a method holding a lock may call
  // another that takes it again on the same thread.
  KvlThreadLib::KvlRecursiveMutex control_lock_;
  KvlThreadLib::KvlRecursiveMutex audio_state_lock_;
  KvlThreadLib::KvlRecursiveMutex video_state_lock_;
  KvlThreadLib::KvlRecursiveMutex video_decode_lock_;
  KvlThreadLib::KvlRecursiveMutex caption_info_lock_;

  StreamLayerEventCallback callback_ = nullptr;
  void* callback_context_ = nullptr;
  // Starts at -1 and not 0, so that a first reported mode of 0 can still be told from no mode at
  // all.
  AudioCodingMode last_coding_mode_ = -1;

  StreamLayerMode mode_ = kStreamLayerModeNone;
  DeviceInitType device_type_ = 0;
  int32_t audio_kind_ = 0;
  int32_t video_codec_ = 0;
  int32_t video_kind_ = 0;
  int32_t subtitle_profile_ = 0;
  int32_t superimpose_profile_ = 0;

  unsigned play_rate_ = 10;
  bool superimpose_used_ = false;
  // Enabled, used and running are separate flags. superimpose_enabled_ starts true while this one
  // starts false, so permission to show superimposed text does not mean that its decoder is at
  // work.
  bool superimpose_running_ = false;
  KvlThreadLib::KvlRecursiveMutex paused_lock_;
  // Atomic so it can be read without paused_lock_. A step that checks the flag and then acts on
  // the answer still needs the lock, since another thread could pause or resume in between.
  std::atomic<bool> paused_{false};
  bool mute_ = false;
  // Held apart from mute_, so muting need not overwrite the level and unmuting can return to it.
  float volume_ = 1.0f;
  bool quality_[2] = {false, false};
  AudioStereoMode stereo_mode_ = 0;
  AudioSourceType audio_source_ = kAudioSourceOneseg;
  CFilePlayTime play_time_;

  VideoDecoderInputBufferInfoCallback input_info_callback_ = nullptr;
  void* input_info_context_ = nullptr;
  bool renderer_just_started_ = false;
  bool first_frame_pending_ = false;
  long long audio_delay_ = 0;
  VideoDecoderNotifyCallback close_callback_ = nullptr;
  void* close_context_ = nullptr;
  VideoDecoderNotifyCallback release_failed_callback_ = nullptr;
  void* release_failed_context_ = nullptr;

  // INT64_MIN marks that no time is known, which leaves 0 and ordinary negative times usable. Test
  // for it before doing arithmetic: subtracting even 1 from it overflows, which is undefined for
  // signed integers.
  long long first_frame_time_ = INT64_MIN;
  bool record_first_frame_ = false;
  FirstFrameTiming first_frame_timing_ = kFirstFrameNone;

  bool video_decoder_active_ = false;
  std::atomic<bool> audio_control_in_progress_{false};
  bool started_ = false;
  // Starts true, unlike started_ and initialised_: decoders are allowed to run unless
  // ActivateDecoders turns them off.
  bool activated_ = true;
  bool start_pending_ = false;
  bool initialised_ = false;
  bool video_failure_reported_ = false;  // event 14 once per video path

  // A std::function cannot be replaced while another thread calls or copies it without a data
  // race, so the observer has its own lock, apart from those that guard playback state.
  KvlThreadLib::KvlRecursiveMutex observer_lock_;
  PresentObserver present_observer_;
};

// The concrete player: it supplies all the device hooks that AVPlayerImple leaves open and adds no
// data of its own, so shared state stays in the base class.
class AVPlayerKorvel : public AVPlayerImple {
 public:
  explicit AVPlayerKorvel(StreamLayerMode mode) : AVPlayerImple(mode) {}
  // Runs before the base destructor, while the overrides below are still in force. Teardown that
  // relies on a device hook has to happen here or earlier, because in ~AVPlayerImple a virtual
  // call no longer reaches this class.
  ~AVPlayerKorvel() override;

 protected:
  bool NeedInitializeForSeek() override { return true; }
  uint32_t SetVideoOutputPositionDeviceDependent(void* surface, KvRect const& r1, KvRect const& r2,
                                                 KvRect const& in, KvRect const& dst,
                                                 KvRect const& out, VideoAngle angle) override;
  uint32_t CloseVideoDeviceDependent() override;
  uint32_t StopVideoRenderingDeviceDependent() override;
  uint32_t StartStreamingDeviceDependent() override;
  uint32_t StopStreamingDeviceDependent() override;
  uint32_t Notify(ServiceNotifyType type, void* data) override;
};

// Callers get an AVPlayer pointer and so do not depend on the concrete class. The null answer
// turns a result that a constructor cannot return into one that is easy to test, so check it
// before calling Init or any other method.
class AVPlayerFactory {
 public:
  // A new player for the mode; null when its device set could not be made.
  static AVPlayer* CreateInstance(StreamLayerMode mode);
};
