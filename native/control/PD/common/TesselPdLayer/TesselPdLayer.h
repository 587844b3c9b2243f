// The device side of one receiver: builds its platform-device layer, keeps the clients that
// layer made, owns the device monitor and the component holders, and converts the clients'
// results into receiver results.
#pragma once

#include <cstdint>

#include "native/control/Main/common/Receiver/ReceiverTypes.h"
#include "native/control/Main/common/utility/rcu_mutex.h"
#include "native/control/PD/LocalTuner/SLClient/ILocalTunerClient.h"
#include "native/control/PD/common/PdLayer/ComponentHolder.h"
#include "native/control/PD/common/SLClient/IRecControlClient.h"
#include "native/control/PD/common/SLClient/IStreamLayerClient.h"
#include "native/control/PD/common/TesselPdLayer/DeviceMonitor.h"

// Forward declarations are enough here, as the class only holds pointers to these types or takes
// references, so users of this header need not include the layer's own headers.
class CPDLayer;
class ControlSettingLoader;
class IPDLayer;

// Expected order: init, addObserver, selectChannel and startMonitor, then control calls, and term
// at the end. Results are receiver codes, apart from the bool of the two optional-object setters.
class TesselPdLayer {
 public:
  TesselPdLayer();
  ~TesselPdLayer();
  // A copy would release the same layer a second time, and the layer would still point at the
  // settings and holders of the original.
  TesselPdLayer(const TesselPdLayer&) = delete;
  TesselPdLayer& operator=(const TesselPdLayer&) = delete;

  // Returns kNotReady on failure and leaves no layer behind, so getPDLayer stays null.
  uint32_t init(const ReceiverInitParam& param, ControlSettingLoader& loader);
  // Can be called repeatedly or without init, and returns kOk each time. A pointer obtained from
  // getPDLayer must not be used afterwards unless the holder took its own reference.
  uint32_t term();
  // The platform-device layer to hand to the engine (no reference added); null before init.
  IPDLayer* getPDLayer() const { return pd_layer_; }

  uint32_t addObserver(IReceiverObserver* observer);
  uint32_t removeObserver(IReceiverObserver* observer);
  bool SetTunerOptionalObject(void* object);
  bool SetTunerOptionalObjectFS(void* object);
  uint32_t selectChannel();
  uint32_t startMonitor();
  uint32_t stopMonitor() { return 0; }
  // Sets the state in the layer and then in the monitor, and stops at a layer error.
  uint32_t setSegmentState(SegmentState state, bool suspend);
  uint32_t SendFirstFrameDisplayed();
  uint32_t SendFirstFrameDisplayedOneseg();
  uint32_t SendMBErrorNum(uint32_t count);
  uint32_t SetTunningType(TunningType type);
  uint32_t setVideoComopnent(const TesselComponent* components, uint32_t count);
  uint32_t setAudioComopnent(const TesselComponent* components, uint32_t count);
  // Answers kNotSupported whatever the arguments.
  uint32_t setStreamSource(const char* path, uint64_t position, bool flag);

  // Tuner and antenna.
  uint32_t getAntennaLevel(uint32_t& level);
  // Like getAntennaLevel, needs the layer but not the local tuner client, unlike the calls below.
  uint32_t getSynchronous(bool& locked);
  uint32_t getAntennaLevelDetail(uint32_t size, uint8_t* text, uint32_t* length);
  uint32_t SetRS(bool on);
  uint32_t SetLog(bool on);
  uint32_t SetAntenna(RDefs_AntennaType type);
  uint32_t SetExtLNA(RDefs_LNAMode mode);
  uint32_t GetAntenna(RDefs_AntennaType* type);
  uint32_t GetExtLNA(RDefs_LNAMode* mode);
  uint32_t GetExternalAntennaExisting(bool* exists);

  // Picture, sound, captions and trick play.
  uint32_t SetSurface(SurfaceType type, void* window, const RectPoint& input, const RectPoint& dest,
                      const RectPoint& output, uint16_t rotation, CaptionLayout layout,
                      uint32_t background, uint32_t background_empty);
  uint32_t setDualMono(DualMonoType mode);
  uint32_t getDualMono(DualMonoType& mode);
  uint32_t setAudioDelay(int32_t delay);
  uint32_t setMovieQualityImprovement(bool first, bool second);
  uint32_t SetFontData(FontType type, const uint8_t* data, uint32_t length);
  uint32_t GetCaptionInfo(RDefs_CaptionType type, RDefs_CaptionInfo& info);
  uint32_t SetTOT(uint32_t seconds);
  uint32_t GetPCR(uint64_t* pcr);
  uint32_t SetAudioStereoMode(uint32_t mode);
  uint32_t GetPmtPid(uint16_t& pid);
  uint32_t Seek(SeekReferencePosition reference, int64_t milliseconds);
  uint32_t FastForward(int32_t seconds_per_step);
  uint32_t Pause();
  uint32_t Play();
  uint32_t GetCurrentPosition(int64_t* milliseconds);
  uint32_t SetPlayRate(int32_t rate);
  uint32_t GetStopStreamingPosition(int64_t* milliseconds);
  uint32_t SetResumePosition(SeekReferencePosition reference, int64_t milliseconds);
  uint32_t SetFullsegInitializePath(const char* path);
  uint32_t SetStartStreamingState(int64_t position, bool on);
  uint32_t setMute(bool mute, uint32_t selection);
  uint32_t setVolume(float volume, uint32_t selection);

