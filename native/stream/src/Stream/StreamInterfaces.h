// The stream engine's public interfaces, in slot order. Every operation answers a stream
// result code (StreamResult.h) unless said otherwise.
#pragma once

#include <cstdint>

#include "StreamTypes.h"
#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/MediaSample/RefCountedObject.h"

extern const GUID IID_ILocalTuner;
extern const GUID IID_ILocalTunerSource;
extern const GUID IID_IStreamSource;
extern const GUID IID_ISdControl;
extern const GUID IID_IFSRecControl;
extern const GUID IID_IConfigRecTS;

// Argument types of the AV player that the player interface passes through.
struct KvRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
typedef int32_t VideoAngle;
typedef int32_t FullsegCaptionLayout;
typedef int32_t OnesegSubtitleLayout;
enum DualMonoMode : int32_t { kDualMonoBoth = 0, kDualMonoMain = 1, kDualMonoSub = 2 };
typedef int32_t AudioStereoMode;
typedef int32_t LanguageTag;
typedef int32_t CaptionFontType;
struct CaptionInfo {  // 40 bytes; the first field is the caption type
  uint32_t words[10] = {};
};
struct CaptionSoundInfo {
  uint32_t values[2] = {};
};
struct TotData {  // JST time: 16-bit MJD then hour, minute, second in BCD
  uint8_t bytes[5] = {};
};

class IStreamPlayer;

class IStream : public IBaseObject {
 public:
  virtual uint32_t GetStreamPlayer(IStreamPlayer** player, bool sub) = 0;  // no reference added
  virtual uint32_t SetSegmentChangeMode(StreamLayerSegmentChangeMode mode) = 0;
  virtual uint32_t StartStreaming() = 0;
  virtual uint32_t StopStreaming() = 0;
  virtual uint32_t SetMute(bool mute, StreamLayerSegmentSelection which) = 0;
  virtual uint32_t GetMute(bool* mute) = 0;
  virtual uint32_t SetVolume(float volume, StreamLayerSegmentSelection which) = 0;
  virtual uint32_t GetVolume(float* volume) = 0;
  virtual uint32_t SetTunerOptionalObjectFS(void* tuner) = 0;
  virtual ~IStream() = default;

  static uint32_t CreateInstance(StreamLayerMode mode, IStream** stream);
};

