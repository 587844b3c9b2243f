// The stream player: carries one transport stream from a source through its own demultiplexer
// into its own AV player, taps it into the recorders and plays recordings with trick play.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "native/stream/src/AVPlayer/AVPlayer.h"
#include "native/stream/src/FSRecControl/FSRecControl.h"
#include "native/stream/src/ISDBDemuxer/ISDBDemuxer.h"
#include "native/stream/src/SdControl/SdControl.h"
#include "native/stream/src/Stream/CComPtr.h"
#include "native/stream/src/Stream/SourceReader.h"
#include "native/stream/src/Stream/StreamInterfaces.h"
#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"

namespace stream_player_result {
constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilityStream, kStreamCodeOk);
constexpr uint32_t kSourceOk = MakeStreamSuccess(kStreamFacilitySource, kStreamCodeOk);
constexpr uint32_t kAvOk = MakeStreamSuccess(kStreamFacilityAVPlayer, kStreamCodeOk);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilityStream, kStreamCodeBadArgument);
constexpr uint32_t kNoInterface = MakeStreamError(kStreamFacilityStream, kStreamCodeNoInterface);
constexpr uint32_t kNoComponent = MakeStreamError(kStreamFacilityStream, kStreamCodeWrongState);
constexpr uint32_t kOutOfMemory = MakeStreamError(kStreamFacilityStream, kStreamCodeOutOfMemory);
constexpr uint32_t kNotAllowed = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeNotAllowed);
constexpr uint32_t kNotPresent = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeNotPresent);
constexpr uint32_t kNoAvPlayer = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeWrongState);
constexpr uint32_t kAvBadArgument =
    MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeBadArgument);
constexpr uint32_t kThreadFailed = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeFailure);
}  // namespace stream_player_result