  // One-segment recordings.
  uint32_t SdInitialize(const char* path);
  uint32_t SdUnInitialize();
  uint32_t GetSdCardLimitedState(RDefs_SdCardLimitedInfo* info, StorageType storage);
  uint32_t SdRefresh(StorageType storage);
  uint32_t GetSdCardState(RDefs_SdCardInfo* info);
  uint32_t GetSdNumOfProgram(uint32_t* count);
  uint32_t GetSdProgramInfo(uint32_t index, RDefs_SdProgramInfo* info);
  uint32_t SetSdNewTitleName(uint64_t index, RDefs_SdExtInfo* title);
  uint32_t DeleteSdProgram(uint32_t index, StorageType storage);
  uint32_t SetSdWriteProtect(uint32_t index, StorageType storage, RDefs_WriteProtectType protect);
  uint32_t SetSdProgramNo(uint32_t index, StorageType storage, uint16_t& number);
  uint32_t StartSdRecord(RDefs_SdRecordStartInfo* info, int* result, StorageType storage,
                         RDefs_SDRecStartErrorType* error);
  uint32_t StopSdRecord(RDefs_SdRecordEndInfo* info, StorageType storage);

  // Full-segment recordings.
  uint32_t FSInitialize(RDefs_FSRecInitInfo* info);
  uint32_t FSUnInitialize();
  uint32_t GetFSDeviceLimitedState(RDefs_SdCardLimitedInfo* info, StorageType storage);
  uint32_t FSRefresh(StorageType storage);
  uint32_t GetFSDeviceState(RDefs_SdCardInfo* info);
  uint32_t GetFSNumOfProgram(uint32_t* count);
  uint32_t GetFSProgramInfo(uint32_t index, RDefs_FSRecProgramInfo* info);
  uint32_t SetFSNewTitleName(uint32_t index, RDefs_SdExtInfo* title);
  uint32_t DeleteFSProgram(uint32_t index, StorageType storage);
  uint32_t SetFSWriteProtect(uint32_t index, StorageType storage, RDefs_WriteProtectType protect);
  uint32_t SetFSProgramNo(uint32_t index, StorageType storage, uint16_t* number);
  uint32_t StartFSRecord(RDefs_FSRecStartInfo* info, int* result, StorageType storage,
                         RDefs_FSRecStartErrorType* error);
  uint32_t StopFSRecord(RDefs_FSRecEndInfo* info);
  uint32_t SetContentPathList(const ContentPathList& folders);

  // Direct access to the monitor. Changes made through it bypass this class: an observer set
  // there, for example, is not recorded in observer_ and does not reach the stream client.
  DeviceMonitor& deviceMonitor() { return monitor_; }

 private:
  // Defined in the .cpp file, which is enough because it is private and used only there.
  template <class Client, class Op>
  uint32_t forward(Client* client, uint32_t missing, Op op);
  void forgetClients();

  // The layer and client pointers are read and written without this lock, so init and term must
  // not overlap with other calls on the object.
  Mutex mutex_;  // the two flags
  // Set by init and kept after term. setSegmentState compares it with the new state to work out
  // sub_.
  uint32_t full_segment_ = 1;
  // Starts as init's parameter says and is worked out again on each setSegmentState, even if the
  // layer then refuses the state.
  uint32_t sub_ = 0;
  // The layer is given this member's address before it is initialized, so it must outlive the
  // layer.
  TranscodeSettings transcode_settings_;
  // Non-null exactly while an initialized layer is held; most calls use it as the test for
  // readiness.
  IPDLayer* pd_layer_ = nullptr;                       // one reference
  // Held under its concrete type for calls made on CPDLayer. It is set and cleared along with
  // pd_layer_ and carries no reference of its own, so it must not be released.
  CPDLayer* layer_ = nullptr;                          // the same object
  IStreamLayerClient* stream_layer_client_ = nullptr;  // owned by the layer
  // This client and the two below stay null when the source type does not use them.
  ILocalTunerClient* local_tuner_client_ = nullptr;
  ISdControlClient* sd_control_client_ = nullptr;
  IFSRecControlClient* fs_rec_control_client_ = nullptr;
  DeviceMonitor monitor_;
  // Both holders are passed to the layer by address in init, and the component setters fill them
  // with or without a layer.
  ComponentHolder video_holder_;
  ComponentHolder audio_holder_;
  // Borrowed from the caller and compared in removeObserver; not released here.
  IReceiverObserver* observer_ = nullptr;
};