class IStreamPlayer : public IBaseObject {
 public:
  virtual uint32_t SetCallBack(StreamLayerEventCallback callback, void* user) = 0;
  virtual uint32_t IsCrcAvailable(bool* available) = 0;
  virtual uint32_t SetPcrPid(uint16_t pid) = 0;
  virtual uint32_t CreateSectionFilter() = 0;
  virtual uint32_t TerminateSectionFilter() = 0;
  virtual uint32_t SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) = 0;
  virtual uint32_t SetVideoPid(uint16_t pid) = 0;
  virtual uint32_t SetAudioPid(uint16_t pid) = 0;
  virtual uint32_t SetSubtitlePid(uint16_t pid) = 0;
  virtual uint32_t GetPcr(uint64_t* pcr, int64_t* time) = 0;
  virtual uint32_t GetPreviewingPcr(uint64_t* pcr) = 0;
  virtual uint32_t SetTextSuperPid(uint16_t pid) = 0;
  virtual uint32_t SetTotBcd(TotData tot) = 0;
  virtual uint32_t SetVideoOutputPosition(void* surface, const KvRect& input, const KvRect& dest,
                                          const KvRect& output, VideoAngle angle) = 0;
  virtual uint32_t GetVideoOutputPosition(void** surface, KvRect* input, KvRect* dest,
                                          KvRect* output, VideoAngle* angle) = 0;
  virtual uint32_t SetVideoQualityOption(bool first, bool second) = 0;
  virtual uint32_t SetFullsegSubtitleOutputPosition(void* surface, const KvRect& rect,
                                                    FullsegCaptionLayout layout) = 0;
  virtual uint32_t SetFullsegTextSuperOutputPosition(void* surface, const KvRect& rect,
                                                     FullsegCaptionLayout layout) = 0;
  virtual uint32_t SetOnesegSubtitleOutputPosition(void* surface, const KvRect& rect,
                                                   OnesegSubtitleLayout layout, uint32_t first,
                                                   uint32_t second) = 0;
  virtual uint32_t SetAudioDownMix(bool on) = 0;
  virtual uint32_t GetAudioDownMix(bool* on) = 0;
  virtual uint32_t GetReferenceClock(uint64_t* clock) = 0;
  virtual uint32_t SetDualMonoMode(DualMonoMode mode) = 0;
  virtual uint32_t GetDualMonoMode(DualMonoMode* mode) = 0;
  virtual uint32_t SetMute(bool mute) = 0;
  virtual uint32_t GetMute(bool* mute) = 0;
  virtual uint32_t SetVolume(float volume) = 0;
  virtual uint32_t GetVolume(float* volume) = 0;
  virtual uint32_t SetStereoMode(AudioStereoMode mode) = 0;
  virtual uint32_t SetAudioDelay(int64_t delay) = 0;
  virtual uint32_t EnableSubtitle(bool on) = 0;
  virtual uint32_t EnableTextSuper(bool on) = 0;
  virtual uint32_t SetSubtitleLanguage(LanguageTag tag) = 0;
  virtual uint32_t SetTextSuperLanguage(LanguageTag tag) = 0;
  virtual uint32_t GetSubtitleInfo(CaptionInfo* info) = 0;
  virtual uint32_t GetTextSuperInfo(CaptionInfo* info) = 0;
  virtual uint32_t SetFontData(CaptionFontType type, const uint8_t* bytes, uint32_t length) = 0;
  virtual uint32_t SetFullsegInitializePath(const char* path) = 0;
  virtual uint32_t SetPlayerOrder(bool first) = 0;
  virtual uint32_t Play() = 0;
  virtual uint32_t Pause() = 0;
  virtual uint32_t SetPlayRate(uint32_t rate) = 0;
  virtual uint32_t FastForward(int32_t seconds_per_step) = 0;
  virtual uint32_t Seek(AVPlayerSeekReferencePosition reference, int64_t milliseconds) = 0;
  virtual uint32_t GetCurrentPosition(int64_t* milliseconds) = 0;
  virtual uint32_t RequestFrameData() = 0;
  virtual uint32_t GetDuration(int64_t* milliseconds) = 0;
  virtual uint32_t GetResumePosition(int64_t* milliseconds) = 0;
  virtual uint32_t SetTsId(uint16_t id) = 0;
  virtual uint32_t GetCurrentPMTPID(uint16_t* pid) = 0;
  virtual uint32_t GetStopStreamingPosition(int64_t* milliseconds) = 0;
  virtual uint32_t SetStartStreamingState(int64_t position, bool on) = 0;
  virtual ~IStreamPlayer() = default;
};

class IConfigRecTS : public IBaseObject {
 public:
  virtual uint32_t SetRecordVideoPids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordAudioPids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordSubtitlePids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordTextSuperPids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordDsmccPids(uint32_t count, const uint16_t* pids) = 0;
};

class IStreamSource : public IBaseObject {
 public:
  virtual uint32_t Init() = 0;
  virtual uint32_t Terminate() = 0;
  virtual uint32_t SetCallBack(StreamLayerEventCallback callback, void* user) = 0;
  virtual uint32_t GetPacketType(TsPacketType* type) = 0;
  // Fills buffer with up to size bytes; reader is the calling player. A success with code
  // 0x0053 means end of data.
  virtual uint32_t GetStream(uint8_t* buffer, uint32_t size, uint32_t* length, void* reader) = 0;
  virtual uint32_t StartStreaming() = 0;
  virtual uint32_t StopStreaming() = 0;
  virtual uint32_t SetTunerOptionalObject(void* tuner) = 0;
};