class StreamPlayer : public IStreamPlayer,
                     public IConfigRecTS,
                     public RefCountedObject,
                     public zeph::stream::SourceReader {
 public:
  static constexpr int kOutputs = 5;

  // A player for the mode with one reference in *player; the construction's failure otherwise.
  static uint32_t CreateInstance(StreamLayerMode mode, StreamPlayer** player);

  uint32_t QueryInterface(GUID const& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  // IStreamPlayer
  uint32_t SetCallBack(StreamLayerEventCallback callback, void* user) override;
  uint32_t IsCrcAvailable(bool* available) override;
  uint32_t SetPcrPid(uint16_t pid) override;
  uint32_t CreateSectionFilter() override;
  uint32_t TerminateSectionFilter() override;
  uint32_t SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) override;
  uint32_t SetVideoPid(uint16_t pid) override;
  uint32_t SetAudioPid(uint16_t pid) override;
  uint32_t SetSubtitlePid(uint16_t pid) override;
  uint32_t GetPcr(uint64_t* pcr, int64_t* time) override;
  uint32_t GetPreviewingPcr(uint64_t* pcr) override;
  uint32_t SetTextSuperPid(uint16_t pid) override;
  uint32_t SetTotBcd(TotData tot) override;
  uint32_t SetVideoOutputPosition(void* surface, const KvRect& input, const KvRect& dest,
                                  const KvRect& output, VideoAngle angle) override;
  uint32_t GetVideoOutputPosition(void** surface, KvRect* input, KvRect* dest, KvRect* output,
                                  VideoAngle* angle) override;
  uint32_t SetVideoQualityOption(bool first, bool second) override;
  uint32_t SetFullsegSubtitleOutputPosition(void* surface, const KvRect& rect,
                                            FullsegCaptionLayout layout) override;
  uint32_t SetFullsegTextSuperOutputPosition(void* surface, const KvRect& rect,
                                             FullsegCaptionLayout layout) override;
  uint32_t SetOnesegSubtitleOutputPosition(void* surface, const KvRect& rect,
                                           OnesegSubtitleLayout layout, uint32_t first,
                                           uint32_t second) override;
  uint32_t SetAudioDownMix(bool on) override;
  uint32_t GetAudioDownMix(bool* on) override;
  uint32_t GetReferenceClock(uint64_t* clock) override;
  uint32_t SetDualMonoMode(DualMonoMode mode) override;
  uint32_t GetDualMonoMode(DualMonoMode* mode) override;
  uint32_t SetMute(bool mute) override;
  uint32_t GetMute(bool* mute) override;
  uint32_t SetVolume(float volume) override;
  uint32_t GetVolume(float* volume) override;
  uint32_t SetStereoMode(AudioStereoMode mode) override;
  uint32_t SetAudioDelay(int64_t delay) override;
  uint32_t EnableSubtitle(bool on) override;
  uint32_t EnableTextSuper(bool on) override;
  uint32_t SetSubtitleLanguage(LanguageTag tag) override;
  uint32_t SetTextSuperLanguage(LanguageTag tag) override;
  uint32_t GetSubtitleInfo(CaptionInfo* info) override;
  uint32_t GetTextSuperInfo(CaptionInfo* info) override;
  uint32_t SetFontData(CaptionFontType type, const uint8_t* bytes, uint32_t length) override;
  uint32_t SetFullsegInitializePath(const char* path) override;
  uint32_t SetPlayerOrder(bool first) override;
  uint32_t Play() override;
  uint32_t Pause() override;
  uint32_t SetPlayRate(uint32_t rate) override;
  uint32_t FastForward(int32_t seconds_per_step) override;
  uint32_t Seek(AVPlayerSeekReferencePosition reference, int64_t milliseconds) override;
  uint32_t GetCurrentPosition(int64_t* milliseconds) override;
  uint32_t RequestFrameData() override;
  uint32_t GetDuration(int64_t* milliseconds) override;
  uint32_t GetResumePosition(int64_t* milliseconds) override;
  uint32_t SetTsId(uint16_t id) override;
  uint32_t GetCurrentPMTPID(uint16_t* pid) override;
  uint32_t GetStopStreamingPosition(int64_t* milliseconds) override;
  // Only after a stop that stored the resume position, and before the next start: the place
  // is stored where the stop stored it (0 at or past the end, as a stop at the end does).
  uint32_t SetResumePosition(AVPlayerSeekReferencePosition reference,
                             int64_t milliseconds) override;
  uint32_t SetStartStreamingState(int64_t position, bool on) override;

  // Used by the stream graph.
  virtual uint32_t StartStreaming();
  virtual uint32_t StopStreaming(bool stop_source);
  virtual uint32_t CancelPresent();
  // Used by the live source: its queue is near to dropping data, or no longer so.
  uint32_t NotifyNearToDropSourceTs() override;
  uint32_t NotifyNotNearToDropSourceTs() override;
  bool TakeStreamingStart() override { return streaming_start_.exchange(false); }
  virtual uint32_t ChangeAudioSource(AudioSourceType type);
  virtual uint32_t ChangeVideoSource(VideoSourceType type);
  virtual bool IsAudioSourceChangeSupported();

  // IConfigRecTS
  uint32_t SetRecordVideoPids(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordAudioPids(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordSubtitlePids(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordTextSuperPids(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordDsmccPids(uint32_t count, const uint16_t* pids) override;

  virtual uint32_t SetFSRecControl(FSRecControl* recorder);
  // The event funnel: every event of the AV player, the source and the player passes here.
  virtual void StreamCallbackInstance(StreamLayerEvenType event, void* payload);

  bool IsStreaming() const { return streaming_; }
  uint32_t SetStreamSource(IStreamSource* source);
  uint32_t SetDemuxDeviceHandle(DemuxDeviceHandle* handle);
  uint32_t SetDemuxDeviceHandleForFullsegRec(DemuxDeviceHandle* handle);
  uint32_t SetSdControl(SdControl* recorder);
  uint32_t SetCaptionDecoderSegment(int segment);
  uint32_t SetTextSuperDecoderSegment(int segment);

  // One record of the sample-time validation of recorded playback: where the content's time
  // base lies (PTS and recorder position), the content's duration, and the runs of samples
  // beyond it or before the base.
  struct SampleTimes {
    int64_t base_pts = 0;  // 27 MHz
    uint32_t duration = 0;
    uint32_t base_position = 0;  // ms
    uint32_t late = 0;
    uint32_t backward = 0;
    bool rebase = false;
  };
  // One sample's time against the record (taking the base from the recorder's position when a
  // rebase is due); true when it lies more than 5 % beyond the content's duration.
  static bool CheckSampleTime(SampleTimes& record, int64_t pts, uint32_t recorder_position);

  StreamLayerMode Mode() const { return mode_; }
  // The AV player, for drivers that watch what it presents.
  AVPlayer* GetAVPlayer() const { return av_player_; }

 private:
  struct WorkerRecord {
    StreamPlayer* player;
    int output;
  };
  struct Validation {
    std::mutex lock;
    SampleTimes times;
  };

  explicit StreamPlayer(StreamLayerMode mode);
  ~StreamPlayer() override;
  uint32_t construct();

  bool isFilePlayback() const {
    return mode_ == kStreamLayerModeOnesegFile || mode_ == kStreamLayerModeFullsegFile;
  }
  bool fsRecorderWanted() const;  // modes whose full-segment recorder follows the stream
  bool fsRecorderReady() const { return fs_rec_ && fs_rec_->IsInitialized(); }

  // Threads.
  void runLoop();
  static void* decodeWorker(void* record);
  void decode(int output);
  static void onOutput(void* context, IsdbDemuxerOutputType type);
  void emptyQueue(int output);
  void emptyQueues();
  bool queuesEmpty();
  void validate(IMediaSample* sample, Validation& record);

  // Callbacks.
  static void funnel(void* user, StreamLayerEvenType event, void* payload);
  static void onesegTap(void* context, const uint8_t* bytes, uint32_t length);
  static void fullsegTap(void* context, const uint8_t* bytes, uint32_t length);
  static void onesegRecControl(void* context, bool on, uint16_t pmt_pid);
  static void fullsegRecControl(void* context, bool on);
  static void fullsegRecordError(void* context);
  void raise(StreamLayerEvenType event, uint32_t value);

  // Trick play.
  uint32_t pauseInternal(bool pause_av);
  uint32_t playInternal(bool resume_av, bool video_only);
  void startWorkers(bool video_only);
  void stopWorkers();
  uint32_t validSeekPosition(AVPlayerSeekReferencePosition reference, int64_t offset,
                             int64_t* target);
  uint32_t seekInternal(AVPlayerSeekReferencePosition reference, int64_t offset,
                        bool from_fast_forward, bool search, int64_t* landed);
  uint32_t readPositionSeek(int64_t* position, bool search);
  // The recording's PCR-index entry that a read from the time starts at: its index time and
  // clock (27 MHz); -1 for both when the recorder does not know them.
  struct IndexEntry {
    long long time = -1;
    long long clock = -1;
  };
  IndexEntry indexEntryAt(int64_t milliseconds);
  void rereadFromStart();
  uint32_t presentCurrentOnePicture(int64_t position, bool from_fast_forward);
  uint32_t recorderDuration(uint32_t* duration, bool* available);
  void terminateFastForwardLoop(bool quiet);
  void fastForwardLoop();
  bool fastForwardRunning();
  void activateDecoders(bool on);

  const StreamLayerMode mode_;
  ISDBDemuxer* demuxer_ = nullptr;
  AVPlayer* av_player_ = nullptr;
  CComPtr<IStreamSource> source_;
  CComPtr<SdControl> sd_rec_;
  CComPtr<ISdControl> sd_control_;
  CComPtr<FSRecControl> fs_rec_;
  CComPtr<IFSRecControl> fs_control_;
  DemuxDeviceHandle* demux_handle_ = nullptr;
  DemuxDeviceHandle* demux_handle_rec_ = nullptr;

  KvlThreadLib::KvlRecursiveMutex queue_lock_;  // queues and the two flags below
  std::deque<CComPtr<IMediaSample>> queues_[kOutputs];
  bool presenting_one_picture_ = false;
  // While streaming stops, samples are dropped on arrival: the demultiplexer, which may wait for
  // a free sample holding its lock, finishes its input although no worker takes them any more.
  bool stopping_ = false;
  // Counts the emptyings of the queues: a clock sample taken from a queue before one is not
  // handed on after it. The play time's reset at a seek and the hand-over of a clock sample
  // take `pcr_lock_`, so a sample of the old position never becomes the new position's origin.
  uint64_t queue_generation_ = 0;  // under queue_lock_
  std::mutex pcr_lock_;
  KvlThreadLib::KvlRecursiveMutex worker_lock_;  // stop flags
  bool stop_[kOutputs] = {};
  std::unique_ptr<KvlThreadLib::KvlEvent> data_events_[kOutputs];
  std::unique_ptr<KvlThreadLib::KvlEvent> ended_events_[kOutputs];  // manual reset
  WorkerRecord records_[kOutputs];
  std::unique_ptr<KvlThreadLib::KvlThread> workers_[kOutputs];

  std::recursive_mutex callback_lock_;
  StreamLayerEventCallback callback_ = nullptr;
  void* callback_user_ = nullptr;
  bool eos_notified_ = false;
  KvlThreadLib::KvlEvent picture_event_{true, false};

  std::atomic<bool> streaming_{false};
  std::atomic<bool> streaming_start_{false};    // set by StartStreaming until the source reads
  KvlThreadLib::KvlRecursiveMutex pause_lock_;  // taken before run_mutex_
  std::mutex run_mutex_;                        // the three flags below
  int run_stop_ = 1;
  bool end_of_file_ = false;
  bool eos_reported_ = false;
  std::thread run_thread_;

  std::atomic<int> play_state_{2};  // 0 playing, 1 paused, 2 stopped
  std::atomic<uint64_t> stops_{0};  // StopStreaming calls begun, for a seek that waits unlocked
  KvlThreadLib::KvlRecursiveMutex player_lock_;
  uint16_t ts_id_ = 0;
  bool ts_id_set_ = false;
  uint16_t video_pid_ = 0xFFFF, audio_pid_ = 0xFFFF, pcr_pid_ = 0xFFFF;
  bool video_pid_set_ = false, audio_pid_set_ = false, pcr_pid_set_ = false;
  int64_t stop_position_ = -1;
  // A recording started before its sound or pictures were chosen is read ahead at disk speed
  // meanwhile (its clock with it): the first choice reads it again from where it started.
  std::atomic<bool> reread_{false};
  int64_t start_position_ = 0;
  Validation video_check_, audio_check_;

  KvlThreadLib::KvlRecursiveMutex output_lock_;
  bool surface_set_ = false;
  bool audible_ = true;
  bool record_state_ = false;

  std::mutex record_error_lock_;  // one write-error report per one-segment recording
  bool oneseg_error_reported_ = false;

  // Fast forward: state 0 idle, 1 running, 2 ending or ended.
  std::mutex ff_mutex_;  // the state, the quiet flag and the one-second waits
  int ff_state_ = 0;
  bool ff_quiet_ = false;
  std::condition_variable_any ff_cond_;
  std::thread ff_thread_;
  int64_t ff_position_ = 0;
  int64_t ff_duration_ = 0;
  int32_t ff_step_ = 0;
};
