// The stream engine's public interfaces, in slot order. Every operation answers a stream
// result code (StreamResult.h) unless said otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StreamTypes.h"
#include "native/control/RecordingStore/SdRecordInfo.h"
#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/MediaSample/RefCountedObject.h"

// Declares the abstract classes through which streams, players, sources, tuners and recorders call
// one another, with the plain structs they exchange. A stream hands out its players, a player
// pulls bytes from an IStreamSource, and recorder or tuner interfaces steer what such a source
// delivers. One object may implement several of them, as the one-segment recorder is both
// ISdControl and IStreamSource, and QueryInterface with the ids below moves between its sides.
// Results come back through pointer arguments, with the return value kept for the code. Inserting,
// removing or moving a virtual method shifts the slots after it, so callers and implementers must
// be rebuilt together.
extern const GUID IID_ILocalTuner;
extern const GUID IID_ILocalTunerSource;
// The pointer given for an id is that interface's own base within the object, which may differ in
// address from its other bases. Cast the void pointer to exactly the interface asked for.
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
// These aliases are all the same int32_t to the compiler, so passing one where another is meant
// compiles without a warning.
typedef int32_t VideoAngle;
typedef int32_t FullsegCaptionLayout;
typedef int32_t OnesegSubtitleLayout;
// The fixed underlying type keeps the enum 4 bytes wide, like the aliases around it.
enum DualMonoMode : int32_t { kDualMonoBoth = 0, kDualMonoMain = 1, kDualMonoSub = 2 };
typedef int32_t AudioStereoMode;
typedef int32_t LanguageTag;
typedef int32_t CaptionFontType;
// The 40 bytes include padding: kind at 0, languages at 4, reserved at 12, count at 32, three
// unused bytes, then current at 36. Changing a field's type or order moves the rest.
struct CaptionInfo {          // 40 bytes
  uint32_t kind = 0;          // information kind 0 to 2
  uint8_t languages[8] = {};  // language block
  uint32_t reserved[5] = {};
  uint8_t count = 0;     // languages in the block
  uint32_t current = 0;  // current language
};
struct CaptionSoundInfo {
  uint32_t values[2] = {};
};
// In BCD each hex digit is one decimal digit: the year 2024 is 0x2024 and minute 59 is 0x59, so
// convert before doing arithmetic. The fields fill 16 bytes with no padding.
struct TotData {      // the broadcast's date and time (Japan), every field BCD; further bytes 0
  uint16_t year = 0;  // four digits
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t reserved[9] = {};
};

// Needed because IStream names the player in GetStreamPlayer before the class is defined.
class IStreamPlayer;

class IStream : public IBaseObject {
 public:
  // The caller must not Release the result. Receiving it through a CComPtr's address would lead to
  // an unmatched Release; assign the raw pointer to a CComPtr instead, which adds its own
  // reference.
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

  // Static, so it takes no slot and needs no existing object. A CComPtr passed by address must be
  // empty, because its operator& does not release what it holds.
  static uint32_t CreateInstance(StreamLayerMode mode, IStream** stream);
};

// The player is the pulling side: it calls GetStream on its source and passes itself as the
// reader, through which the source can warn that its queue is close to dropping data.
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
  // Passed by value, so the caller's struct need not outlive the call.
  virtual uint32_t SetTotBcd(TotData tot) = 0;
  virtual uint32_t SetVideoOutputPosition(void* surface, const KvRect& input, const KvRect& dest,
                                          const KvRect& output, VideoAngle angle) = 0;
  // Takes the same five items in the same order as the setter, each through a pointer.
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
  // Unlike the IStream method of the same name, it takes no segment selection, since it addresses
  // this one player.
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
  // The offset is signed and counted from the given reference, so the same number means different
  // places under different references.
  virtual uint32_t Seek(AVPlayerSeekReferencePosition reference, int64_t milliseconds) = 0;
  // Player positions are signed 64-bit milliseconds, whereas the one-segment recorder's own
  // position calls use 32 unsigned bits, which run out after about 49.7 days. Check the range when
  // converting down.
  virtual uint32_t GetCurrentPosition(int64_t* milliseconds) = 0;
  virtual uint32_t RequestFrameData() = 0;
  virtual uint32_t GetDuration(int64_t* milliseconds) = 0;
  virtual uint32_t GetResumePosition(int64_t* milliseconds) = 0;
  virtual uint32_t SetTsId(uint16_t id) = 0;
  virtual uint32_t GetCurrentPMTPID(uint16_t* pid) = 0;
  virtual uint32_t GetStopStreamingPosition(int64_t* milliseconds) = 0;
  // Where a stopped recording resumes (from its start, or from where it was stopped).
  virtual uint32_t SetResumePosition(AVPlayerSeekReferencePosition reference,
                                     int64_t milliseconds) = 0;
  virtual uint32_t SetStartStreamingState(int64_t position, bool on) = 0;
  virtual ~IStreamPlayer() = default;
};