enum ILocalTunerChannelMode : int32_t { kTunerChannelView = 0, kTunerChannelScan = 1 };
typedef int32_t ILocalTunerAntennaType;
typedef int32_t ILocalTunerLNAMode;

struct ILocalTunerChannelInfo {
  ILocalTunerChannelMode mode = kTunerChannelView;
  int32_t channel = 0;
  int32_t frequency = 0;  // Hz
  int32_t service_id = 0;
  uint8_t flag = 0;  // 0: full-segment tuning
};

struct ILocalTunerInfo {
  int32_t raw_level = 127;  // 127: not available
  int32_t bit_error_rate = 0;
  int32_t packet_error_rate = 0;
  int32_t signal_level = 0;  // 0-100
};

class ILocalTuner : public IBaseObject {
 public:
  virtual uint32_t Init() = 0;
  virtual uint32_t Terminate() = 0;
  virtual uint32_t GetSyncState(int32_t* state) = 0;
  virtual uint32_t GetSignalLevel(uint32_t* level) = 0;
  virtual uint32_t GetTunerInfo(ILocalTunerInfo* info) = 0;
  virtual uint32_t SetChannel(const ILocalTunerChannelInfo& info) = 0;
  virtual uint32_t GetReceivingSensitivityInfo(uint32_t size, uint8_t* buffer,
                                               uint32_t* length) = 0;
  virtual uint32_t SetRS(bool on) = 0;
  virtual uint32_t SetLog(bool on) = 0;
  virtual uint32_t SetAntenna(ILocalTunerAntennaType type) = 0;
  virtual uint32_t GetAntenna(ILocalTunerAntennaType* type) = 0;
  virtual uint32_t SetExtLNA(ILocalTunerLNAMode mode) = 0;
  virtual uint32_t GetExtLNA(ILocalTunerLNAMode* mode) = 0;
  virtual uint32_t SetMainSegmentMode(bool main) = 0;
  virtual uint32_t GetExternalAntennaExisting(bool* exists) = 0;
  virtual uint32_t SetTunerOptionalObject(void* tuner) = 0;
  virtual ~ILocalTuner() = default;
};

class ILocalTunerSource : public IBaseObject {
 public:
  virtual uint32_t ChangeSegment(TunerSegment segment, int32_t value) = 0;
  virtual uint32_t GetSyncState(int32_t* state) = 0;
  virtual uint32_t GetSignalLevel(uint32_t* level) = 0;
  virtual uint32_t GetTunerInfo(ILocalTunerInfo* info) = 0;
  virtual uint32_t SetChannel(ILocalTunerChannelMode mode, int32_t channel, bool flag,
                              int32_t frequency) = 0;
  virtual uint32_t GetReceivingSensitivityInfo(uint32_t size, uint8_t* buffer,
                                               uint32_t* length) = 0;
  virtual uint32_t SetRS(bool on) = 0;
  virtual uint32_t SetLog(bool on) = 0;
  virtual uint32_t SetAntenna(ILocalTunerAntennaType type) = 0;
  virtual uint32_t GetAntenna(ILocalTunerAntennaType* type) = 0;
  virtual uint32_t SetExtLNA(ILocalTunerLNAMode mode) = 0;
  virtual uint32_t GetExtLNA(ILocalTunerLNAMode* mode) = 0;
  virtual uint32_t SetMainSegmentMode(bool main) = 0;
  virtual uint32_t EnableTsXfer(bool on) = 0;
  virtual uint32_t GetExternalAntennaExisting(bool* exists) = 0;
  virtual bool IsStreamSourceSupported(StreamLayerMode mode) = 0;
  virtual uint32_t GetTunerDriverHandle(void** handle) = 0;
  virtual uint32_t SetTunerOptionalObject(void* tuner) { return 0x00020000; }
};
