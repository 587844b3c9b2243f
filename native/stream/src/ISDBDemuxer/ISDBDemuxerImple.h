// The demultiplexer: re-cuts input samples into packets on its own thread ("KT 1110"), extracts
// the PCR, feeds the one-segment recording tap and dispatches packets to four PES handlers and
// the section handler; complete elementary-stream data is queued as media samples.
#pragma once

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "ISDBDemuxer.h"
#include "PesHandler.h"
#include "RecordOnesegTSFilter.h"
#include "SectionHandler.h"
#include "TimeStampManager.h"
#include "native/stream/src/ISDBDemuxer/ts/pid_filter.h"
#include "native/stream/src/ISDBDemuxer/ts/ts_packet.h"
#include "native/stream/src/ISDBDemuxer/ts/ts_packet_composer.h"
#include "native/stream/src/Stream/CComPtr.h"
#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"

class ISDBDemuxerImple : public ISDBDemuxer {
 public:
  // A one-PES-per-sample buffer never grows beyond this; a PES that would is dropped.
  static constexpr uint32_t kMaxAlignedSample = 4u << 20;

  explicit ISDBDemuxerImple(StreamLayerMode mode);
  ~ISDBDemuxerImple() override;
  ISDBDemuxerImple(const ISDBDemuxerImple&) = delete;
  ISDBDemuxerImple& operator=(const ISDBDemuxerImple&) = delete;