// Each kind of stream has its own list, given as a count and an array; pids must hold at least
// count entries. PIDs in a transport stream have 13 bits, so real ones end at 0x1FFF.
class IConfigRecTS : public IBaseObject {
 public:
  virtual uint32_t SetRecordVideoPids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordAudioPids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordSubtitlePids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordTextSuperPids(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordDsmccPids(uint32_t count, const uint16_t* pids) = 0;
};

// Records of the two recorders beyond those of the recording store.
typedef uint32_t SDTargetDevice;  // 1 the main storage, 0 the other
// The same underlying type as SDTargetDevice, and the two stand side by side in SetWriteProtect:
// (500, 1, 0) means device 1, unprotect. Swapped arguments still compile.
typedef uint32_t SDWriteProtect;  // 1 protects
typedef uint32_t FSRecContentType;
typedef int32_t SdProfile;
// An alias, not a copy: a change to SdRecordStartInfo changes what both recorders take.
typedef SdRecordStartInfo FSRecStartInfo;
// Three padding bytes follow state, so values starts at offset 4 and the struct takes 12 bytes.
struct SdCardLimitedInfo {
  uint8_t state = 0;
  uint32_t values[2] = {};
};
struct SdCardInfo {
  uint8_t state = 0;
  uint32_t values[6] = {};
};
// extra and contentType have no initialisers, so a plain local leaves them indeterminate; create
// it with {} if they may be read before being filled.
struct FSRecProgramInfo {
  SdProgramInfo info;
  uint16_t extra[2];
  FSRecContentType contentType;
};
// Borrows the path text, which must stay valid at least until Initialize returns. Neither field
// has a default.
struct FSRecInitInfo {
  const char* path;  // record folder for new recordings
  uint64_t reserved;
};
// The order sets the indexes of GetProgramInfo: with three recordings in the first folder and two
// in the second, index 3 is the first one of the second folder.
typedef std::vector<std::string> ContentPathList;  // record folders, in listing order

// The one-segment recorder's control interface.
class ISdControl : public IBaseObject {
 public:
  // A null path is refused with 0xC002F001.
  virtual uint32_t Initialize(const char* path) = 0;
  virtual uint32_t UnInitialize() = 0;
  virtual uint32_t GetSDCardLimitedState(SdCardLimitedInfo* info, SDTargetDevice device) = 0;
  virtual uint32_t Refresh(SDTargetDevice device) = 0;
  virtual uint32_t GetSDCardState(SdCardInfo* info) = 0;
  virtual uint32_t GetNumOfProgram(int* count) = 0;
  // A place in the list, from 0 to the count minus 1; an index equal to the count is answered with
  // 0xC0020004. The other calls with an index parameter take the recording's number instead.
  virtual uint32_t GetProgramInfo(uint32_t index, SdProgramInfo* info) = 0;
  // Takes the recording's number, in 64 bits here but 32 in the calls below. An unknown number and
  // a null title get the same answer, 0xC0020004.
  virtual uint32_t SetNewTitleName(uint64_t index, SdExtInfo* title) = 0;
  // A protected recording is refused with 0xC0020004, the same code as for an unknown number; lift
  // the protection first.
  virtual uint32_t DeleteProgram(uint32_t index, SDTargetDevice device) = 0;
  // Refused with 0xC0020008 while a recording is open for playback; call Terminate on the
  // IStreamSource side first.
  virtual uint32_t SetWriteProtect(uint32_t index, SDTargetDevice device,
                                   SDWriteProtect protect) = 0;
  // Opens a recording for playback: index is its number, and number receives its service id. It
  // must succeed before StartStreaming on the IStreamSource side can.
  virtual uint32_t SetProgramNo(uint32_t index, SDTargetDevice device, uint16_t* number) = 0;
  // One recording at a time: a second start is refused and leaves the running one as it was.
  // result may be null.
  virtual uint32_t StartRecord(SdRecordStartInfo* info, int* result, SDTargetDevice device) = 0;
  // Answers 0xC0050051 when the recording holds nothing to play, but still keeps it in the list.
  // Without a running recording it is refused.
  virtual uint32_t StopRecord(SdRecordEndInfo* info) = 0;
  // An empty list is refused and the previous folders stay in use.
  virtual uint32_t SetContentPathList(const ContentPathList& folders) = 0;
  virtual ~ISdControl() = default;
};

// The full-segment recorder's control interface.
class IFSRecControl : public IBaseObject {
 public:
  virtual uint32_t Initialize(FSRecInitInfo* info) = 0;
  virtual uint32_t UnInitialize() = 0;
  virtual uint32_t GetDeviceLimitedState(SdCardLimitedInfo* info, SDTargetDevice device) = 0;
  virtual uint32_t Refresh(SDTargetDevice device) = 0;
  virtual uint32_t GetDeviceState(SdCardInfo* info) = 0;
  virtual uint32_t GetNumOfProgram(int* count) = 0;
  virtual uint32_t GetProgramInfo(uint32_t index, FSRecProgramInfo* info) = 0;
  // Only 32 bits here, against 64 in ISdControl, so a value above 4294967295 would lose its upper
  // part.
  virtual uint32_t SetNewTitleName(uint32_t index, SdExtInfo* title) = 0;
  virtual uint32_t DeleteProgram(uint32_t index, SDTargetDevice device) = 0;
  virtual uint32_t SetWriteProtect(uint32_t index, SDTargetDevice device,
                                   SDWriteProtect protect) = 0;
  virtual uint32_t SetProgramNo(uint32_t index, SDTargetDevice device, uint16_t* number) = 0;
  virtual uint32_t StartRecord(FSRecStartInfo* info, int* result, SDTargetDevice device) = 0;
  // The end time finishes the transport's recording (index end time, padded data file).
  virtual uint32_t StopRecord(FSRecEndInfo* info) = 0;
  virtual uint32_t SetContentPathList(const ContentPathList& folders) = 0;
  virtual ~IFSRecControl() = default;
};

// For a recorder the order is SetProgramNo, StartStreaming, then GetStream until the end code,
// with Terminate closing the recording. At the end length is 0, and reads go on answering the end
// until a seek.
class IStreamSource : public IBaseObject {
 public:
  virtual uint32_t Init() = 0;
  virtual uint32_t Terminate() = 0;
  virtual uint32_t SetCallBack(StreamLayerEventCallback callback, void* user) = 0;
  // Tells the reader how far apart packets lie, 188 or 204 bytes; the one-segment recorder answers
  // 188.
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

// A default-made value asks for view mode with full-segment tuning, but its channel and frequency
// are 0 and have to be set.
struct ILocalTunerChannelInfo {
  ILocalTunerChannelMode mode = kTunerChannelView;
  int32_t channel = 0;
  int32_t frequency = 0;  // Hz
  int32_t service_id = 0;
  uint8_t flag = 0;  // 0: full-segment tuning
};

// Before a tuner fills it in, only raw_level shows that there is no reading; the zeros in the
// other fields look like measured values.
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
  // Here the buffer's size comes before the buffer, the reverse of IStreamSource::GetStream.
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
  // Flag comes before frequency, unlike the field order of ILocalTunerChannelInfo. An integer
  // converts to bool silently, so swapping the two compiles and loses the frequency.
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
  // Answers a plain bool, so true means yes and must not be tested like a result code.
  virtual bool IsStreamSourceSupported(StreamLayerMode mode) = 0;
  virtual uint32_t GetTunerDriverHandle(void** handle) = 0;
  // Has a default body that answers success and ignores the argument, so a tuner source without
  // use for the object need not override it.
  virtual uint32_t SetTunerOptionalObject(void* tuner) { return 0x00020000; }
};
