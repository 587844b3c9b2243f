// The transport-stream demultiplexer of one stream player. Results are stream codes of
// facility 3 (StreamResult.h: demux_result).
#pragma once

#include <cstdint>

#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/Stream/StreamTypes.h"

class DemuxDeviceHandle;

// u64 sample attribute: the stream offset (bytes given since streaming started) of the packet
// unit that began the sample's PES; set on samples that begin with a PES header.
extern const GUID kDemuxUnitOffset;

// Runs on the thread that produced the output, with that output's lock held. The lock is
// recursive, so the callback may fetch the sample at once, but a slow callback holds up
// demultiplexing.
typedef void (*IsdbDemuxerOutputNotifier)(void* context, IsdbDemuxerOutputType type);
// The tap's output memory is refreshed as soon as the callback returns, so a receiver that needs
// the bytes later must copy them.
typedef void (*IsdbDemuxerRecordCallback)(void* context, const uint8_t* bytes, uint32_t length);
typedef void (*IsdbDemuxerNotifyCallback)(void* context);
typedef void (*IsdbDemuxerFilterStateCallback)(void* context, bool on);

class ISDBDemuxer {
 public:
  // 0 stopped (packets re-cut and counted only), 1 paused, 2 streaming.
  enum StreamingState : uint32_t { kStopped = 0, kPaused = 1, kStreaming = 2 };

  // Returns null when memory runs out. Init has to follow, since it builds the pools, the cutters
  // and the thread that StartStreaming depends on.
  static ISDBDemuxer* CreateISDBDemuxer(StreamLayerMode mode);
  static uint32_t DestroyISDBDemuxer(ISDBDemuxer* demuxer);

  virtual uint32_t PauseStreaming() = 0;
  virtual uint32_t StartStreaming() = 0;
  virtual uint32_t PreprocessStreaming() = 0;
  virtual uint32_t StopStreaming() = 0;
  virtual uint32_t CancelPresent() = 0;
  virtual uint32_t ClearBuffers() = 0;
  virtual ~ISDBDemuxer() = default;
  virtual uint32_t IsCrcAvailable(bool* available) = 0;
  virtual uint32_t SetPcrPid(uint16_t pid) = 0;
  virtual uint32_t SetOutputNotifier(IsdbDemuxerOutputNotifier notifier, void* context) = 0;
  virtual uint32_t SetOutputOnesegRecordTS(IsdbDemuxerRecordCallback callback, void* context) = 0;
  virtual uint32_t SetOutputFullsegRecordTS(IsdbDemuxerRecordCallback callback, void* context) = 0;
  // Waits until a pool buffer is free or CancelGetInputSample is in force. The caller owns a
  // reference to the sample and still has to release it after InputTsData, which takes one of its
  // own.
  virtual uint32_t GetInputSample(IMediaSample** sample) = 0;
  virtual uint32_t InputTsData(IMediaSample* sample) = 0;
  virtual uint32_t CreateSectionFilter() = 0;
  virtual uint32_t TerminateSectionFilter() = 0;
  virtual uint32_t SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) = 0;
  // The elementary-stream getters do not wait for data: with nothing queued they return kNothing.
  // The caller must release each sample it gets, and a sample kept too long can leave the
  // demultiplexer waiting for a free buffer.
  virtual uint32_t GetVideoEs(IMediaSample** sample) = 0;
  virtual uint32_t SetVideoPid(uint16_t pid) = 0;
  virtual uint32_t GetAudioEs(IMediaSample** sample) = 0;
  virtual uint32_t SetAudioPid(uint16_t pid) = 0;
  virtual uint32_t GetSubtitleEs(IMediaSample** sample) = 0;
  virtual uint32_t SetSubtitlePid(uint16_t pid) = 0;
  virtual uint32_t Init() = 0;
  // Hands out the latest PCR once, then returns kNothing until another arrives. A PCR not fetched
  // in time is replaced by the next one.
  virtual uint32_t GetPcr(IMediaSample** sample) = 0;
  virtual uint32_t Terminate() = 0;
  virtual uint32_t GetTextSuperEs(IMediaSample** sample) = 0;
  virtual uint32_t SetTextSuperPid(uint16_t pid) = 0;
  virtual uint32_t GetRecordTsData() = 0;
  virtual uint32_t SetTsPacketType(TsPacketType type) = 0;
  virtual uint32_t SetOnesegTSFilteringState(bool on, uint16_t pmt_pid) = 0;
  virtual uint32_t SetFullsegTSFilteringState(bool on) = 0;
  virtual uint32_t GetVideoPid(uint16_t* pid) = 0;
  virtual uint32_t GetAudioPid(uint16_t* pid) = 0;
  virtual uint32_t SetRecordVideoPids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordAudioPids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordSubtitlePids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordTextSuperPids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordDsmccPids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetDemuxDeviceHandle(DemuxDeviceHandle* handle) = 0;
  virtual uint32_t SetDemuxDeviceHandleForFullsegRec(DemuxDeviceHandle* handle) = 0;
  // Stays in force until called again with false, so it has to be withdrawn before anyone waits
  // for an input buffer again.
  virtual uint32_t CancelGetInputSample(bool cancel) = 0;
  // Waits until the demultiplexing thread has finished the input it is working on (once it is
  // paused it takes no more); a time-out only when it made no progress for that long.
  virtual uint32_t WaitSleepProcessTsPacket(int32_t milliseconds) = 0;
  virtual uint32_t SetVideoDecoderInputBufferInfo(int* info, int first, int second, int third) = 0;
  virtual uint32_t NotifyVideoClose() = 0;
  virtual uint32_t NotifyDmxDrvReleaseBufferFailed() = 0;
  virtual uint32_t StartRegisteredFilters() = 0;
  virtual uint32_t StopRegisteredFilters() = 0;
  virtual uint32_t DestroyAndRestartRegisteredFilters() = 0;
  virtual uint32_t SetNotifyVideoBufferFlushCallback(IsdbDemuxerNotifyCallback callback,
                                                     void* context) = 0;
  virtual uint32_t SetMute(bool mute) = 0;
  virtual uint32_t SetNotifyClearVideoSampleCallback(IsdbDemuxerNotifyCallback callback,
                                                     void* context) = 0;
  virtual uint32_t SetNotifyVideoPesFilterStateCallback(IsdbDemuxerFilterStateCallback callback,
                                                        void* context) = 0;
  virtual bool IsEmptyTSInputBuffer() = 0;
  // Refused with kWrongState unless streaming has been started. While paused, input stays queued
  // and is worked through after the switch back to kStreaming.
  virtual uint32_t SwitchStreamingState(uint32_t state) = 0;
  // While off, elementary-stream fragments are discarded and PCR notifications withheld. Each real
  // change of the flag also empties the queues through ClearBuffers.
  virtual uint32_t ActivateDecoders(bool on) = 0;
  virtual uint32_t ReconfigRecPidSet() = 0;
};