  uint32_t PauseStreaming() override;
  uint32_t StartStreaming() override;
  uint32_t PreprocessStreaming() override;
  uint32_t StopStreaming() override;
  uint32_t CancelPresent() override;
  uint32_t ClearBuffers() override;
  uint32_t IsCrcAvailable(bool* available) override;
  uint32_t SetPcrPid(uint16_t pid) override;
  uint32_t SetOutputNotifier(IsdbDemuxerOutputNotifier notifier, void* context) override;
  uint32_t SetOutputOnesegRecordTS(IsdbDemuxerRecordCallback callback, void* context) override;
  uint32_t SetOutputFullsegRecordTS(IsdbDemuxerRecordCallback callback, void* context) override;
  uint32_t GetInputSample(IMediaSample** sample) override;
  uint32_t InputTsData(IMediaSample* sample) override;
  uint32_t CreateSectionFilter() override;
  uint32_t TerminateSectionFilter() override;
  uint32_t SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) override;
  uint32_t GetVideoEs(IMediaSample** sample) override;
  uint32_t SetVideoPid(uint16_t pid) override;
  uint32_t GetAudioEs(IMediaSample** sample) override;
  uint32_t SetAudioPid(uint16_t pid) override;
  uint32_t GetSubtitleEs(IMediaSample** sample) override;
  uint32_t SetSubtitlePid(uint16_t pid) override;
  uint32_t Init() override;
  uint32_t GetPcr(IMediaSample** sample) override;
  uint32_t Terminate() override;
  uint32_t GetTextSuperEs(IMediaSample** sample) override;
  uint32_t SetTextSuperPid(uint16_t pid) override;
  uint32_t GetRecordTsData() override;
  uint32_t SetTsPacketType(TsPacketType type) override;
  uint32_t SetOnesegTSFilteringState(bool on, uint16_t pmt_pid) override;
  uint32_t SetFullsegTSFilteringState(bool on) override;
  uint32_t GetVideoPid(uint16_t* pid) override;
  uint32_t GetAudioPid(uint16_t* pid) override;
  uint32_t SetRecordVideoPids(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordAudioPids(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordSubtitlePids(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordTextSuperPids(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordDsmccPids(uint32_t count, const uint16_t* pids) override;
  uint32_t SetDemuxDeviceHandle(DemuxDeviceHandle* handle) override;
  uint32_t SetDemuxDeviceHandleForFullsegRec(DemuxDeviceHandle* handle) override;
  uint32_t CancelGetInputSample(bool cancel) override;
  uint32_t WaitSleepProcessTsPacket(int32_t milliseconds) override;
  uint32_t SetVideoDecoderInputBufferInfo(int* info, int first, int second, int third) override;
  uint32_t NotifyVideoClose() override;
  uint32_t NotifyDmxDrvReleaseBufferFailed() override;
  uint32_t StartRegisteredFilters() override;
  uint32_t StopRegisteredFilters() override;
  uint32_t DestroyAndRestartRegisteredFilters() override;
  uint32_t SetNotifyVideoBufferFlushCallback(IsdbDemuxerNotifyCallback callback,
                                             void* context) override;
  uint32_t SetMute(bool mute) override;
  uint32_t SetNotifyClearVideoSampleCallback(IsdbDemuxerNotifyCallback callback,
                                             void* context) override;
  uint32_t SetNotifyVideoPesFilterStateCallback(IsdbDemuxerFilterStateCallback callback,
                                                void* context) override;
  bool IsEmptyTSInputBuffer() override;
  uint32_t SwitchStreamingState(uint32_t state) override;
  uint32_t ActivateDecoders(bool on) override;
  uint32_t ReconfigRecPidSet() override;

  // Counters of packets seen and of packets dropped for a transport error.
  void GetPacketCounters(uint64_t* packets, uint64_t* errors);
  // Processes one input sample on the calling thread, as the demultiplexer thread does.
  uint32_t ProcessInputSample(IMediaSample* sample);

 private:
  struct Lock : KvlThreadLib::KvlRecursiveMutex {
    Lock() { Initialize(); }
  };
  // One of the four elementary-stream outputs.
  struct Output {
    ISDBDemuxerImple* owner = nullptr;
    IsdbDemuxerOutputType type = kIsdbDemuxerOutputAudio;
    const char* pool_name = "";
    bool aligned = true;  // one PES per sample, else filled buffers
    std::atomic<uint16_t> pid{kNoPid};
    // The first PID set while streaming, not yet taken by the demultiplexing thread.
    std::atomic<bool> pending{false};
    Lock pid_lock;
    std::unique_ptr<PesHandler> handler;
    CComPtr<IMediaAllocator> pool;
    unsigned long count = 0, size = 0;
    std::deque<IMediaSample*> samples;  // each holds a reference
    bool dropping = false;              // the PES under way was dropped
    bool discontinuity = false;         // to mark on the next PES
  };
  enum RecordKind {
    kRecSection,
    kRecVideo,
    kRecAudio,
    kRecSubtitle,
    kRecTextSuper,
    kRecDsmcc,
    kRecPcr,
    kRecKinds
  };

  static void* ThreadMain(void* self);
  static uint32_t OnFragment(const uint8_t* data, uint32_t length, const PesHeaderInfo& info,
                             void* context);
  uint32_t Fragment(Output& o, const uint8_t* data, uint32_t length, const PesHeaderInfo& info);
  uint32_t NewSample(Output& o, IMediaSample** sample);
  void SetAttributes(Output& o, IMediaSample* sample, const PesHeaderInfo& info, bool whole);
  uint32_t AppendAligned(Output& o, IMediaSample* sample, const uint8_t* data, uint32_t length);
  void Notify(IsdbDemuxerOutputType type);
  void ApplyDetach();
  uint32_t Process(IMediaSample* sample);
  void ParsePcrPacket(const uint8_t* packet, const uint8_t* unit, uint16_t pid);
  uint32_t DecideBufferProperty();
  uint32_t SetEsPid(Output& o, uint16_t pid);
  uint32_t TakeEs(Output& o, IMediaSample** sample);
  KvlThreadLib::KvlRecursiveMutex& OutputLock(const Output& o);
  uint32_t SetRecordPids(RecordKind kind, uint32_t count, const uint16_t* pids);
  void ClearRecPids();
  void ReleaseQueued();
  // Hands a packet to its handler (the PES it may start told where it began); true when one
  // took it.
  bool Dispatch(const uint8_t* packet, uint16_t pid, uint64_t offset);
  // Keeps a packet that went by (demultiplexing thread); delivered: a handler took it.
  void Remember(const uint8_t* packet, uint16_t pid, uint64_t offset, bool delivered);
  void ForgetRecent();
  // Takes the streams' first PIDs and gives every PID now handled the kept packets of it that
  // no handler took and that are newer than any it did (demultiplexing thread, main lock).
  void CatchUp();
  // CatchUp when one is owed and no input waits (demultiplexing thread).
  void CatchUpIdle();
  // Hands a one-segment recording the packets of an input sample as it comes in.
  void RecordInput(IMediaSample* sample);

  const StreamLayerMode mode_;
  Lock main_lock_;
  Lock own_audio_lock_, own_pcr_lock_;  // used in mode 51 only
  KvlThreadLib::KvlRecursiveMutex* audio_lock_;
  KvlThreadLib::KvlRecursiveMutex* pcr_lock_;
  Lock dispatch_lock_, input_pool_lock_, queue_lock_, record_lock_, pcr_pid_lock_, detach_lock_;

  std::unique_ptr<uint8_t[]> block_;  // dispatcher and re-cutter
  PID_Filter* filter_ = nullptr;
  TS_PacketComposer* cutter_ = nullptr;
  Output outputs_[4];  // audio, video, subtitle, superimpose
  SectionHandler section_{"section"};
  RecordOnesegTSFilter tap_;
  // The one-segment recording's own cutter, on the input side: what waits in the input queue
  // when a recording stops is in its file already (the queue drains at the decoders' pace).
  Lock tap_lock_;  // the cutter, the callback, and tap_'s hand-over
  std::unique_ptr<uint8_t[]> record_block_;
  TS_PacketComposer* record_cutter_ = nullptr;
  uint32_t record_sync_offset_ = 0;
  bool record_cutting_ = false;
  CComPtr<IMediaAllocator> input_pool_;
  CComPtr<IMediaAllocator> pcr_pool_;

  IsdbDemuxerOutputNotifier notifier_ = nullptr;
  void* notifier_context_ = nullptr;
  std::atomic<bool> detach_pending_{false};
  IsdbDemuxerRecordCallback oneseg_record_ = nullptr;
  void* oneseg_context_ = nullptr;
  IsdbDemuxerRecordCallback fullseg_record_ = nullptr;
  void* fullseg_context_ = nullptr;

  std::deque<IMediaSample*> input_queue_;
  KvlThreadLib::KvlEvent input_event_{false, false};
  std::atomic<bool> terminate_{false};

  uint16_t pcr_pid_ = kNoPid;
  int64_t pcr_ = -1;
  uint8_t pcr_field_[188] = {};
  uint32_t pcr_field_length_ = 0;
  ContinuityState pcr_continuity_;
  uint32_t time_stamp_word_ = 0;
  bool time_stamp_valid_ = false;
  isdb_demuxer::TimeStampManager time_stamps_;

  TsPacketType packet_type_ = kTsPacket188;
  uint32_t sync_offset_ = 0;
  std::vector<uint16_t> record_current_[kRecKinds];
  std::vector<uint16_t> record_previous_[kRecKinds];
  std::bitset<8192> record_set_;
  std::atomic<bool> fullseg_filtering_{false};
  std::atomic<uint32_t> state_{kStopped};
  std::atomic<bool> started_{false};
  std::atomic<bool> processing_{false};
  // Told when the thread leaves its input (processing_ false); progress_ counts the packets it
  // dispatched and the output buffers it obtained, so that a waiter tells slow from stuck.
  std::mutex idle_mutex_;
  std::condition_variable idle_;
  std::atomic<uint64_t> progress_{0};
  std::atomic<bool> decoders_active_{true};
  bool cancel_ = false;
  std::atomic<uint64_t> packet_count_{0};
  std::atomic<uint64_t> error_count_{0};
  DemuxDeviceHandle* device_handle_ = nullptr;
  DemuxDeviceHandle* fullseg_device_handle_ = nullptr;

  // The packets of the last moments (a ring, under the main lock), so that a PID taken after
  // its first packets went by (a service's PIDs read from its PMT, the PMT's from the PAT) still
  // gets them, in order, before the packets that follow: a tune shows its first picture a GOP
  // earlier when the picture began before the PMT was read.
  static constexpr size_t kRecentPackets = 8192;  // 1.5 MB, about 0.7 s at 17 Mbit/s
  struct Recent {
    uint64_t offset;  // where the packet began in the stream
    uint16_t pid;
    uint8_t packet[kTsPacketSize];
  };
  std::vector<Recent> recent_;
  size_t recent_count_ = 0;
  uint64_t next_seq_ = 0;
  std::vector<uint64_t> delivered_;  // per PID: 1 + the sequence of the last packet taken
  std::atomic<bool> catch_up_{false};

  std::unique_ptr<KvlThreadLib::KvlThread> thread_;  // ended first at destruction
};

// The class the factory creates.
class ISDBDemuxerKorvel : public ISDBDemuxerImple {
 public:
  using ISDBDemuxerImple::ISDBDemuxerImple;
  ~ISDBDemuxerKorvel() override = default;
};
