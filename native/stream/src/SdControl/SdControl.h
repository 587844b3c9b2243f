// The one-segment recorder: records the service the player's record tap collects, lists the
// recordings of its record folders and plays one back as a stream source.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "native/control/RecordingStore/LocalContentsCreater.h"
#include "native/stream/src/FSRecControl/RecordingContents.h"
#include "native/stream/src/MediaSample/RefCountedObject.h"
#include "native/stream/src/Stream/StreamInterfaces.h"

struct SdCurrentPIDList {
  uint16_t pids[6];  // the first is the PMT PID
};

// Called when a recording starts (true, its PMT PID) and stops (false, 0xFFFF).
typedef void (*SdRecControlHandler)(void* context, bool recording, uint16_t pmtPid);

// The count comes first, so that its delete needs no pointer adjustment.
class SdControl : public RefCountedObject, public ISdControl, public IStreamSource {
 public:
  // The first one-segment PMT PID; a recording takes its service's, 0x1FC8 | (service id & 7).
  static constexpr uint16_t kRecordPmtPid = 0x1FC8;

  // A new SdControlPlain with one reference; null when memory runs out.
  static SdControl* CreateInstance();
  // Releases one reference.
  static uint32_t DestroyInstance(SdControl* control);

  // Both faces share one reference count.
  uint32_t QueryInterface(GUID const& iid, void** out) override = 0;
  uint32_t AddRef() override = 0;
  uint32_t Release() override = 0;
  uint32_t SetTunerOptionalObject(void* tuner) override = 0;

  // The first is the PMT PID of the running recording, else of the recording opened to play.
  virtual uint32_t GetCurrentPIDList(SdCurrentPIDList* list) = 0;
  virtual bool IsWritingState(uint16_t* unused) = 0;
  // The bytes the record tap collected from one input chunk.
  virtual uint32_t WriteTsData(const uint8_t* bytes, uint32_t length) = 0;
  virtual uint32_t SeekPosition(uint32_t* milliseconds, bool flag) = 0;
  virtual uint32_t GetCurrentPosMsec(uint32_t* milliseconds) = 0;
  virtual uint32_t GetDurationMsec(uint32_t* milliseconds) = 0;
  virtual uint32_t GetResumePosMsec(uint32_t* milliseconds) = 0;
  virtual uint32_t SetResumePosMsec(uint32_t milliseconds) = 0;
  // The time stamp (90 kHz) of the open recording's first intra picture; false when unknown.
  virtual bool FirstPictureTime(int64_t*) { return false; }
  // The PCR-index entry a seek to the time reads from: its index time and its clock (90 kHz).
  virtual bool IndexEntryClock(uint32_t, uint64_t*, uint64_t*) { return false; }
  virtual uint32_t SetRecControlHandler(SdRecControlHandler handler, void* context) = 0;

 protected:
  ~SdControl() override = default;
};

// Reference count, initialisation and the record-control handler.
class SdControlCore : public SdControl {
 public:
  uint32_t QueryInterface(GUID const& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  uint32_t Initialize(const char* path) override;
  uint32_t UnInitialize() override;
  uint32_t SetRecControlHandler(SdRecControlHandler handler, void* context) override;
  virtual uint32_t InitializeCore();
  virtual uint32_t UnInitializeCore();

 protected:
  void invokeRecControlHandler(bool recording, uint16_t pmtPid);

  std::recursive_mutex mutex_;  // the main lock
  bool initialised_ = false;
  std::string path_;

 private:
  std::recursive_mutex handler_mutex_;
  SdRecControlHandler handler_ = nullptr;
  void* handler_context_ = nullptr;
};

class SdControlPlain : public SdControlCore {
 public:
  SdControlPlain() = default;

  // ISdControl
  uint32_t GetSDCardLimitedState(SdCardLimitedInfo* info, SDTargetDevice device) override;
  uint32_t Refresh(SDTargetDevice device) override;
  uint32_t GetSDCardState(SdCardInfo* info) override;
  uint32_t GetNumOfProgram(int* count) override;
  uint32_t GetProgramInfo(uint32_t index, SdProgramInfo* info) override;
  uint32_t SetNewTitleName(uint64_t index, SdExtInfo* title) override;
  uint32_t DeleteProgram(uint32_t number, SDTargetDevice device) override;
  uint32_t SetWriteProtect(uint32_t number, SDTargetDevice device, SDWriteProtect protect) override;
  uint32_t SetProgramNo(uint32_t number, SDTargetDevice device, uint16_t* serviceId) override;
  uint32_t StartRecord(SdRecordStartInfo* info, int* result, SDTargetDevice device) override;
  uint32_t StopRecord(SdRecordEndInfo* info) override;
  uint32_t SetContentPathList(const ContentPathList& folders) override;

  // IStreamSource
  uint32_t Init() override;
  uint32_t Terminate() override;
  uint32_t SetCallBack(StreamLayerEventCallback callback, void* user) override;
  uint32_t GetPacketType(TsPacketType* type) override;
  uint32_t GetStream(uint8_t* buffer, uint32_t size, uint32_t* length, void* reader) override;
  uint32_t StartStreaming() override;
  uint32_t StopStreaming() override;
  uint32_t SetTunerOptionalObject(void* tuner) override;

  uint32_t GetCurrentPIDList(SdCurrentPIDList* list) override;
  bool IsWritingState(uint16_t* unused) override;
  uint32_t WriteTsData(const uint8_t* bytes, uint32_t length) override;
  uint32_t SeekPosition(uint32_t* milliseconds, bool flag) override;
  uint32_t GetCurrentPosMsec(uint32_t* milliseconds) override;
  uint32_t GetDurationMsec(uint32_t* milliseconds) override;
  uint32_t GetResumePosMsec(uint32_t* milliseconds) override;
  uint32_t SetResumePosMsec(uint32_t milliseconds) override;
  bool FirstPictureTime(int64_t* pts) override;
  bool IndexEntryClock(uint32_t milliseconds, uint64_t* time, uint64_t* clock) override;

 private:
  ~SdControlPlain() override = default;

  std::atomic<int32_t> writing_{0};
  uint16_t record_pmt_pid_ = kRecordPmtPid;  // the running recording's PMT PID
  uint16_t played_pmt_pid_ = kRecordPmtPid;  // the opened recording's
  std::unique_ptr<LocalContentsCreater> writer_;
  zeph::stream::RecordingContents contents_;
  StreamLayerEventCallback callback_ = nullptr;
  void* callback_user_ = nullptr;
};
